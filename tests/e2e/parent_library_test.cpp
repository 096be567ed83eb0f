// The library for parents end to end: this test program is the parent. It
// starts the real chain of dist/ through include/wedge/parent.h and checks
// the stream's bytes, the input, the report and its figures, the interrupt,
// the end by terminate, the time limit, the event for a parent's own loop,
// the handles that reach the program, and the second start after the
// wedge's transient failure (a stand-in wedge that fails its first starts
// so).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "wedge/parent.h"

namespace {

using e2e::ScopedVariable;

using e2e::Narrow;

constexpr char kOpening[] = "  \r\n";

struct Ended {
    std::string stream;
    int readResult = WEDGE_OK;
    int waitResult = WEDGE_OK;
    wedge_report report{};
};

class ParentLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
        ASSERT_EQ(wedge_request_create(&request_), WEDGE_OK);
        wedge_request_set_wedge(request_, e2e::Join(e2e::DistDir(), L"wedge.exe").c_str());
        wedge_request_set_directory(request_, folder_.path().c_str());
        wedge_request_set_program(request_, L"echo_child");
    }
    void TearDown() override {
        wedge_run_free(run_);
        wedge_request_free(request_);
    }

    void Start() {
        ASSERT_EQ(wedge_start(request_, &run_), WEDGE_OK) << Narrow(wedge_request_message(request_));
    }

    // Reads the stream to its end, waits, and takes the report.
    Ended ReadToEnd() {
        Ended ended;
        char buffer[1000];
        size_t got = 0;
        while ((ended.readResult = wedge_run_read(run_, buffer, sizeof buffer, &got)) == WEDGE_OK && got > 0)
            ended.stream.append(buffer, got);
        ended.waitResult = wedge_run_wait(run_, 60000);
        ended.report.size = sizeof ended.report;
        EXPECT_EQ(wedge_run_report(run_, &ended.report), WEDGE_OK) << Narrow(wedge_run_message(run_));
        return ended;
    }

    Ended Run(const std::wstring& actions, const std::string& input = {}) {
        if (!actions.empty()) wedge_request_set(request_, e2e::kEchoActions, actions.c_str());
        Start();
        if (!input.empty()) {
            EXPECT_EQ(wedge_run_write(run_, input.data(), input.size()), WEDGE_OK);
        }
        EXPECT_EQ(wedge_run_close_input(run_), WEDGE_OK);
        return ReadToEnd();
    }

    // Reads until the stream holds `text`; false at its end without it.
    bool ReadUntil(const std::string& text, std::string* stream) {
        char buffer[256];
        size_t got = 0;
        while (stream->find(text) == std::string::npos) {
            if (wedge_run_read(run_, buffer, sizeof buffer, &got) != WEDGE_OK || got == 0) return false;
            stream->append(buffer, got);
        }
        return true;
    }

    e2e::TempFolder folder_{L"parent library \u00e9"};
    wedge_request* request_ = nullptr;
    wedge_run* run_ = nullptr;
};

TEST_F(ParentLibraryTest, StreamCarriesTheOpeningAndTheProgramsBytesAndTheReportItsStatus) {
    const std::vector<std::wstring> arguments = {L"two words", L"", L"say \"hi\"", L"C:\\ends\\with\\",
                                                 L"gr\u00fc\u00dfe \u20ac"};
    for (const std::wstring& argument : arguments) wedge_request_add_argument(request_, argument.c_str());
    wedge_request_set(request_, e2e::kEchoVariables, L"GREETING");
    wedge_request_set(request_, L"GREETING", L"hi");
    wedge_request_append(request_, L"GREETING", L" there");

    const Ended ended = Run(L"out:200000,exit:3221225477", "typed line\r\n");

    ASSERT_EQ(ended.readResult, WEDGE_OK) << Narrow(wedge_run_message(run_));
    EXPECT_EQ(ended.waitResult, WEDGE_OK);
    ASSERT_EQ(ended.stream.substr(0, 4), kOpening);
    const e2e::EchoReport echo = e2e::ReadEchoReport(ended.stream);
    ASSERT_TRUE(echo.complete) << ended.stream.substr(0, 2000);
    EXPECT_EQ(echo.arguments, arguments);
    EXPECT_EQ(echo.environment.at(L"GREETING"), std::optional<std::wstring>(L"hi there"));
    EXPECT_EQ(echo.inputLine, std::optional<std::wstring>(L"typed line"));
    // 200,000 bytes of every value, in more reads than one, whole and in order.
    EXPECT_NE(ended.stream.find(e2e::EchoPattern(200000) + "\r\n"), std::string::npos);
    EXPECT_EQ(ended.report.size, sizeof(wedge_report));
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 3221225477u);
    EXPECT_EQ(ended.report.status, 3221225477u);
    EXPECT_STREQ(wedge_outcome_name(ended.report.outcome), "exit");
}

// The pseudo console through the library: plain text, the colour taken
// out, the status as without it.
TEST_F(ParentLibraryTest, APlainPseudoConsoleGivesTheProgramsTextAndItsStatus) {
    folder_.Copy(e2e::Join(e2e::E2eDir(), L"pty_child.exe"), L"pty_child.exe");
    wedge_request_set_program(request_, L"pty_child");
    wedge_request_add_argument(request_, L"colour");
    ASSERT_EQ(wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_PLAIN, 100, 30), WEDGE_OK);
    Start();
    const Ended ended = ReadToEnd();
    EXPECT_EQ(ended.stream, std::string(kOpening) + "red normal\r\n");
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 0u);
}

