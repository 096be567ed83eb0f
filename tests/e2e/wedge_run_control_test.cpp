// wedge-run controls the run: time limits, Ctrl+C in its console, the
// --report line, and the texts for a lost report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "protocol/request_encoder.h"

namespace {

using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;

// wchar_t and char16_t are both 16 bits wide on Windows, which the casts rely on. The text goes
// over as a null-terminated string, so an argument must not hold a null character.
std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

std::wstring WedgeRun() {
    return e2e::Join(e2e::DistDir(), L"wedge-run.exe");
}

std::wstring Tail(const std::vector<std::wstring>& arguments) {
    std::wstring tail;
    for (const std::wstring& argument : arguments) tail += (tail.empty() ? L"" : L" ") + Quoted(argument);
    return tail;
}

// A run and its wall-clock time, which includes the starting of wedge-run and of the chain behind
// it.
struct Timed {
    RunResult result;
    ULONGLONG ms = 0;
};

Timed RunChain(const std::vector<std::wstring>& arguments) {
    RunOptions options;
    // Keeps the two streams apart: result.output is wedge-run's standard output, result.bytes its
    // standard error.
    options.output = RunOptions::Output::Captured;
    const ULONGLONG start = GetTickCount64();
    Timed timed{e2e::RunProgram(WedgeRun(), Tail(arguments), options)};
    timed.ms = GetTickCount64() - start;
    return timed;
}

class EchoFolder {
public:
    EchoFolder() : folder_(L"wedge-run control") {
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    }
    const std::wstring& path() const {
        return folder_.path();
    }

private:
    e2e::TempFolder folder_;
};

struct LimitCase {
    const char* name;
    const wchar_t* actions;
    std::vector<std::wstring> options;
    // The status expected of wedge-run itself, which is the program's own or 124.
    DWORD status;
    ULONGLONG aimMs;  // what the run should take at most; the guard is wider
};

class TimeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// GNU timeout's rules: 124 when the limit ran out, the program's status with
// --preserve-status, and --kill-after for a program that ignores Ctrl+C.
TEST_P(TimeLimitTest, EndsTheRun) {
    EchoFolder folder;
    std::vector<std::wstring> arguments = {L"--hide", L"--set",
                                           std::wstring(L"ECHO_ACTIONS=") + GetParam().actions};
    // The case's options have to come before the "--"; what follows it is the directory and the
    // command.
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    arguments.insert(arguments.end(), {L"--", folder.path(), L"echo_child"});
    const Timed run = RunChain(arguments);
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, GetParam().status) << run.result.bytes << run.result.output;
    std::printf("%s: %llu ms (aim: at most %llu ms)\n", GetParam().name, run.ms, GetParam().aimMs);
    // Does not hang: a generous bound on a shared machine.
    EXPECT_LT(run.ms, GetParam().aimMs + 8000);
}

