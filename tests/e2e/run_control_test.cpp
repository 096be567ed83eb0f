// A parent of the tests' own that speaks the run's channels with the real
// wedge and wedge2: commands, the end of the channel, the report and its
// figures, the code page, the wedge's end, the named pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"

namespace {

using e2e::Narrow;

void EndProcess(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

using e2e::Ask;
using e2e::ChannelParent;
using e2e::ParentSetup;
using e2e::UniquePipeName;
constexpr int32_t kAsked = e2e::kChannelsAsked;

// interrupt reaches a program that ends on Ctrl+C, and the report says so;
// started names the very process that reports its own id.
TEST(RunControlTest, InterruptEndsAProgramThatExitsOnCtrlC) {
    ChannelParent parent(Ask(L"ctrl:7,ready,sleep:30000"));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();
    parent.Send(wedge::ControlCommand::Interrupt);
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.record) << bytes;
    EXPECT_EQ(report.record->value, 7u) << bytes;
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Interrupted) << bytes;
    EXPECT_EQ(report.figures->interruptError, 0u) << bytes;
    EXPECT_EQ(report.startedProcessId, parent.Echo().processId) << bytes << parent.Stream();
    EXPECT_NE(parent.Stream().find("echo: ctrl-c\r\n"), std::string::npos) << parent.Stream();
    for (const wchar_t* name : {L"WEDGE_STATUS_HANDLE", L"WEDGE_CONTROL_HANDLE"})
        EXPECT_FALSE(parent.Echo().environment.at(name).has_value()) << Narrow(name);
}

// A program that ignores Ctrl+C runs on until terminate; commands of other
// shapes do nothing.
TEST(RunControlTest, AProgramThatIgnoresCtrlCRunsUntilTerminate) {
    ChannelParent parent(Ask(L"ctrl:ignore,ready,sleep:30000"));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();
    parent.Send(wedge::ControlCommand::Interrupt);
    ASSERT_TRUE(parent.WaitFor("echo: ctrl-c")) << parent.Stream();
    parent.SendBytes("Terminate\nterminate now\n" + std::string(1000, 'x') + "terminate\n");
    EXPECT_FALSE(parent.Ended(1000)) << "the program did not ignore Ctrl+C";
    parent.Send(wedge::ControlCommand::Terminate);
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Terminated) << bytes;
    EXPECT_EQ(report.record->value, 1u) << bytes;
}

// The parent's end of the channel closing (as when the parent is killed)
// ends the program and what it started, and leaves nothing of the run.
TEST(RunControlTest, TheChannelsEndEndsTheTree) {
    ChannelParent parent(Ask(L"spawn,ready,sleep:30000"));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();
    const e2e::EchoReport echo = parent.Echo();
    ASSERT_NE(echo.grandchildId, 0u) << parent.Stream();
    const ULONGLONG closed = GetTickCount64();
    parent.CloseControl();
    // Within a second as a rule; the guard is generous for a loaded machine.
    EXPECT_TRUE(e2e::Ends(echo.processId, 10000)) << "the program outlived the channel";
    EXPECT_TRUE(e2e::Ends(echo.grandchildId, 10000)) << "the program's child outlived the channel";
    ASSERT_TRUE(parent.Ended(10000)) << "the chain outlived the channel";
    std::printf("tree ended %llu ms after the channel\n", GetTickCount64() - closed);
    const std::string bytes = parent.StatusBytes();
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::ChannelEnded) << bytes;
    EndProcess(echo.grandchildId);
}

// Without a control handle the status channel carries today's one line, and
// the stream is the program's alone.
TEST(RunControlTest, NoControlHandleGivesTodaysRecord) {
    ChannelParent parent(Ask(L"exit:3", kAsked, true, false));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    EXPECT_EQ(parent.StatusBytes(), "exit 3\n");
    const std::string stream = parent.Stream();
    EXPECT_EQ(stream.substr(0, 4), "  \r\n") << stream;
    EXPECT_EQ(stream.substr(4, 10), "echo: pid=") << stream;
    EXPECT_TRUE(stream.ends_with("echo: end\r\n")) << stream;
}

struct FigureCase {
    const char* name;
    const wchar_t* actions;
    int32_t extraFlags;
    bool control;
};

class RunFiguresTest : public ::testing::TestWithParam<FigureCase> {};