// A pseudo console's size through the library: a size that no console has
// is refused up front; a real one reaches the console (Wine 8 changes
// nothing, and the run goes on unharmed).
TEST_F(ParentLibraryTest, APseudoConsoleTakesANewSize) {
    folder_.Copy(e2e::Join(e2e::E2eDir(), L"pty_child.exe"), L"pty_child.exe");
    wedge_request_set_program(request_, L"pty_child");
    wedge_request_add_argument(request_, L"size");
    ASSERT_EQ(wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0), WEDGE_OK);
    Start();
    std::string stream;
    ASSERT_TRUE(ReadUntil("size 80x25", &stream)) << stream;
    EXPECT_EQ(wedge_run_resize(run_, 0, 30), WEDGE_E_ARGUMENT);
    EXPECT_EQ(wedge_run_resize(run_, 100, 40000), WEDGE_E_ARGUMENT);
    ASSERT_EQ(wedge_run_resize(run_, 100, 30), WEDGE_OK) << Narrow(wedge_run_message(run_));
    const std::string expected = e2e::UnderWine() ? "size 80x25" : "size 100x30";
    // The command and the input travel apart: ask until the size shows.
    const size_t asked = stream.size();
    size_t from = asked;
    for (int ask = 0; ask < 50 && stream.find(expected, asked) == std::string::npos; ++ask) {
        ASSERT_EQ(wedge_run_write(run_, "again\r\n", 7), WEDGE_OK);
        // The answer: the next size line after the one asked for.
        char buffer[256];
        size_t got = 0;
        while (stream.find("\n", stream.find("size ", from)) == std::string::npos ||
               stream.find("size ", from) == std::string::npos) {
            ASSERT_EQ(wedge_run_read(run_, buffer, sizeof buffer, &got), WEDGE_OK);
            ASSERT_GT(got, 0u) << stream;
            stream.append(buffer, got);
        }
        from = stream.find("size ", from) + 1;
    }
    EXPECT_NE(stream.find(expected, asked), std::string::npos) << stream;
    wedge_run_close_input(run_);
    const Ended ended = ReadToEnd();
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT) << stream << ended.stream;
    EXPECT_EQ(ended.report.value, 0u);
}

TEST_F(ParentLibraryTest, RawArgumentsReachTheProgramAsWritten) {
    wedge_request_add_argument(request_, L"dropped");
    wedge_request_set_raw_arguments(request_, L"\"a b\" c\\\"d");
    const Ended ended = Run({});
    const e2e::EchoReport echo = e2e::ReadEchoReport(ended.stream);
    ASSERT_TRUE(echo.complete) << ended.stream;
    EXPECT_EQ(echo.arguments, (std::vector<std::wstring>{L"a b", L"c\"d"}));
}

TEST_F(ParentLibraryTest, AProgramThatIsNotThereEndsWithItsNotFoundMessage) {
    wedge_request_set_program(request_, L"no_such_program");
    wedge_request_not_found_message(request_, L"no_such_program is \"missing\" \\ here");
    const Ended ended = Run({});
    EXPECT_EQ(ended.stream, std::string(kOpening) + "no_such_program is \"missing\" \\ here\r\n");
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_NOT_FOUND);
    EXPECT_EQ(ended.report.value, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ended.report.status, 127u);
}

TEST_F(ParentLibraryTest, TerminateEndsTheWholeChainAndTheStream) {
    wedge_request_set(request_, e2e::kEchoActions, L"sleep:120000");
    Start();
    wedge_run_close_input(run_);
    // The program runs once its report of what it received has come.
    std::string stream;
    char buffer[256];
    size_t got = 0;
    while (stream.find("echo: cwd=") == std::string::npos &&
           wedge_run_read(run_, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        stream.append(buffer, got);
    ASSERT_NE(stream.find("echo: cwd="), std::string::npos) << stream;
    EXPECT_EQ(wedge_run_wait(run_, 0), WEDGE_E_TIMEOUT);

    ASSERT_EQ(wedge_run_terminate(run_), WEDGE_OK) << Narrow(wedge_run_message(run_));
    const Ended ended = ReadToEnd();
    EXPECT_EQ(ended.waitResult, WEDGE_OK);
    EXPECT_EQ(ended.stream.find("echo: end"), std::string::npos);
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_TERMINATED);
    EXPECT_EQ(ended.report.status, 137u);
    EXPECT_EQ(wedge_run_write(run_, "x", 1), WEDGE_E_STATE);
}

// interrupt reaches a program with a Ctrl+C handler of its own, which
// decides to end; the report says so, with the pid of the very process.
TEST_F(ParentLibraryTest, InterruptReachesTheProgramWhichEndsWithItsOwnStatus) {
    wedge_request_set(request_, e2e::kEchoActions, L"ctrl:7,ready,sleep:30000");
    Start();
    wedge_run_close_input(run_);
    std::string stream;
    ASSERT_TRUE(ReadUntil("echo: ready", &stream)) << stream;
    EXPECT_EQ(wedge_run_resize(run_, 100, 30), WEDGE_E_UNSUPPORTED) << "no pseudo console to resize";
    ASSERT_EQ(wedge_run_interrupt(run_), WEDGE_OK) << Narrow(wedge_run_message(run_));
    const Ended ended = ReadToEnd();
    stream += ended.stream;
    EXPECT_NE(stream.find("echo: ctrl-c\r\n"), std::string::npos) << stream;
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 7u);
    EXPECT_EQ(ended.report.status, 7u);
    EXPECT_EQ(ended.report.ending, WEDGE_ENDING_INTERRUPTED);
    EXPECT_STREQ(wedge_ending_name(ended.report.ending), "interrupted");
    EXPECT_EQ(ended.report.interrupt_error, 0u);
    EXPECT_EQ(ended.report.timed_out, 0u);
    EXPECT_EQ(ended.report.started_pid, e2e::ReadEchoReport(stream).processId) << stream;
    // The run is over: nobody reads commands any more.
    EXPECT_EQ(wedge_run_interrupt(run_), WEDGE_E_STATE);
}