// IgnoresCtrlC takes about 1 s to the limit and 1 s more to the kill, and still gives 124.
// PreserveStatus gives 9, the status the program's Ctrl+C handler ends it with. EndsInTime ends
// long before its 10 s and keeps its 3. Both spellings of the option, with a space and with "=",
// occur.
INSTANTIATE_TEST_SUITE_P(
    Limits, TimeLimitTest,
    ::testing::Values(
        LimitCase{"SleepingProgram", L"sleep:10000", {L"--timeout", L"1"}, 124, 2000},
        LimitCase{"IgnoresCtrlC", L"ctrl:ignore,sleep:30000", {L"--timeout=1", L"--kill-after=1"}, 124, 3000},
        LimitCase{
            "PreserveStatus", L"ctrl:9,sleep:10000", {L"--timeout", L"1", L"--preserve-status"}, 9, 2000},
        LimitCase{"EndsInTime", L"exit:3", {L"--timeout", L"10"}, 3, 2000},
        // Before the program can take it the interrupt waits for it: never lost.
        LimitCase{
            "TooShortToBeLost", L"ctrl:9,sleep:10000", {L"--timeout=0.01", L"--preserve-status"}, 9, 2000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReportTest, OneLineOnStandardError) {
    EchoFolder folder;
    const Timed run = RunChain({L"--hide", L"--report", L"--set", L"ECHO_ACTIONS=exit:3221225477", L"--",
                                folder.path(), L"echo_child"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 3221225477u);
    const std::string& line = run.result.bytes;
    // Just the start is compared, as the times and the memory after it differ from run to run.
    EXPECT_EQ(line.rfind("wedge-run: \"echo_child\" exited with status 3221225477 (0xC0000005 "
                         "STATUS_ACCESS_VIOLATION); ran ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" s, CPU "), std::string::npos) << line;
    EXPECT_NE(line.find(" KiB.\r\n"), std::string::npos) << line;
    // The first line break is also the last two bytes, so the report is one line with nothing
    // behind it.
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    // The report line must not cost the program any output: its own report still arrives whole on
    // the other stream. The first four bytes are skipped before parsing.
    EXPECT_TRUE(e2e::ReadEchoReport(run.result.output.substr(4)).complete) << run.result.output;
}

TEST(ReportTest, SaysTheTimeLimitEndedIt) {
    EchoFolder folder;
    const Timed run = RunChain({L"--hide", L"--report", L"--timeout", L"0.5", L"--set",
                                L"ECHO_ACTIONS=sleep:10000", L"--", folder.path(), L"echo_child"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 124u);
    // The program's status in this text is left unchecked; wedge-run's own is 124 whatever the
    // program ended with.
    EXPECT_NE(run.result.bytes.find(" after its time limit with status "), std::string::npos)
        << run.result.bytes;
}

// The program's standard error on wedge-run's, its standard output on
// wedge-run's output.
TEST(SeparateStderrTest, KeepsTheProgramsStandardErrorApart) {
    EchoFolder folder;
    // "ready" goes to standard output between the two error lines, so output that strayed into the
    // error stream would break the exact comparison below.
    const Timed run = RunChain({L"--hide", L"--separate-stderr", L"--set",
                                L"ECHO_ACTIONS=stderr:first,ready,stderr:second,exit:5", L"--", folder.path(),
                                L"echo_child"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 5u);
    EXPECT_EQ(run.result.bytes, "echo-error: first\r\necho-error: second\r\n");
    EXPECT_NE(run.result.output.find("echo: ready\r\n"), std::string::npos) << run.result.output;
    EXPECT_EQ(run.result.output.find("echo-error"), std::string::npos) << run.result.output;
}

// A start held for a debugger: wedge-run says the ids, and the program runs
// once the test debugger has attached to it.
TEST(WaitForDebuggerTest, TheProgramRunsOnceADebuggerAttached) {
    EchoFolder folder;
    RunOptions options;
    options.output = RunOptions::Output::Captured;
    // These two outlive the callback that fills them: what it reads from the pipe is gone from
    // there, so the checks after the run need its copy.
    std::string said;
    e2e::RunResult debugger;
    options.whileRunning = [&](HANDLE, HANDLE errorRead) {
        const std::string waits = "\" waits for a debugger: process ";
        char buffer[256];
        DWORD got = 0;
        // The text is tested before the read, so no further read can block once the line is whole,
        // while wedge-run waits for the debugger.
        while (said.find("\r\n") == std::string::npos &&
               ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
            said.append(buffer, got);
        const size_t at = said.find(waits);
        // Without the announcement there is no process to attach to; the checks on the text after
        // the run then fail.
        if (at == std::string::npos) return true;
        // stoul stops at the first character that is no digit, here the comma before the thread's
        // id: "4242, thread 17" gives 4242.
        const std::wstring pid = std::to_wstring(std::stoul(said.substr(at + waits.size())));
        RunOptions quiet;
        // The debugger speaks on its standard output; this puts it into debugger.bytes, where the
        // check below looks.
        quiet.output = RunOptions::Output::SameAsError;
        // Has to happen inside the callback, while the program is still held. The debugger stays
        // attached until the program ends, so its last line carries the exit status.
        debugger = e2e::RunProgram(e2e::Join(e2e::E2eDir(), L"test_debugger.exe"), pid, quiet);
        return true;
    };
    const RunResult result =
        e2e::RunProgram(WedgeRun(),
                        Tail({L"--hide", L"--wait-for-debugger", L"--set", L"ECHO_ACTIONS=ready,exit:4",
                              L"--", folder.path(), L"echo_child"}),
                        options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(said.rfind("wedge-run: \"echo_child\" waits for a debugger: process ", 0), 0u) << said;
    EXPECT_NE(said.find(", thread "), std::string::npos) << said;
    EXPECT_NE(debugger.bytes.find("debugger: exit 4\r\n"), std::string::npos) << debugger.bytes;
    EXPECT_EQ(result.exitCode, 4u) << said << result.bytes;
    EXPECT_NE(result.output.find("echo: ready\r\n"), std::string::npos) << result.output;
}

// Where the console takes no input (headless Wine) nobody could press a
// key: a failed run with --pause=on-failure ends as without it.
TEST(PauseOnFailureTest, WithoutConsoleInputStillEnds) {
    EchoFolder folder;
    // Status 4 counts as a failure, so the pause does apply; the run must nevertheless end by
    // itself and pass the 4 on.
    const Timed run = RunChain(
        {L"--pause=on-failure", L"--set", L"ECHO_ACTIONS=exit:4", L"--", folder.path(), L"echo_child"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 4u);
}

// A "wedge" that is no wedge: no report, and a text that says so.
TEST(LostReportTest, NamesTheProgramThatEndedWithoutOne) {
    EchoFolder folder;
    // The echo child stands in for the wedge: it starts and ends with 0 like any program, but
    // never runs wedge2.
    const std::wstring notAWedge = e2e::EchoProgram();
    const Timed run = RunChain({L"--wedge", notAWedge, L"--", folder.path(), L"echo_child"});
    ASSERT_TRUE(run.result.exited);
    // 125 marks a failure of wedge-run's own, so the 0 of the false wedge is not taken for the
    // program's success.
    EXPECT_EQ(run.result.exitCode, 125u);
    EXPECT_EQ(run.result.bytes,
              "wedge-run: no report came from wedge2: \"" + Narrow(notAWedge) +
                  "\" ended with status 0 before wedge2 ran the program. Is it the wedge, and is "
                  "wedge2.exe beside it? The wedge's own messages, if any, are above.\r\n");
}

struct CtrlCase {
    const char* name;
    const wchar_t* actions;
    // How many times ctrl_sender is to press Ctrl+C.
    int presses;
    DWORD status;
    const char* said;  // on the program's output
};

class CtrlCTest : public ::testing::TestWithParam<CtrlCase> {};

// Ctrl+C in wedge-run's console reaches the program; a second one within
// 2 s ends a program that ignores the first.
TEST_P(CtrlCTest, ReachesTheProgram) {
    EchoFolder folder;
    // The process id and the tick count keep the name apart from those of other runs, whose signal
    // would otherwise set off the presses too early.
    const std::wstring event = L"wedge-e2e-ready-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(GetTickCount64());
    // The signal action comes after the case's ctrl action, so the program's handler is in place
    // when the event is set. The sleep then keeps the program alive for the presses.
    const std::wstring chain =
        Quoted(WedgeRun()) + L" " +
        Tail({L"--hide", L"--report", L"--set",
              std::wstring(L"ECHO_ACTIONS=") + GetParam().actions + L",signal:" + event + L",sleep:30000",
              L"--", folder.path(), L"echo_child"});
    RunOptions options;
    options.output = RunOptions::Output::Captured;
    // Ctrl+C goes to the processes that share a console, so the chain gets one of its own and the
    // test process is not hit.
    options.creationFlags = CREATE_NEW_CONSOLE;
    const RunResult result =
        e2e::RunProgram(e2e::Join(e2e::E2eDir(), L"ctrl_sender.exe"),
                        event + L" " + std::to_wstring(GetParam().presses) + L" " + chain, options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, GetParam().status) << result.bytes << result.output;
    EXPECT_NE(result.output.find(GetParam().said), std::string::npos) << result.output;
}

// Once: the handler ends the program with 7, which comes back as the status. Twice: the program
// ignores the first press, so the second ends the tree with 1. In both the program's own line
// shows that a press reached it.
INSTANTIATE_TEST_SUITE_P(Presses, CtrlCTest,
                         ::testing::Values(CtrlCase{"Once", L"ctrl:7", 1, 7, "echo: ctrl-c\r\n"},
                                           CtrlCase{"TwiceEndsTheTree", L"ctrl:ignore", 2, 1,
                                                    "echo: ctrl-c\r\n"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
