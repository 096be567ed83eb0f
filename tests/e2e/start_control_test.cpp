// The program's start under the run's control, through a parent of the
// tests' own and the real wedge and wedge2: commands that come before the
// program can take them, the time limit counted from the program's start,
// the program's ids while it runs in every mode, a start held for a
// debugger, and standard error kept apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"

namespace {

using e2e::Ask;
using e2e::ChannelParent;
using e2e::ParentSetup;
using wedge::ControlCommand;
using wedge::Ending;
using wedge::StatusReport;

constexpr int32_t kAsked = e2e::kChannelsAsked;
constexpr int32_t kPseudoConsole = kAsked | wedge::WEDGE_FLAG_PSEUDO_CONSOLE;

// The plain text of a pseudo console, so that the echo child's lines read
// as they do on a pipe.
ParentSetup InMode(ParentSetup setup, bool pseudoConsole) {
    if (!pseudoConsole) return setup;
    setup.flags |= wedge::WEDGE_FLAG_PSEUDO_CONSOLE;
    setup.directives.push_back({L"WEDGE_PSEUDO_CONSOLE", L"plain"});
    return setup;
}

StatusReport ReportOf(ChannelParent& parent) {
    return wedge::ReadStatusReport(parent.StatusBytes());
}

struct EarlyCase {
    const char* name;
    DWORD delayMs;
    bool pseudoConsole;
};

class EarlyInterruptTest : public ::testing::TestWithParam<EarlyCase> {};

// However soon after the start it comes, an interrupt reaches the program's
// own handler, and the report says so.
TEST_P(EarlyInterruptTest, ReachesTheProgramsHandler) {
    ChannelParent parent(InMode(Ask(L"ctrl:7,ready,sleep:30000"), GetParam().pseudoConsole));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    if (GetParam().delayMs != 0) Sleep(GetParam().delayMs);
    parent.Send(ControlCommand::Interrupt);
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    const StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes << parent.Stream();
    EXPECT_EQ(report.record->value, 7u) << bytes << parent.Stream();
    EXPECT_EQ(report.figures->ending, Ending::Interrupted) << bytes;
    EXPECT_EQ(report.figures->interruptError, 0u) << bytes;
    EXPECT_NE(parent.Stream().find("echo: ctrl-c\r\n"), std::string::npos) << parent.Stream();
}

INSTANTIATE_TEST_SUITE_P(Delays, EarlyInterruptTest,
                         ::testing::Values(EarlyCase{"AtOnce", 0, false}, EarlyCase{"After100ms", 100, false},
                                           EarlyCase{"After1s", 1000, false},
                                           EarlyCase{"AtOnceInAPseudoConsole", 0, true},
                                           EarlyCase{"After100msInAPseudoConsole", 100, true},
                                           EarlyCase{"After1sInAPseudoConsole", 1000, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A program that ends before an interrupt can reach it: the report says
// only what happened.
TEST(EarlyCommandTest, AProgramThatEndsFirstIsNotCountedInterrupted) {
    for (int round = 0; round < 3; ++round) {
        ChannelParent parent(Ask(L"exit:3"));
        ASSERT_TRUE(parent.started()) << "error " << parent.startError();
        parent.Send(ControlCommand::Interrupt);
        ASSERT_TRUE(parent.Ended()) << parent.Stream();
        const StatusReport report = ReportOf(parent);
        ASSERT_TRUE(report.figures) << parent.Stream();
        if (report.figures->ending == Ending::Interrupted) {
            // It took the interrupt, without a handler of its own.
            EXPECT_NE(report.record->value, 3u);
        } else {
            EXPECT_EQ(report.figures->ending, Ending::Exited);
            EXPECT_EQ(report.record->value, 3u);
        }
    }
}

// A terminate that comes before the program runs ends it before it runs.
TEST(EarlyCommandTest, AnEarlyTerminateEndsTheProgramBeforeItRuns) {
    ChannelParent parent(Ask(L"exit:3"));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    parent.Send(ControlCommand::Terminate);
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const StatusReport report = ReportOf(parent);
    ASSERT_TRUE(report.figures) << parent.Stream();
    EXPECT_EQ(report.figures->ending, Ending::Terminated);
    EXPECT_EQ(report.record->value, 1u);
    EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();
}

struct LimitCase {
    const char* name;
    std::wstring limit;
    std::wstring actions;
    // wedge2 starts this late (a stand-in before it); 0: at once.
    DWORD lateMs;
    uint32_t status;
    Ending ending;
    uint64_t atLeastMs;
};

class Wedge2TimeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The limit is wedge2's, counted from the program's start: a wedge2 that
// comes late takes nothing from the program's time, and a limit too short
// for the program to take the interrupt yet still reaches it.
TEST_P(Wedge2TimeLimitTest, GivesTheProgramItsTime) {
    const LimitCase& c = GetParam();
    e2e::TempFolder late(L"late-wedge2");
    ParentSetup setup = Ask(c.actions);
    setup.directives.push_back({L"WEDGE_TIME_LIMIT", c.limit});
    if (c.lateMs != 0) {
        setup.wedge = late.Copy(e2e::Join(e2e::DistDir(), L"wedge.exe"), L"wedge.exe");
        late.Copy(e2e::Join(e2e::E2eDir(), L"late_wedge2.exe"), L"wedge2.exe");
        setup.directives.push_back({L"LATE_WEDGE2_MS", std::to_wstring(c.lateMs)});
        setup.directives.push_back({L"LATE_WEDGE2_REAL", e2e::Join(e2e::DistDir(), L"wedge2.exe")});
    }
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.Ended(60000)) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    std::printf("%s", bytes.c_str());
    const StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes << parent.Stream();
    EXPECT_EQ(report.record->value, c.status) << bytes;
    EXPECT_EQ(report.figures->ending, c.ending) << bytes;
    EXPECT_TRUE(report.figures->timedOut) << bytes;
    EXPECT_GE(report.figures->elapsedMs, c.atLeastMs) << bytes;
    // The limit ended the run, not the program's own end.
    EXPECT_EQ(parent.Stream().find("echo: end\r\n"), std::string::npos) << parent.Stream();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Wedge2TimeLimitTest,
    ::testing::Values(LimitCase{"FromTheProgramsStart", L"2000", L"ctrl:7,ready,sleep:30000", 3000, 7,
                                Ending::Interrupted, 2000},
                      LimitCase{"TooShortToBeLost", L"10", L"ctrl:7,ready,sleep:30000", 0, 7,
                                Ending::Interrupted, 10},
                      LimitCase{"KillAfterEndsAProgramThatIgnoresIt", L"1000,500",
                                L"ctrl:ignore,ready,sleep:30000", 0, 1, Ending::Terminated, 1500}),
    [](const auto& param) { return std::string(param.param.name); });

class ProgramIdsTest : public ::testing::TestWithParam<bool> {};

// The started record names the program and its main thread while it runs,
// and the figures are the program's, in a pseudo console too.
TEST_P(ProgramIdsTest, NameTheProgramWhileItRuns) {
    ChannelParent parent(InMode(Ask(L"thread,ready,memory:64,busy:1000,sleep:200,exit:5"), GetParam()));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitForStatus("started ")) << parent.StatusSoFar() << parent.Stream();
    const StatusReport started = wedge::ReadStatusReport(parent.StatusSoFar());
    ASSERT_TRUE(started.startedProcessId);
    EXPECT_FALSE(started.record) << "the program had ended already";
    ASSERT_TRUE(parent.Ended(30000)) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    std::printf("%s", bytes.c_str());
    const StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes << parent.Stream();
    EXPECT_EQ(report.startedProcessId, parent.Echo().processId) << bytes << parent.Stream();
    EXPECT_NE(parent.Stream().find("echo: thread=" + std::to_string(report.startedThreadId) + "\r\n"),
              std::string::npos)
        << bytes << parent.Stream();
    EXPECT_EQ(report.record->value, 5u) << bytes;
    EXPECT_EQ(report.figures->ending, Ending::Exited) << bytes;
    EXPECT_GE(report.figures->cpuMs, 800u) << bytes;
    EXPECT_GE(report.figures->peakKib, 65536u) << bytes;
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramIdsTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "PseudoConsole" : "Pipes"; });

struct HeldCase {
    const char* name;
    bool pseudoConsole;
    bool debugger;
};

class HeldStartTest : public ::testing::TestWithParam<HeldCase> {};

// A held start shows its ids and does nothing until the parent resumes it
// or a debugger attaches; then it runs to its end, and the debugger sees it.
TEST_P(HeldStartTest, RunsOnlyOnceLetGo) {
    ParentSetup setup = InMode(Ask(L"ready,exit:4"), GetParam().pseudoConsole);
    setup.directives.push_back({L"WEDGE_SUSPENDED", L"1"});
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitForStatus("started ")) << parent.StatusSoFar() << parent.Stream();
    const StatusReport started = wedge::ReadStatusReport(parent.StatusSoFar());
    ASSERT_TRUE(started.startedProcessId);
    EXPECT_NE(started.startedThreadId, 0u);
    // Held: alive, and silent.
    EXPECT_FALSE(e2e::Ends(*started.startedProcessId, 1000)) << parent.Stream();
    EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();