// A program that ignores Ctrl+C runs on; terminate ends it, and wedge2's
// report still comes, with the figures.
TEST_F(ParentLibraryTest, TerminateEndsAProgramThatIgnoresTheInterruptAndTheReportComes) {
    wedge_request_set(request_, e2e::kEchoActions, L"ctrl:ignore,ready,sleep:30000");
    Start();
    wedge_run_close_input(run_);
    std::string stream;
    ASSERT_TRUE(ReadUntil("echo: ready", &stream)) << stream;
    ASSERT_EQ(wedge_run_interrupt(run_), WEDGE_OK);
    ASSERT_TRUE(ReadUntil("echo: ctrl-c", &stream)) << stream;
    EXPECT_EQ(wedge_run_wait(run_, 1000), WEDGE_E_TIMEOUT) << "the program did not ignore Ctrl+C";
    ASSERT_EQ(wedge_run_terminate(run_), WEDGE_OK);
    const Ended ended = ReadToEnd();
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_TERMINATED);
    EXPECT_EQ(ended.report.ending, WEDGE_ENDING_TERMINATED);
    EXPECT_EQ(ended.report.status, 137u);
    EXPECT_NE(ended.report.started_pid, 0u);
}

// The time limit: an interrupt when it runs out, a terminate after the
// kill-after, nothing for a run that ends first; carried out while the
// parent reads or only waits.
TEST_F(ParentLibraryTest, TheTimeLimitInterruptsAndThenTerminates) {
    struct Case {
        const wchar_t* actions;
        uint32_t limit;
        uint32_t killAfter;
        bool onlyWait;
        int ending;
        uint32_t value;
        uint32_t status;
        uint32_t timedOut;
    };
    const Case cases[] = {
        {L"ctrl:5,ready,sleep:30000", 1000, 0, false, WEDGE_ENDING_INTERRUPTED, 5, 124, 1},
        {L"ctrl:ignore,ready,sleep:30000", 1000, 1000, false, WEDGE_ENDING_TERMINATED, 0, 124, 1},
        {L"ctrl:ignore,ready,sleep:30000", 500, 500, true, WEDGE_ENDING_TERMINATED, 0, 124, 1},
        {L"exit:3", 60000, 1000, false, WEDGE_ENDING_EXITED, 3, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.actions) + (c.onlyWait ? " waiting" : " reading"));
        wedge_run_free(run_);
        run_ = nullptr;
        wedge_request_set(request_, e2e::kEchoActions, c.actions);
        ASSERT_EQ(wedge_request_set_time_limit(request_, c.limit, c.killAfter), WEDGE_OK);
        Start();
        wedge_run_close_input(run_);
        Ended ended;
        if (c.onlyWait) {
            // A guard against a limit that never comes, not a timing.
            ASSERT_EQ(wedge_run_wait(run_, 30000), WEDGE_OK);
            ended = ReadToEnd();
        } else {
            ended = ReadToEnd();
            EXPECT_NE(ended.stream.find("echo: cwd="), std::string::npos) << ended.stream;
        }
        EXPECT_EQ(ended.report.ending, c.ending);
        if (c.ending != WEDGE_ENDING_TERMINATED) {
            EXPECT_EQ(ended.report.value, c.value);
        }
        EXPECT_EQ(ended.report.status, c.status);
        EXPECT_EQ(ended.report.timed_out, c.timedOut);
    }
    EXPECT_EQ(wedge_request_set_time_limit(request_, 0, 5), WEDGE_E_ARGUMENT);
    EXPECT_EQ(wedge_request_set_time_limit(request_, 0, 0), WEDGE_OK);
}

// The figures of the job's accounting reach the report.
TEST_F(ParentLibraryTest, TheReportCarriesTheRunsFigures) {
    const Ended ended = Run(L"memory:64,busy:300,sleep:1000,exit:3221225786");
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 0xC000013Au);
    EXPECT_EQ(Narrow(wedge_status_name(ended.report.value)), "STATUS_CONTROL_C_EXIT");
    EXPECT_EQ(ended.report.ending, WEDGE_ENDING_EXITED);
    EXPECT_EQ(ended.report.started_pid, e2e::ReadEchoReport(ended.stream).processId);
    EXPECT_GE(ended.report.elapsed_ms, 900u);
    EXPECT_GT(ended.report.cpu_ms, 0u);
    EXPECT_GE(ended.report.peak_kib, 65536u);
    EXPECT_EQ(ended.report.code_page_error, 0u);
    EXPECT_EQ(ended.report.break_error, 0u);
}

// The program's ids while it runs, in pipes and in a pseudo console alike;
// the report names the same.
TEST_F(ParentLibraryTest, TheProgramsIdsComeWhileItRuns) {
    for (const bool pseudoConsole : {false, true}) {
        SCOPED_TRACE(pseudoConsole ? "pseudo console" : "pipes");
        wedge_run_free(run_);
        run_ = nullptr;
        wedge_request_set(request_, e2e::kEchoActions, L"thread,ready,sleep:500,exit:2");
        wedge_request_set_pseudo_console(
            request_, pseudoConsole ? WEDGE_PSEUDO_CONSOLE_PLAIN : WEDGE_PSEUDO_CONSOLE_OFF, 0, 0);
        Start();
        uint32_t pid = 0, thread = 0;
        ASSERT_EQ(wedge_run_program(run_, &pid, &thread, 30000), WEDGE_OK) << Narrow(wedge_run_message(run_));
        EXPECT_EQ(wedge_run_wait(run_, 0), WEDGE_E_TIMEOUT) << "the run had ended already";
        wedge_run_close_input(run_);
        const Ended ended = ReadToEnd();
        EXPECT_EQ(pid, e2e::ReadEchoReport(ended.stream).processId) << ended.stream;
        EXPECT_NE(ended.stream.find("echo: thread=" + std::to_string(thread) + "\r\n"), std::string::npos)
            << ended.stream;
        EXPECT_EQ(ended.report.started_pid, pid);
        EXPECT_EQ(ended.report.started_thread_id, thread);
        EXPECT_EQ(ended.report.value, 2u);
        // Asked again, the same.
        uint32_t again = 0;
        EXPECT_EQ(wedge_run_program(run_, &again, nullptr, 0), WEDGE_OK);
        EXPECT_EQ(again, pid);
    }
}