// The figures of a program that sleeps, works and takes memory: with the
// control channel, or with the report bit alone.
TEST_P(RunFiguresTest, MeasuresTheRun) {
    ChannelParent parent(Ask(GetParam().actions, kAsked | GetParam().extraFlags, true, GetParam().control));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    std::printf("%s", bytes.c_str());
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.record->value, 0u);
    EXPECT_EQ(report.figures->ending, wedge::Ending::Exited);
    EXPECT_TRUE(report.startedProcessId) << bytes;
    const std::wstring actions = GetParam().actions;
    if (actions == L"sleep:1000") {
        EXPECT_GE(report.figures->elapsedMs, 800u) << bytes;
        EXPECT_LE(report.figures->elapsedMs, 1200u) << bytes;
    }
    if (actions.find(L"busy:1000") != std::wstring::npos) {
        EXPECT_GE(report.figures->cpuMs, 800u) << bytes;
    }
    if (actions.find(L"memory:64") != std::wstring::npos) {
        EXPECT_GE(report.figures->peakKib, 65536u) << bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunFiguresTest,
                         ::testing::Values(FigureCase{"Sleeps", L"sleep:1000", 0, true},
                                           FigureCase{"Works", L"busy:1000", 0, true},
                                           FigureCase{"TakesMemory", L"memory:64,sleep:300", 0, true},
                                           FigureCase{"ReportBitAlone", L"memory:64,sleep:300",
                                                      wedge::WEDGE_FLAG_REPORT, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Wine refuses Ctrl+Break with code 6, and the report says so; on Windows
// it reaches the program like Ctrl+C.
TEST(RunControlTest, BreakIsDeliveredOrItsRefusalReported) {
    ChannelParent parent(Ask(L"ctrl:9,ready,sleep:30000"));
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();
    parent.Send(wedge::ControlCommand::Break);
    if (!parent.Ended(3000)) parent.Send(wedge::ControlCommand::Terminate);
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    const std::string bytes = parent.StatusBytes();
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    if (e2e::UnderWine()) {
        EXPECT_EQ(report.figures->breakError, 6u) << bytes;
        EXPECT_EQ(report.figures->ending, wedge::Ending::Terminated) << bytes;
    } else {
        EXPECT_EQ(report.figures->breakError, 0u) << bytes;
        EXPECT_EQ(report.record->value, 9u) << bytes;
        EXPECT_EQ(report.figures->ending, wedge::Ending::Interrupted) << bytes;
    }
}

// Asked for UTF-8, a console without a host (headless Wine) refuses, the
// report says so and the run goes on; a console that takes it names 65001,
// and the program, held until then, sees it. Unasked, the report names the
// code page that the program saw, whose console had answered it.
TEST(RunControlTest, TheReportedCodePageIsTheOneTheProgramSaw) {
    for (const bool utf8 : {true, false}) {
        const int32_t flags = kAsked | wedge::WEDGE_FLAG_REPORT | (utf8 ? wedge::WEDGE_FLAG_UTF8_CONSOLE : 0);
        ChannelParent parent(Ask(L"codepage", flags, true, false));
        ASSERT_TRUE(parent.started()) << "error " << parent.startError();
        ASSERT_TRUE(parent.Ended()) << parent.Stream();
        const std::string bytes = parent.StatusBytes();
        const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
        ASSERT_TRUE(report.figures) << bytes;
        const std::string said = "echo: codepage=" + std::to_string(report.figures->codePage) + "\r\n";
        EXPECT_NE(parent.Stream().find(said), std::string::npos) << bytes << parent.Stream();
        if (!utf8) {
            EXPECT_EQ(report.figures->codePageError, 0u) << bytes;
        } else if (report.figures->codePageError != 0) {
            EXPECT_NE(report.figures->codePage, 65001u) << bytes;
        } else {
            EXPECT_EQ(report.figures->codePage, 65001u) << bytes;
        }
        EXPECT_TRUE(parent.Stream().ends_with("echo: end\r\n")) << parent.Stream();
    }
}

// With the bit, the wedge's end (the one call every parent can make) ends
// the program's tree; without it the program runs on, as it always did.
TEST(RunControlTest, TheWedgesEndEndsTheRunWhenAsked) {
    for (const bool asked : {true, false}) {
        const int32_t flags =
            kAsked | wedge::WEDGE_FLAG_REPORT | (asked ? wedge::WEDGE_FLAG_ENDS_WITH_WEDGE : 0);
        ChannelParent parent(Ask(L"spawn,ready,sleep:30000", flags, true, false));
        ASSERT_TRUE(parent.started()) << "error " << parent.startError();
        ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();
        const e2e::EchoReport echo = parent.Echo();
        ASSERT_NE(echo.grandchildId, 0u) << parent.Stream();
        TerminateProcess(parent.wedge(), 1);
        if (asked) {
            EXPECT_TRUE(e2e::Ends(echo.processId, 10000)) << "the program outlived the wedge";
            EXPECT_TRUE(e2e::Ends(echo.grandchildId, 10000)) << "the program's child outlived the wedge";
            const std::string bytes = parent.StatusBytes();
            const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
            ASSERT_TRUE(report.figures) << bytes;
            EXPECT_EQ(report.figures->ending, wedge::Ending::WedgeEnded) << bytes;
        } else {
            EXPECT_FALSE(e2e::Ends(echo.processId, 1000)) << "the program ended with the wedge unasked";
            EndProcess(echo.processId);
        }
        EndProcess(echo.grandchildId);
    }
}

// Opens the channel pipe as any language's file open would, once it exists.
HANDLE OpenPipe(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    for (int attempt = 0; attempt < 400; ++attempt) {
        HANDLE pipe =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        Sleep(25);
    }
    return INVALID_HANDLE_VALUE;
}

// Reads the pipe until `bytes` holds a whole line that begins with `start`.
bool ReadLineStarting(HANDLE pipe, const std::string& start, std::string* bytes) {
    char buffer[256];
    DWORD got = 0;
    for (;;) {
        const size_t at = bytes->find(start);
        if (at != std::string::npos && bytes->find('\n', at) != std::string::npos) return true;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
        bytes->append(buffer, got);
    }
}

// The named pipe carries the records one way and the commands the other.
TEST(RunControlTest, TheNamedPipeCarriesBothChannels) {
    ParentSetup setup = Ask(L"ctrl:5,ready,sleep:30000", kAsked, false, false);
    setup.pipeName = UniquePipeName();
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    HANDLE pipe = OpenPipe(setup.pipeName);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << parent.Stream();
    parent.pipe_ = pipe;
    std::string bytes;
    ASSERT_TRUE(ReadLineStarting(pipe, "started ", &bytes)) << bytes;
    ASSERT_TRUE(parent.WaitFor("echo: ready")) << parent.Stream();

    // A second run cannot take the name while it is in use: nothing runs,
    // and its stream says why.
    ParentSetup second = Ask(L"exit:0", kAsked, false, false);
    second.pipeName = setup.pipeName;
    ChannelParent intruder(second);
    ASSERT_TRUE(intruder.Ended()) << intruder.Stream();
    EXPECT_NE(intruder.Stream().find("wedge2: the channel pipe \"\\\\.\\pipe\\" + Narrow(setup.pipeName)),
              std::string::npos)
        << intruder.Stream();
    EXPECT_EQ(intruder.Stream().find("echo: "), std::string::npos) << intruder.Stream();

    const std::string command = wedge::WriteControlCommand(wedge::ControlCommand::Interrupt);
    DWORD written = 0;
    WriteFile(pipe, command.data(), static_cast<DWORD>(command.size()), &written, nullptr);
    ASSERT_TRUE(ReadLineStarting(pipe, "exit ", &bytes)) << bytes;
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.record->value, 5u) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Interrupted) << bytes;
    EXPECT_EQ(report.startedProcessId, parent.Echo().processId) << bytes;
    EXPECT_TRUE(parent.Ended()) << parent.Stream();
    EXPECT_FALSE(parent.Echo().environment.at(L"WEDGE_CHANNEL_PIPE").has_value());
}

// A parent that never opens the pipe: after wedge2's wait nothing runs, and
// the stream says why.
TEST(RunControlTest, AnUnopenedPipeStartsNothing) {
    ParentSetup setup = Ask(L"exit:0", kAsked, false, false);
    setup.pipeName = UniquePipeName();
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(parent.Ended(30000)) << parent.Stream();
    EXPECT_NE(
        parent.Stream().find("wedge2: nobody opened the channel pipe \"\\\\.\\pipe\\" +
                             Narrow(setup.pipeName) + "\" within 10 s; the program was not started.\r\n"),
        std::string::npos)
        << parent.Stream();
    EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();
}

// A console that takes a code page (one made with CREATE_NO_WINDOW takes it
// under Wine too): the program writes in UTF-8.
TEST(RunControlTest, Utf8ConsoleReachesTheProgram) {
    e2e::TempFolder folder(L"run-control-cp");
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE statusRead = nullptr, statusWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&statusRead, &statusWrite, &inherit, 0));
    SetHandleInformation(statusRead, HANDLE_FLAG_INHERIT, 0);
    e2e::RunOptions options;
    options.output = e2e::RunOptions::Output::SameAsError;
    options.creationFlags = CREATE_NO_WINDOW;
    options.environment = {
        {e2e::kEchoActions, L"codepage"},
        {L"WEDGE_STATUS_HANDLE", std::to_wstring(reinterpret_cast<uintptr_t>(statusWrite))}};
    options.whileRunning = [&](HANDLE, HANDLE) {
        CloseHandle(statusWrite);
        statusWrite = nullptr;
        return true;
    };
    const int32_t flags = wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_CHANNELS |
                          wedge::WEDGE_FLAG_REPORT | wedge::WEDGE_FLAG_UTF8_CONSOLE;
    const e2e::RunResult result = e2e::RunProgram(
        e2e::Join(e2e::DistDir(), L"wedge2.exe"),
        L"812 " + std::to_wstring(flags) + L" 0 \"\" \"" + folder.path() + L"\" echo_child", options);
    if (statusWrite != nullptr) CloseHandle(statusWrite);
    std::string bytes;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(statusRead, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(statusRead);
    ASSERT_TRUE(result.exited);
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    ASSERT_TRUE(report.figures) << bytes << result.bytes;
    EXPECT_EQ(report.figures->codePage, 65001u) << bytes;
    EXPECT_EQ(report.figures->codePageError, 0u) << bytes;
    EXPECT_NE(result.bytes.find("echo: codepage=65001\r\n"), std::string::npos) << result.bytes;
}

}  // namespace