    e2e::RunResult debugger;
    if (GetParam().debugger) {
        e2e::RunOptions options;
        options.output = e2e::RunOptions::Output::SameAsError;
        debugger = e2e::RunProgram(e2e::Join(e2e::E2eDir(), L"test_debugger.exe"),
                                   std::to_wstring(*started.startedProcessId), options);
        EXPECT_TRUE(debugger.exited);
        EXPECT_NE(debugger.bytes.find("debugger: attached\r\n"), std::string::npos) << debugger.bytes;
        EXPECT_NE(debugger.bytes.find("debugger: exit 4\r\n"), std::string::npos) << debugger.bytes;
    } else {
        parent.Send(ControlCommand::Resume);
    }
    ASSERT_TRUE(parent.Ended(30000)) << parent.Stream();
    const StatusReport report = ReportOf(parent);
    ASSERT_TRUE(report.figures) << parent.Stream();
    EXPECT_EQ(report.record->value, 4u);
    EXPECT_EQ(report.startedProcessId, started.startedProcessId);
    EXPECT_NE(parent.Stream().find("echo: ready\r\n"), std::string::npos) << parent.Stream();
}

INSTANTIATE_TEST_SUITE_P(Resumes, HeldStartTest,
                         ::testing::Values(HeldCase{"ByTheParent", false, false},
                                           HeldCase{"ByADebugger", false, true},
                                           HeldCase{"ByTheParentInAPseudoConsole", true, false},
                                           HeldCase{"ByADebuggerInAPseudoConsole", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The limit of a held start counts from its resume: held longer than the
// limit, the program still gets its whole time.
TEST(HeldStartLimitTest, CountsFromTheResume) {
    ParentSetup setup = Ask(L"ctrl:7,ready,sleep:30000");
    setup.directives.push_back({L"WEDGE_SUSPENDED", L"1"});
    setup.directives.push_back({L"WEDGE_TIME_LIMIT", L"1500"});
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitForStatus("started ")) << parent.Stream();
    Sleep(2000);
    parent.Send(ControlCommand::Resume);
    ASSERT_TRUE(parent.Ended(30000)) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    const StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.record->value, 7u) << bytes;
    EXPECT_TRUE(report.figures->timedOut) << bytes;
    EXPECT_GE(report.figures->elapsedMs, 1500u) << bytes;
}

// A named pipe of the parent's, as a parent without inheritable handles
// makes it, read on a thread of its own.
class ErrorPipe {
public:
    ErrorPipe() {
        name_ = L"wedge-e2e-errors-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64());
        pipe_ = CreateNamedPipeW((L"\\\\.\\pipe\\" + name_).c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        thread_ = CreateThread(nullptr, 0, Read, this, 0, nullptr);
    }
    ~ErrorPipe() {
        if (WaitForSingleObject(thread_, 20000) != WAIT_OBJECT_0) TerminateThread(thread_, 1);
        CloseHandle(thread_);
        CloseHandle(pipe_);
    }
    const std::wstring& name() const {
        return name_;
    }
    // Everything, once the writer has gone.
    std::string Bytes() {
        WaitForSingleObject(thread_, 20000);
        return bytes_;
    }

private:
    static DWORD WINAPI Read(void* self) {
        auto* pipe = static_cast<ErrorPipe*>(self);
        if (!ConnectNamedPipe(pipe->pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 0;
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(pipe->pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            pipe->bytes_.append(buffer, got);
        return 0;
    }

    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    std::string bytes_;
};

// Standard error apart goes straight to the parent's pipe, by an inherited
// handle or by a named pipe; the stream keeps standard output.
TEST(ErrorsApartTest, TheProgramsStandardErrorReachesTheParentsPipe) {
    for (const bool named : {false, true}) {
        std::optional<ErrorPipe> pipe;
        ParentSetup setup = Ask(L"stderr:first,ready,stderr:second");
        if (named) {
            pipe.emplace();
            setup.directives.push_back({L"WEDGE_ERROR_PIPE", pipe->name()});
        } else {
            setup.errorsApart = true;
        }
        ChannelParent parent(setup);
        ASSERT_TRUE(parent.started()) << "error " << parent.startError();
        ASSERT_TRUE(parent.Ended()) << parent.Stream();
        const std::string errors = named ? pipe->Bytes() : parent.ErrorsToTheEnd();
        EXPECT_EQ(errors, "echo-error: first\r\necho-error: second\r\n") << named;
        EXPECT_EQ(parent.Stream().find("echo-error"), std::string::npos) << parent.Stream();
        EXPECT_NE(parent.Stream().find("echo: ready\r\n"), std::string::npos) << parent.Stream();
        const StatusReport report = ReportOf(parent);
        ASSERT_TRUE(report.record) << parent.Stream();
        EXPECT_EQ(report.record->value, 0u);
        EXPECT_FALSE(parent.Echo().environment.at(L"WEDGE_ERROR_HANDLE").has_value());
        EXPECT_FALSE(parent.Echo().environment.at(L"WEDGE_ERROR_PIPE").has_value());
    }
}

// What cannot be kept apart, or opened, starts nothing, and the stream says
// why.
TEST(ErrorsApartTest, WhatCannotBeUsedIsRefused) {
    struct Case {
        ParentSetup setup;
        std::string said;
    };
    ParentSetup pseudoConsole = InMode(Ask(L"exit:0"), true);
    pseudoConsole.errorsApart = true;
    ParentSetup nobody = Ask(L"exit:0");
    nobody.directives.push_back(
        {L"WEDGE_ERROR_PIPE", L"wedge-e2e-nobody-" + std::to_wstring(GetTickCount64())});
    ParentSetup badLimit = Ask(L"exit:0");
    badLimit.directives.push_back({L"WEDGE_TIME_LIMIT", L"2s"});
    // The program must never hold a channel: it could write the report.
    ParentSetup onStatus = Ask(L"exit:0");
    onStatus.errorsToStatus = true;
    for (const Case& c :
         {Case{pseudoConsole,
               "wedge2: a pseudo console has one output: the program's standard error cannot be kept "
               "apart in it. The program was not started.\r\n"},
          Case{nobody, "wedge2: the standard error pipe \"\\\\.\\pipe\\wedge-e2e-nobody-"},
          Case{badLimit, "wedge2: WEDGE_TIME_LIMIT=2s is not understood"},
          Case{onStatus, " is one of the run's channels. The program was not started.\r\n"}}) {
        ChannelParent parent(c.setup);
        ASSERT_TRUE(parent.started()) << "error " << parent.startError();
        ASSERT_TRUE(parent.Ended()) << parent.Stream();
        EXPECT_NE(parent.Stream().find(c.said), std::string::npos) << parent.Stream();
        EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();
        EXPECT_EQ(parent.StatusBytes(), "refused 4\n") << parent.Stream();
    }
}

}  // namespace