// A held start gives its ids and runs only on wedge_run_resume; a start that
// is not held has nothing to resume.
TEST_F(ParentLibraryTest, AHeldStartRunsOnResume) {
    wedge_request_set(request_, e2e::kEchoActions, L"ready,exit:4");
    ASSERT_EQ(wedge_request_set_suspended(request_, 1), WEDGE_OK);
    Start();
    wedge_run_close_input(run_);
    uint32_t pid = 0;
    ASSERT_EQ(wedge_run_program(run_, &pid, nullptr, 30000), WEDGE_OK) << Narrow(wedge_run_message(run_));
    EXPECT_NE(pid, 0u);
    // Held: nothing of the program's comes.
    std::string stream;
    char buffer[256];
    size_t got = 0;
    while (wedge_run_read_for(run_, buffer, sizeof buffer, &got, 1000) == WEDGE_OK && got > 0)
        stream.append(buffer, got);
    EXPECT_EQ(stream.find("echo: "), std::string::npos) << stream;
    ASSERT_EQ(wedge_run_resume(run_), WEDGE_OK) << Narrow(wedge_run_message(run_));
    const Ended ended = ReadToEnd();
    EXPECT_NE(ended.stream.find("echo: ready\r\n"), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.report.value, 4u);
    EXPECT_EQ(ended.report.started_pid, pid);

    wedge_run_free(run_);
    run_ = nullptr;
    wedge_request_set_suspended(request_, 0);
    wedge_request_set(request_, e2e::kEchoActions, L"sleep:30000");
    Start();
    EXPECT_EQ(wedge_run_resume(run_), WEDGE_E_UNSUPPORTED);
    EXPECT_NE(Narrow(wedge_run_message(run_)).find("not held"), std::string::npos);
}

// Standard error apart: the program's own pipe, read apart from the stream,
// which keeps standard output; a pseudo console cannot have it.
TEST_F(ParentLibraryTest, StandardErrorApartReachesItsOwnRead) {
    ASSERT_EQ(wedge_request_set_separate_errors(request_, 1), WEDGE_OK);
    wedge_request_set(request_, e2e::kEchoActions, L"stderr:first,ready,stderr:second,exit:2");
    Start();
    wedge_run_close_input(run_);
    const Ended ended = ReadToEnd();
    std::string errors;
    char buffer[7];
    size_t got = 0;
    int result;
    while ((result = wedge_run_read_errors_for(run_, buffer, sizeof buffer, &got, 30000)) == WEDGE_OK &&
           got > 0)
        errors.append(buffer, got);
    EXPECT_EQ(result, WEDGE_OK) << Narrow(wedge_run_message(run_));
    EXPECT_EQ(errors, "echo-error: first\r\necho-error: second\r\n");
    EXPECT_EQ(ended.stream.find("echo-error"), std::string::npos) << ended.stream;
    EXPECT_NE(ended.stream.find("echo: ready\r\n"), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.report.value, 2u);

    // A parent's own loop on the run's event reads both, each to its end.
    wedge_run_free(run_);
    run_ = nullptr;
    wedge_request_set(request_, e2e::kEchoActions, L"stderr:one,sleep:300,ready,stderr:two,exit:6");
    Start();
    wedge_run_close_input(run_);
    const HANDLE event = reinterpret_cast<HANDLE>(wedge_run_event(run_));
    std::string stream, apart;
    bool streamEnded = false, errorsEnded = false;
    while (!streamEnded || !errorsEnded) {
        // A guard against an event that is never set, not a timing.
        ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0) << stream << apart;
        char chunk[512];
        while (!streamEnded &&
               (result = wedge_run_read_for(run_, chunk, sizeof chunk, &got, 0)) == WEDGE_OK) {
            if (got == 0) streamEnded = true;
            stream.append(chunk, got);
        }
        while (!errorsEnded &&
               (result = wedge_run_read_errors_for(run_, chunk, sizeof chunk, &got, 0)) == WEDGE_OK) {
            if (got == 0) errorsEnded = true;
            apart.append(chunk, got);
        }
    }
    EXPECT_EQ(apart, "echo-error: one\r\necho-error: two\r\n");
    EXPECT_NE(stream.find("echo: ready\r\n"), std::string::npos) << stream;

    // One output only, whichever was asked first.
    EXPECT_EQ(wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0),
              WEDGE_E_UNSUPPORTED);
    EXPECT_NE(Narrow(wedge_request_message(request_)).find("a pseudo console has one output"),
              std::string::npos);
    ASSERT_EQ(wedge_request_set_separate_errors(request_, 0), WEDGE_OK);
    ASSERT_EQ(wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0), WEDGE_OK);
    EXPECT_EQ(wedge_request_set_separate_errors(request_, 1), WEDGE_E_UNSUPPORTED);
    wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_OFF, 0, 0);
    wedge_run_free(run_);
    run_ = nullptr;
    Start();
    EXPECT_EQ(wedge_run_read_errors_for(run_, buffer, sizeof buffer, &got, 0), WEDGE_E_UNSUPPORTED);
}

// A parent's own loop: it waits on the run's event only and reads without
// waiting; the end comes by itself, or by the time limit's interrupt, which
// the event carries too.
TEST_F(ParentLibraryTest, AParentsOwnLoopWaitsOnTheRunsEvent) {
    struct Case {
        const wchar_t* actions;
        uint32_t limit;
        uint32_t status;
        int ending;
    };
    const Case cases[] = {
        {L"ready,sleep:1500,exit:4", 0, 4, WEDGE_ENDING_EXITED},
        {L"ctrl:6,ready,sleep:30000", 1000, 124, WEDGE_ENDING_INTERRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.actions));
        wedge_run_free(run_);
        run_ = nullptr;
        wedge_request_set(request_, e2e::kEchoActions, c.actions);
        wedge_request_set_time_limit(request_, c.limit, 0);
        Start();
        const std::string input = "typed line\r\n";
        ASSERT_EQ(wedge_run_write(run_, input.data(), input.size()), WEDGE_OK);
        wedge_run_close_input(run_);
        const HANDLE event = reinterpret_cast<HANDLE>(wedge_run_event(run_));
        ASSERT_NE(event, nullptr);
        std::string stream;
        bool ended = false, idleSeen = false;
        while (!ended) {
            // A guard against an event that is never set, not a timing.
            ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0) << stream;
            char buffer[4096];
            size_t got = 0;
            int result;
            while ((result = wedge_run_read_for(run_, buffer, sizeof buffer, &got, 0)) == WEDGE_OK && got > 0)
                stream.append(buffer, got);
            if (result == WEDGE_E_TIMEOUT) {
                EXPECT_EQ(got, 0u);
                // Nothing to do: the event is down until something comes.
                if (stream.find("echo: ready") != std::string::npos && !idleSeen) {
                    idleSeen = true;
                    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
                }
                continue;
            }
            ASSERT_EQ(result, WEDGE_OK) << Narrow(wedge_run_message(run_));
            ended = true;
        }
        EXPECT_TRUE(idleSeen) << stream;
        EXPECT_EQ(wedge_run_wait(run_, 0), WEDGE_OK);
        const e2e::EchoReport echo = e2e::ReadEchoReport(stream);
        EXPECT_EQ(echo.inputLine, std::optional<std::wstring>(L"typed line")) << stream;
        wedge_report report{};
        report.size = sizeof report;
        ASSERT_EQ(wedge_run_report(run_, &report), WEDGE_OK);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.ending, c.ending);
    }
}

// What the echo child wrote to a handle value of ours: the pipe's bytes.
std::string Reached(HANDLE read) {
    std::string bytes;
    char buffer[256];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

TEST_F(ParentLibraryTest, AnInheritableHandleOfTheParentNeverReachesTheProgram) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    const std::wstring action = L"handle:" + std::to_wstring(reinterpret_cast<uintptr_t>(write));

    // The probe reaches the pipe where the handle is inherited...
    e2e::RunOptions direct;
    direct.environment = {{e2e::kEchoActions, action}};
    const e2e::RunResult control = e2e::RunProgram(e2e::EchoProgram(), L"", direct);
    EXPECT_EQ(Reached(read), "reached " + std::to_string(control.processId));

    // ...and the chain's program does not get it.
    const Ended ended = Run(action);
    const e2e::EchoReport echo = e2e::ReadEchoReport(ended.stream);
    EXPECT_TRUE(echo.complete) << ended.stream;
    EXPECT_EQ(Reached(read), "");
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    CloseHandle(read);
    CloseHandle(write);
}

TEST_F(ParentLibraryTest, RefusalsComeBeforeAnythingStartsWithTheirMessage) {
    wedge_request_add_argument(request_, std::wstring(33000, L'x').c_str());
    EXPECT_EQ(wedge_start(request_, &run_), WEDGE_E_TOO_LONG);
    EXPECT_EQ(run_, nullptr);
    EXPECT_NE(Narrow(wedge_request_message(request_)).find("characters too long"), std::string::npos);

    wedge_request_clear_arguments(request_);
    wedge_request_set_wedge(request_, e2e::Join(folder_.path(), L"no-wedge.exe").c_str());
    EXPECT_EQ(wedge_start(request_, &run_), WEDGE_E_WEDGE_NOT_FOUND);
    EXPECT_NE(Narrow(wedge_request_message(request_)).find("cannot find the wedge"), std::string::npos);
}

// The guide's table of what each call gives once the run has ended, read
// from the copy beside the tests: call names in the first column, the code
// first in the second.
std::map<std::string, int> CodesAfterTheEnd() {
    std::ifstream file((e2e::Join(e2e::E2eDir(), L"integration.md")).c_str(), std::ios::binary);
    std::string line;
    bool inTable = false;
    std::map<std::string, int> codes;
    const std::map<std::string, int> named = {{"WEDGE_OK", WEDGE_OK},
                                              {"WEDGE_E_STATE", WEDGE_E_STATE},
                                              {"WEDGE_E_ARGUMENT", WEDGE_E_ARGUMENT},
                                              {"WEDGE_E_UNSUPPORTED", WEDGE_E_UNSUPPORTED}};
    while (std::getline(file, line)) {
        if (line.rfind("<!-- after-the-end -->", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.empty() && !codes.empty()) break;
        if (line.rfind("| `wedge_", 0) != 0) continue;
        const size_t split = line.find('|', 1);
        const std::string calls = line.substr(1, split - 1), answer = line.substr(split + 1);
        const size_t code = answer.find("`WEDGE_");
        if (code == std::string::npos) continue;
        const std::string codeName = answer.substr(code + 1, answer.find('`', code + 1) - code - 1);
        for (size_t at = 0; (at = calls.find("`wedge_", at)) != std::string::npos; ++at)
            codes[calls.substr(at + 1, calls.find('`', at + 1) - at - 1)] = named.at(codeName);
    }
    return codes;
}

// Each call after the end gives the guide's code, however the run ended, and
// the report stays as it was.
TEST_F(ParentLibraryTest, EachCallAfterTheEndGivesTheGuidesCode) {
    const std::map<std::string, int> codes = CodesAfterTheEnd();
    ASSERT_FALSE(codes.empty()) << "no table after <!-- after-the-end --> in the guide";
    char buffer[16];
    size_t got = 99;
    const std::map<std::string, std::function<int(wedge_run*)>> calls = {
        {"wedge_run_read", [&](wedge_run* run) { return wedge_run_read(run, buffer, sizeof buffer, &got); }},
        {"wedge_run_read_for",
         [&](wedge_run* run) { return wedge_run_read_for(run, buffer, sizeof buffer, &got, 0); }},
        {"wedge_run_wait", [](wedge_run* run) { return wedge_run_wait(run, 0); }},
        {"wedge_run_report",
         [](wedge_run* run) {
             wedge_report report{};
             report.size = sizeof report;
             return wedge_run_report(run, &report);
         }},
        {"wedge_run_write", [](wedge_run* run) { return wedge_run_write(run, "x", 1); }},
        {"wedge_run_close_input", [](wedge_run* run) { return wedge_run_close_input(run); }},
        {"wedge_run_close_stream", [](wedge_run* run) { return wedge_run_close_stream(run); }},
        {"wedge_run_interrupt", [](wedge_run* run) { return wedge_run_interrupt(run); }},
        {"wedge_run_break", [](wedge_run* run) { return wedge_run_break(run); }},
        {"wedge_run_resize", [](wedge_run* run) { return wedge_run_resize(run, 100, 30); }},
        {"wedge_run_terminate", [](wedge_run* run) { return wedge_run_terminate(run); }},
        {"wedge_run_resume", [](wedge_run* run) { return wedge_run_resume(run); }},
        {"wedge_run_read_errors_for",
         [&](wedge_run* run) { return wedge_run_read_errors_for(run, buffer, sizeof buffer, &got, 0); }},
        {"wedge_run_program", [](wedge_run* run) { return wedge_run_program(run, nullptr, nullptr, 0); }},
    };
    std::vector<std::string> names;
    for (const auto& [name, code] : codes) names.push_back(name);
    std::vector<std::string> callable;
    for (const auto& [name, call] : calls) callable.push_back(name);
    EXPECT_EQ(names, callable) << "the guide's table and the calls of a run differ";

    struct Ending {
        const char* name;
        std::function<void(wedge_request*)> ask;
        std::function<void(wedge_run*)> end;
        // The guide's parentheses: the program never started; its standard
        // error is in the stream.
        bool notStarted = false;
        bool errorsInTheStream = false;
    };
    const auto apart = [](wedge_request* r) { wedge_request_set_separate_errors(r, 1); };
    const Ending endings[] = {
        {"exited",
         [&](wedge_request* r) {
             apart(r);
             wedge_request_set(r, e2e::kEchoActions, L"exit:3");
         },
         nullptr},
        {"not found",
         [&](wedge_request* r) {
             apart(r);
             wedge_request_set_program(r, L"no_such_program");
         },
         nullptr, true},
        {"terminated",
         [&](wedge_request* r) {
             apart(r);
             wedge_request_set(r, e2e::kEchoActions, L"sleep:60000");
         },
         [](wedge_run* run) { wedge_run_terminate(run); }},
        {"timed out",
         [&](wedge_request* r) {
             apart(r);
             wedge_request_set(r, e2e::kEchoActions, L"ctrl:ignore,sleep:60000");
             wedge_request_set_time_limit(r, 300, 300);
         },
         nullptr},
        {"held and terminated",
         [&](wedge_request* r) {
             apart(r);
             wedge_request_set_suspended(r, 1);
         },
         [](wedge_run* run) { wedge_run_terminate(run); }},
        {"in a pseudo console",
         [](wedge_request* r) {
             wedge_request_set(r, e2e::kEchoActions, L"exit:4");
             wedge_request_set_pseudo_console(r, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0);
         },
         nullptr, false, true},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        wedge_request* request = nullptr;
        ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
        wedge_request_set_wedge(request, e2e::Join(e2e::DistDir(), L"wedge.exe").c_str());
        wedge_request_set_directory(request, folder_.path().c_str());
        wedge_request_set_program(request, L"echo_child");
        ending.ask(request);
        wedge_run* run = nullptr;
        ASSERT_EQ(wedge_start(request, &run), WEDGE_OK) << Narrow(wedge_request_message(request));
        wedge_request_free(request);
        wedge_run_close_input(run);
        if (ending.end) ending.end(run);
        // A guard against a run that never ends, not a timing.
        ASSERT_EQ(wedge_run_wait(run, 60000), WEDGE_OK);
        // What the stream still holds comes first.
        while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0) {
        }
        wedge_report before{};
        before.size = sizeof before;
        ASSERT_EQ(wedge_run_report(run, &before), WEDGE_OK);
        for (const auto& [name, call] : calls) {
            if (codes.count(name) == 0) continue;
            int expected = codes.at(name);
            if (name == "wedge_run_program" && ending.notStarted) expected = WEDGE_E_STATE;
            if (name == "wedge_run_read_errors_for" && ending.errorsInTheStream)
                expected = WEDGE_E_UNSUPPORTED;
            got = 99;
            EXPECT_EQ(call(run), expected) << name;
            EXPECT_EQ(call(run), expected) << name << ", asked again";
            if (name == "wedge_run_read" || name == "wedge_run_read_for" ||
                (name == "wedge_run_read_errors_for" && expected == WEDGE_OK)) {
                EXPECT_EQ(got, 0u) << name;
            }
        }
        // An impossible size is refused first, after the end too.
        EXPECT_EQ(wedge_run_resize(run, 0, 30), WEDGE_E_ARGUMENT);
        wedge_report after{};
        after.size = sizeof after;
        ASSERT_EQ(wedge_run_report(run, &after), WEDGE_OK);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0)
            << "the calls after the end changed the report";
        wedge_run_free(run);
    }
}

// The run keeps what it needs of the request, which may go at once.
TEST_F(ParentLibraryTest, ARequestMayBeFreedRightAfterTheStart) {
    wedge_request_add_argument(request_, L"kept \u00e9");
    wedge_request_set(request_, e2e::kEchoActions, L"exit:6");
    Start();
    wedge_request_free(request_);
    request_ = nullptr;
    wedge_run_close_input(run_);
    const Ended ended = ReadToEnd();
    const e2e::EchoReport echo = e2e::ReadEchoReport(ended.stream);
    ASSERT_TRUE(echo.complete) << ended.stream;
    EXPECT_EQ(echo.arguments, std::vector<std::wstring>{L"kept \u00e9"});
    EXPECT_EQ(ended.report.value, 6u);
}

// A handle of the parent's as the stream: the program writes into it, the
// run's own stream is empty, and the report comes as ever.
TEST_F(ParentLibraryTest, AnOutputHandedDownTakesTheStreamAndTheRunHasNone) {
    const std::wstring path = e2e::Join(folder_.path(), L"stream.bin");
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &plain, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(wedge_request_set_output(request_, reinterpret_cast<intptr_t>(file)), WEDGE_OK);
    const Ended ended = Run(L"out:5000,exit:9");
    CloseHandle(file);
    EXPECT_EQ(ended.stream, "");
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 9u);
    std::ifstream written(path.c_str(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 4), kOpening);
    EXPECT_NE(bytes.find(e2e::EchoPattern(5000) + "\r\n"), std::string::npos) << bytes.substr(0, 200);
    EXPECT_EQ(wedge_run_close_stream(run_), WEDGE_OK) << "after the end";
}

// A parent whose own reader went closes the stream: the program's next
// write fails as it would have into that reader, and the run ends.
TEST_F(ParentLibraryTest, ClosingTheStreamFailsTheProgramsNextWrite) {
    wedge_request_set(request_, e2e::kEchoActions, L"flood");
    Start();
    wedge_run_close_input(run_);
    std::string stream;
    char buffer[4096];
    size_t got = 0;
    while (stream.size() < 100000 && wedge_run_read(run_, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        stream.append(buffer, got);
    ASSERT_GE(stream.size(), 100000u) << stream.substr(0, 200);
    ASSERT_EQ(wedge_run_close_stream(run_), WEDGE_OK);
    EXPECT_EQ(wedge_run_read(run_, buffer, sizeof buffer, &got), WEDGE_OK);
    EXPECT_EQ(got, 0u) << "a closed stream gives nothing more";
    // A guard against a program that never notices, not a timing.
    ASSERT_EQ(wedge_run_wait(run_, 60000), WEDGE_OK);
    wedge_report report{};
    report.size = sizeof report;
    ASSERT_EQ(wedge_run_report(run_, &report), WEDGE_OK);
    EXPECT_EQ(report.outcome, WEDGE_OUTCOME_EXIT);
    // The flood ends with its failed write's code: the pipe went.
    EXPECT_TRUE(report.value == ERROR_NO_DATA || report.value == ERROR_BROKEN_PIPE) << report.value;
}

// Every byte in its order, however the parent reads: in big or small
// pieces, with the run's event asked for at the start, midway or never (the
// run then reads ahead of the parent, or the parent's reads read the pipe).
TEST_F(ParentLibraryTest, EveryByteComesInOrderHoweverTheParentReads) {
    enum class Event { Never, AtStart, Midway };
    struct Case {
        Event event;
        size_t piece;
    };
    const Case cases[] = {{Event::Never, 65536}, {Event::Never, 97},  {Event::AtStart, 65536},
                          {Event::AtStart, 97},  {Event::Midway, 97}, {Event::Midway, 65536}};
    const size_t size = 1000000;
    const std::string pattern = e2e::EchoPattern(size) + "\r\necho: end";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "event " << static_cast<int>(c.event) << ", pieces of " << c.piece);
        wedge_run_free(run_);
        run_ = nullptr;
        wedge_request_set(request_, e2e::kEchoActions, (L"out:" + std::to_wstring(size)).c_str());
        Start();
        wedge_run_close_input(run_);
        if (c.event == Event::AtStart) {
            ASSERT_NE(wedge_run_event(run_), 0);
        }
        std::string stream;
        std::vector<char> buffer(c.piece);
        size_t got = 0;
        int result;
        while ((result = wedge_run_read(run_, buffer.data(), buffer.size(), &got)) == WEDGE_OK && got > 0) {
            stream.append(buffer.data(), got);
            if (c.event == Event::Midway && stream.size() >= size / 2 && stream.size() - got < size / 2) {
                ASSERT_NE(wedge_run_event(run_), 0);
            }
        }
        EXPECT_EQ(result, WEDGE_OK) << Narrow(wedge_run_message(run_));
        EXPECT_NE(stream.find(pattern), std::string::npos) << stream.size();
        EXPECT_EQ(wedge_run_wait(run_, 60000), WEDGE_OK);
    }
}

// A parent that does not read holds the program's output back, as a full
// pipe would, also once the run reads ahead for its event; what waited then
// comes whole.
TEST_F(ParentLibraryTest, AParentThatDoesNotReadHoldsTheProgramBack) {
    const size_t size = 4000000;
    wedge_request_set(request_, e2e::kEchoActions, (L"out:" + std::to_wstring(size)).c_str());
    Start();
    wedge_run_close_input(run_);
    ASSERT_NE(wedge_run_event(run_), 0);
    uint32_t processId = 0, threadId = 0;
    ASSERT_EQ(wedge_run_program(run_, &processId, &threadId, 30000), WEDGE_OK);
    EXPECT_FALSE(e2e::Ends(processId, 1500)) << "the run read the whole output ahead of its parent";
    std::string stream;
    ASSERT_TRUE(ReadUntil("echo: end", &stream)) << stream.size();
    EXPECT_NE(stream.find(e2e::EchoPattern(size) + "\r\necho: end"), std::string::npos) << stream.size();
    EXPECT_EQ(wedge_run_wait(run_, 60000), WEDGE_OK);
}

// A read that waits on one thread ends when another closes the stream, or
// when its time is up, and a later read still gets what came after.
TEST_F(ParentLibraryTest, AWaitingReadEndsWithTheStreamsCloseOrItsTime) {
    wedge_request_set(request_, e2e::kEchoActions, L"ready,sleep:1500,out:64,sleep:30000");
    Start();
    wedge_run_close_input(run_);
    std::string stream;
    ASSERT_TRUE(ReadUntil("echo: ready", &stream)) << stream;
    char buffer[256];
    size_t got = 1;
    // The program sleeps far longer than this read waits.
    EXPECT_EQ(wedge_run_read_for(run_, buffer, sizeof buffer, &got, 100), WEDGE_E_TIMEOUT);
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(ReadUntil(e2e::EchoPattern(64), &stream)) << stream;

    int result = -1;
    got = 1;
    e2e::Thread reader([&] { result = wedge_run_read(run_, buffer, sizeof buffer, &got); });
    // Whether the read has begun yet or not, it gives the end of the stream.
    Sleep(200);
    EXPECT_EQ(wedge_run_close_stream(run_), WEDGE_OK);
    // A guard against a read that never ends, not a timing.
    ASSERT_TRUE(reader.Join(30000));
    EXPECT_EQ(result, WEDGE_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(wedge_run_terminate(run_), WEDGE_OK);
    EXPECT_EQ(wedge_run_wait(run_, 60000), WEDGE_OK);
}

// A thread reads the message of its own last call, whatever the others do.
TEST_F(ParentLibraryTest, EachThreadKeepsTheMessageOfItsOwnCall) {
    wedge_request_set(request_, e2e::kEchoActions, L"sleep:60000");
    Start();
    ASSERT_EQ(wedge_run_close_input(run_), WEDGE_OK);
    ASSERT_EQ(wedge_run_write(run_, "x", 1), WEDGE_E_STATE);
    const std::wstring mine = wedge_run_message(run_);
    EXPECT_EQ(Narrow(mine), "the program's input was closed before.");
    std::wstring theirs, theirsLater, silent;
    int theirCode = -1;
    HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr),
           checked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The other threads only call and keep what they saw: the checks are
    // this thread's.
    e2e::Thread other([&] {
        theirCode = wedge_run_resize(run_, 100, 30);
        theirs = wedge_run_message(run_);
        SetEvent(called);
        WaitForSingleObject(checked, INFINITE);
        theirsLater = wedge_run_message(run_);
    });
    e2e::Thread quiet([&] { silent = wedge_run_message(run_); });
    quiet.Join();
    ASSERT_EQ(WaitForSingleObject(called, 60000), WAIT_OBJECT_0);
    // This thread's next call succeeds and leaves it no message; the other
    // thread's stays.
    EXPECT_EQ(wedge_run_close_input(run_), WEDGE_OK);
    EXPECT_EQ(Narrow(wedge_run_message(run_)), "");
    SetEvent(checked);
    other.Join();
    EXPECT_EQ(theirCode, WEDGE_E_UNSUPPORTED);
    EXPECT_EQ(Narrow(theirs), "only a pseudo console can be resized.");
    EXPECT_EQ(theirsLater, theirs);
    EXPECT_EQ(silent, L"");
    CloseHandle(called);
    CloseHandle(checked);
    wedge_run_terminate(run_);
}

// The stand-in wedge fails its first `fails` starts as the wedge does when
// Wine fails its start of wedge2 with 1359.
class TransientFailureTest : public ParentLibraryTest {
protected:
    void UseFlakyWedge(int fails) {
        wedge_request_set_wedge(request_, e2e::Join(e2e::E2eDir(), L"flaky_wedge.exe").c_str());
        fails_.emplace_back(L"FLAKY_WEDGE_FAILS", std::to_wstring(fails));
        fails_.emplace_back(L"FLAKY_WEDGE_COUNT", count_);
    }
    int Starts() const {
        int starts = 0;
        std::ifstream(count_.c_str()) >> starts;
        return starts;
    }
    std::wstring count_ = e2e::Join(folder_.path(), L"starts.txt");
    std::vector<std::pair<std::wstring, std::wstring>> fails_;
    std::vector<std::unique_ptr<ScopedVariable>> set_;
    void Apply() {
        for (const auto& [name, value] : fails_)
            set_.push_back(std::make_unique<ScopedVariable>(name.c_str(), value));
    }
};

TEST_F(TransientFailureTest, TheChainStartsOnceMoreAndTheParentSeesOneCleanRun) {
    UseFlakyWedge(1);
    Apply();
    wedge_request_set_flags(request_, WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_ANNOUNCE);
    wedge_request_set(request_, e2e::kEchoActions, L"exit:5");
    Start();
    // Written while the first start is failing: it reaches the second's program.
    const std::string input = "carried line\r\n";
    EXPECT_EQ(wedge_run_write(run_, input.data(), input.size()), WEDGE_OK);
    wedge_run_close_input(run_);
    const Ended ended = ReadToEnd();

    EXPECT_EQ(Starts(), 2);
    EXPECT_EQ(ended.stream.find("error # 1359"), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.stream.substr(0, 4), kOpening);
    EXPECT_EQ(ended.stream.find(kOpening, 1), std::string::npos) << ended.stream;
    const e2e::EchoReport echo = e2e::ReadEchoReport(ended.stream);
    ASSERT_TRUE(echo.complete) << ended.stream;
    EXPECT_EQ(echo.inputLine, std::optional<std::wstring>(L"carried line"));
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_EXIT);
    EXPECT_EQ(ended.report.value, 5u);
}

// A terminate while the first start fails ends the run: no second start,
// and the stream says what the wedge wrote.
TEST_F(TransientFailureTest, ATerminateBeforeTheSecondStartEndsTheRun) {
    UseFlakyWedge(1);
    fails_.emplace_back(L"FLAKY_WEDGE_PAUSE_MS", L"1500");
    Apply();
    Start();
    ASSERT_EQ(wedge_run_terminate(run_), WEDGE_OK) << Narrow(wedge_run_message(run_));
    wedge_run_close_input(run_);
    const Ended ended = ReadToEnd();
    EXPECT_EQ(Starts(), 1);
    EXPECT_NE(ended.stream.find("\r\n     error # 1359 \""), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_TERMINATED);
    EXPECT_EQ(ended.report.status, 137u);
}

TEST_F(TransientFailureTest, ASecondFailureReachesTheParentAsTheWedgeWroteIt) {
    UseFlakyWedge(2);
    Apply();
    const Ended ended = Run({});
    EXPECT_EQ(Starts(), 2);
    EXPECT_EQ(ended.stream.substr(0, 4), kOpening);
    EXPECT_NE(ended.stream.find("\r\n     error # 1359 \""), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.stream.find(kOpening, 1), std::string::npos) << ended.stream;
    EXPECT_EQ(ended.report.outcome, WEDGE_OUTCOME_LOST);
    EXPECT_EQ(ended.report.status, 125u);
}

}  // namespace
