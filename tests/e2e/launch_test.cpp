// The real wedge starting a spy wedge2 beside it: what wedge2 receives, the
// order of the bytes on the parent's stream, failed starts, and a parent
// that goes away while wedge2 runs.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "spy_report.h"

namespace {

using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunProgram;
using e2e::RunResult;
using e2e::SpyReport;
using e2e::WedgeBytes;

// The fixed part of the console title; TitleFor appends the wedge's pid.
constexpr wchar_t kTitle[] = L"Tolvek: Console - closing this window will kill your program.";

// The test's own folder, and the spy's report, which must exist.
class WedgeFolder : public e2e::SpyFolder {
public:
    using SpyFolder::SpyFolder;
    // Uses EXPECT because a function that returns a value cannot hold an ASSERT. Without a report
    // the test is marked failed but goes on with a default one.
    SpyReport Report() const {
        SpyReport report;
        EXPECT_TRUE(ReadReport(&report)) << "wedge2 did not start";
        return report;
    }
};

// For pid 1234 the title ends in "kill your program. (1234)".
std::wstring TitleFor(DWORD wedgePid) {
    return std::wstring(kTitle) + L" (" + std::to_wstring(wedgePid) + L")";
}

// Builds the wedge's two-line report of a system error. The message brings its own leading space,
// as in " error: wait for wedge2 failed.", and the system's text stands between the quotes with
// whatever line end it has.
std::string Framed(const std::string& message, DWORD code) {
    return "\r\n ----Tolvek wedge" + message + "\r\n     error # " + std::to_string(code) + " \"" +
           e2e::SystemTextBytes(code) + "\".\r\n";
}

// The call returns the length without the terminator, so the resize leaves just the value. It
// reads this process's PATH, which the wedge inherits and extends.
std::wstring CurrentPath() {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// --- What wedge2 receives -----------------------------------------------------------

// The typical request: a directory put in front of PATH, the DOS shell
// connection, a command.
TEST(LaunchTest, TypicalRequest) {
    WedgeFolder wedge;
    RunOptions options;
    options.workingDirectory = wedge.folder().Sub(L"work");
    const RunResult result =
        wedge.Run(L"PATH\\pC:\\\\extra\\\\bin;\\n\\e4 C:\\work runner.exe input.txt", L"", L"PATH", options);
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    // Flags 4 do not ask for the pid line, so the opening is just two spaces and a line end.
    EXPECT_EQ(result.bytes, "  \r\n");

    SpyReport report = wedge.Report();
    const std::wstring pid = std::to_wstring(result.processId);
    // After its own path wedge2 gets the wedge's pid, the flags, a 0, an empty quoted argument,
    // the directory and command as requested, and last the title in quotes. Both sides go through
    // Narrow so that a failure prints readable text.
    EXPECT_EQ(Narrow(report.commandLine),
              Narrow(L"\"" + wedge.Path(L"wedge2.exe") + L"\" " + pid +
                     L" 4 0 \"\" C:\\work runner.exe input.txt \"" + TitleFor(result.processId) + L"\""));
    EXPECT_TRUE(report.hasTitle);
    EXPECT_EQ(Narrow(report.title), Narrow(TitleFor(result.processId)));
    EXPECT_EQ(report.showWindow, static_cast<DWORD>(SW_SHOWNORMAL));
    // Together with STARTF_USECOUNTCHARS these ask for a console buffer of 80 columns and 200
    // rows.
    EXPECT_EQ(report.xCountChars, 80u);
    EXPECT_EQ(report.yCountChars, 200u);
    EXPECT_EQ(report.flags,
              static_cast<DWORD>(STARTF_USESHOWWINDOW | STARTF_USECOUNTCHARS | STARTF_USESTDHANDLES));
    EXPECT_EQ(Narrow(report.environment[L"PATH"].value_or(L"(absent)")),
              Narrow(L"C:\\extra\\bin;" + CurrentPath()));
    // The wedge hands its own working directory on; the directory in the request travels as an
    // argument.
    EXPECT_EQ(Narrow(report.currentDirectory), Narrow(options.workingDirectory));
    EXPECT_EQ(report.stdinType, static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_EQ(report.stdoutType, static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_EQ(report.stderrType, static_cast<DWORD>(FILE_TYPE_PIPE));
}

// The wedge's status does not follow wedge2's.
TEST(LaunchTest, WedgeEndsWithZeroWhateverWedge2Ends) {
    WedgeFolder wedge;
    // The spy ends with status 7, and the wedge must still end with 0 and add nothing to the
    // stream.
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe", L"exit:7");
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes, "  \r\n");
    EXPECT_EQ(wedge.Report().endCounter, 0) << "wedge2 was to end at once";
}

// One flags value of a request with what must follow from it: the flags passed on, the window
// state, and whether the wedge writes its pid line.
struct ModeCase {
    const wchar_t* flags;
    const wchar_t* flagsSeen;  // as wedge2 receives them
    DWORD show;
    bool announces;
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ConsoleShownAsTheModeAsks) {
    const ModeCase& c = GetParam();
    WedgeFolder wedge;
    const RunResult result = wedge.Run(std::wstring(L"\\e") + c.flags + L" C:\\work x.exe");
    ASSERT_TRUE(result.started) << result.startError;
    // The pid is known only after the run, so the expected opening is built here and not in the
    // table.
    const std::string opening = c.announces ? "  \r\n ----Tolvek wedge: pid for wedge is " +
                                                  std::to_string(result.processId) + ".\r\n"
                                            : "  \r\n";
    EXPECT_EQ(result.bytes, opening);
    const SpyReport report = wedge.Report();
    EXPECT_EQ(report.showWindow, c.show);
    EXPECT_EQ(Narrow(report.title), Narrow(TitleFor(result.processId)));
    // The flags are compared as wedge2 gets them, which differs from the request for 12.
    EXPECT_EQ(Narrow(report.commandLine),
              Narrow(L"\"" + wedge.Path(L"wedge2.exe") + L"\" " + std::to_wstring(result.processId) + L" " +
                     c.flagsSeen + L" 0 \"\" C:\\work x.exe \"" + TitleFor(result.processId) + L"\""));
}

// 132 is 128 + 4: it shows the console as 4 does and also announces the pid. 68 is 64 + 4 and
// hides it. 12 arrives as 4, while 8, 20 and 28 pass unchanged and hide the console. -1 has all
// bits set, so it both announces and hides.
INSTANTIATE_TEST_SUITE_P(
    Flags, ModeTest,
    ::testing::Values(ModeCase{L"4", L"4", SW_SHOWNORMAL, false},
                      ModeCase{L"68", L"68", SW_HIDE, false},  // hide flag
                      ModeCase{L"0", L"0", SW_HIDE, false}, ModeCase{L"8", L"8", SW_HIDE, false},
                      ModeCase{L"12", L"4", SW_SHOWNORMAL, false},  // retired mode
                      ModeCase{L"20", L"20", SW_HIDE, false}, ModeCase{L"28", L"28", SW_HIDE, false},
                      ModeCase{L"132", L"132", SW_SHOWNORMAL, true}, ModeCase{L"-1", L"-1", SW_HIDE, true}));

TEST(LaunchTest, EnvironmentDirectivesReachWedge2) {
    WedgeFolder wedge;
    RunOptions options;
    // Three variables start with a value, so that replacing, prepending and appending can be told
    // from plain setting.
    options.environment = {{L"WEDGE_T_PRE", L"old"}, {L"WEDGE_T_APP", L"old"}, {L"WEDGE_T_SET", L"old"}};
    // \r replaces, \p prepends and \a appends, while \d and \q stand for a double and a single
    // quote. The directives apply in order: WEDGE_T_PRE goes from old to front-old and then to
    // again-front-old.
    const RunResult result = wedge.Run(
        L"WEDGE_T_SET\\rone\\nWEDGE_T_PRE\\pfront-\\nWEDGE_T_APP\\a-back\\nWEDGE_T_NEW\\anew\\n"
        L"WEDGE_T_Q\\rx\\dy\\qz\\nWEDGE_T_WIDE\\r\u0416\u00e9\\nWEDGE_T_DIR\\rD:\\\\bin\\n"
        L"WEDGE_T_PRE\\pagain-\\n\\e4 C:\\work x.exe",
        L"",
        L"WEDGE_T_SET;WEDGE_T_PRE;WEDGE_T_APP;WEDGE_T_NEW;WEDGE_T_Q;WEDGE_T_WIDE;WEDGE_T_DIR;WEDGE_T_NONE",
        options);
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.bytes, "  \r\n");
    SpyReport report = wedge.Report();
    // WEDGE_T_NEW had no value before, so appending to it gives the appended text alone.
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"WEDGE_T_SET", L"one"},      {L"WEDGE_T_PRE", L"again-front-old"},
        {L"WEDGE_T_APP", L"old-back"}, {L"WEDGE_T_NEW", L"new"},
        {L"WEDGE_T_Q", L"x\"y'z"},     {L"WEDGE_T_WIDE", L"\u0416\u00e9"},
        {L"WEDGE_T_DIR", L"D:\\bin"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Narrow(report.environment[name].value_or(L"(absent)")), Narrow(value)) << Narrow(name);
    // This name is asked for but never set, which shows that the report tells an absent variable
    // from one with a value.
    EXPECT_FALSE(report.environment[L"WEDGE_T_NONE"].has_value());
}

// --- Order on the parent's stream --------------------------------------------------

TEST(StreamOrderTest, OpeningTextAheadOfWedge2Output) {
    WedgeFolder wedge;
    RunOptions options;
    options.input = "from the parent\n";
    // The input is written to the wedge's standard input, and the spy must be able to read it
    // there and echo it. The spy's two marks and the echo share one stream with the opening, so a
    // single comparison checks both content and order.
    const RunResult result = wedge.Run(L"\\e132 C:\\work x.exe", L"mark,stdin", L"", options);
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.bytes, "  \r\n ----Tolvek wedge: pid for wedge is " + std::to_string(result.processId) +
                                ".\r\n" + e2e::kSpyStdoutMark + e2e::kSpyStderrMark + "from the parent\n");
}

TEST(StreamOrderTest, OutputLargerThanThePipeArrivesWholeInOrder) {
    WedgeFolder wedge;
    // 3,145,745 bytes are far more than a pipe holds, so the writer has to wait for the reader
    // many times. The odd 17 keeps the size from being a multiple of the 4096-byte reads.
    const size_t size = 3 * 1024 * 1024 + 17;
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe", L"out:" + std::to_wstring(size));
    ASSERT_TRUE(result.started) << result.startError;
    // The 4 is the length of the opening, two spaces and CR LF. The size is asserted first, so
    // that a short stream is reported by its length.
    ASSERT_EQ(result.bytes.size(), 4 + size);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(result.bytes == "  \r\n" + e2e::SpyPattern(size));
}

// wedge2 closes the wedge's handle to it; the next wait fails, and the
// diagnostics come after all of wedge2's output. wedge2 runs on to its end.
TEST(StreamOrderTest, DiagnosticsOfTheWaitComeLast) {
    WedgeFolder wedge;
    // The sleep keeps wedge2 alive after the cut, so the wedge's messages cannot be explained by
    // its end.
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe", L"mark,cut,sleep:2000");
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.exitCode, 0u);
    const SpyReport report = wedge.Report();
    // Exactly one handle was closed; otherwise the messages expected below would have another
    // cause.
    EXPECT_EQ(report.cutHandles, 1);
    EXPECT_NE(report.endCounter, 0) << "wedge2 did not end by itself";
    // Both reports carry the same code, as the wait and then the closing meet the same dead
    // handle.
    EXPECT_EQ(result.bytes,
              std::string("  \r\n") + e2e::kSpyStdoutMark + e2e::kSpyStderrMark +
                  Framed(" error: wait for wedge2 failed.", ERROR_INVALID_HANDLE) +
                  Framed(" warning: could not close wedge2 process handle.", ERROR_INVALID_HANDLE));
}

// --- Failed starts ------------------------------------------------------------------

struct MissingCase {
    // The start of the test folder's name, which becomes part of the path in the message.
    const wchar_t* hint;
};

class MissingWedge2Test : public ::testing::TestWithParam<MissingCase> {};

// The message names the derived path; a unit above U+00FF in it ends the
// message right there, without its line end.
TEST_P(MissingWedge2Test, NamesTheDerivedPath) {
    // The folder must hold no wedge2.exe, or the wedge would start it and not write this message.
    WedgeFolder wedge(GetParam().hint, L"");
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe");
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.exitCode, 0u);
    const std::wstring path = wedge.Path(L"wedge2.exe");
    // WedgeBytes runs over the whole message and not just the path, so a wide unit in the path
    // also drops the text after it, just as the test expects of the wedge.
    const std::string expected =
        "  \r\n" + WedgeBytes(L" ----Tolvek wedge: wedge command \"" + path +
                              L"\" not found.\n"
                              L" ----   This executable should have been delivered with "
                              L"Tolvek.\n");
    EXPECT_EQ(result.bytes, expected);
}

// One folder is plain ASCII, one has a unit that fits in a byte, and one has a unit above U+00FF
// that cuts the message.
INSTANTIATE_TEST_SUITE_P(Folders, MissingWedge2Test,
                         ::testing::Values(MissingCase{L"wedge-missing"}, MissingCase{L"wedge-caf\u00e9"},
                                           MissingCase{L"wedge-\u0416-missing"}));

// Spells the expected bytes out instead of taking them from WedgeBytes, so a mistake shared by
// that helper and the wedge would still show.
TEST(MissingWedge2Test, Latin1AndWiderUnitsAsTheParentSeesThem) {
    {
        WedgeFolder wedge(L"wedge-caf\u00e9", L"");
        const RunResult result = wedge.Run(L"\\e4 x");
        // é must arrive as the single byte E9. The hyphen after it belongs to the folder name,
        // which goes on with the pid and a number.
        EXPECT_NE(result.bytes.find("wedge-caf\xe9-"), std::string::npos) << result.bytes;
        EXPECT_EQ(result.bytes.substr(result.bytes.size() - 2), "\r\n");
    }
    {
        WedgeFolder wedge(L"wedge-\u0416-missing", L"");
        const RunResult result = wedge.Run(L"\\e4 x");
        const std::string cut = "\\wedge-";
        // The size is checked first, since the unsigned subtraction below would wrap on a shorter
        // stream.
        ASSERT_GE(result.bytes.size(), cut.size());
        // The stream stops right before Ж, without a closing quote or a line end.
        EXPECT_EQ(result.bytes.substr(result.bytes.size() - cut.size()), cut) << result.bytes;
    }
}

TEST(LaunchFailureTest, TextFileIsNotAnExecutable) {
    WedgeFolder wedge(L"wedge-text", L"");
    // Puts plain text where wedge2.exe belongs, so the file is found but cannot be run. It is
    // opened without sharing and must be closed before the wedge starts.
    HANDLE file = CreateFileW(wedge.Path(L"wedge2.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const char text[] = "this is not a program\r\n";
    DWORD written = 0;
    // The size leaves out the terminating NUL of the literal.
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe");
    ASSERT_TRUE(result.started) << result.startError;
    // This message has no error number, so it is not built with Framed.
    EXPECT_EQ(result.bytes,
              "  \r\n" + WedgeBytes(L" ----Tolvek wedge: wedge command \"" + wedge.Path(L"wedge2.exe") +
                                    L"\" is not an executable.\n ----   Check the file permissions.\n"));
}

// --- The parent goes away -------------------------------------------------------------

// The wedge notices within a wait slice, writes its two messages into the
// dead stream and ends; wedge2 is left running.
TEST(ParentGoneTest, WedgeEndsAndLeavesWedge2Running) {
    WedgeFolder wedge;
    RunOptions options;
    // Bounds the wait for the wedge after its stream is closed, well below the 60 seconds that the
    // spy sleeps.
    options.timeoutMs = 20000;
    ULONGLONG closedAt = 0;
    bool sawReport = false;
    // Waits for the spy's report first, so wedge2 is surely running when the parent goes.
    // Returning false makes the harness close the read end, which is how the wedge loses its
    // parent; the time is taken just before that.
    options.whileRunning = [&](HANDLE, HANDLE) {
        sawReport = e2e::WaitForSpyReport(wedge.report(), 20000);
        closedAt = GetTickCount64();
        return false;
    };
    const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe", L"sleep:60000", L"", options);
    const ULONGLONG endedAfter = GetTickCount64() - closedAt;
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(sawReport);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    // A functional bound, far above one slice: the wedge did not wait for wedge2.
    EXPECT_LT(endedAfter, 10000u);
    std::printf("the wedge ended %llu ms after the parent closed its end\n", endedAfter);
    // The harness leaves this handle open when the wedge did not end in time.
    if (result.process) CloseHandle(result.process);

    const SpyReport report = wedge.Report();
    // Opened by the pid from the report, as this process did not start wedge2 itself.
    HANDLE spy = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, report.processId);
    ASSERT_NE(spy, nullptr) << "wedge2 is gone";
    // A wait of 0 ms only asks for the state: WAIT_TIMEOUT means that wedge2 still runs.
    EXPECT_EQ(WaitForSingleObject(spy, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "wedge2 was ended";
    // The spy would sleep on and keep its program file in use. It is ended and waited for here,
    // before the folder is removed at scope end.
    TerminateProcess(spy, 0);
    WaitForSingleObject(spy, 10000);
    CloseHandle(spy);
}

}  // namespace

namespace {

// The line the wedge hands to CreateProcessW may take 32,767 units with its
// terminator. Under Wine a longer one would be cut, so the wedge starts
// nothing and reports the launch with ERROR_FILENAME_EXCED_RANGE; a line
// that fits reaches wedge2 whole.
TEST(LaunchLimitTest, TooLongStartsNothingAndFittingArrivesWhole) {
    // The pid appears twice; its digit count is guessed, and the margins of
    // 12 units hold for any pid of 1 to 9 digits.
    constexpr size_t kGuessedPidDigits = 5;
    // One length falls 12 units below the limit and one 12 above. A pid of 9 digits adds 2 * 4 = 8
    // units to the guess, so the shorter line still fits by 4; a pid of 1 digit takes 8 away, so
    // the longer one is still over by 4.
    for (const int over : {-12, 12}) {
        WedgeFolder wedge(L"wedge-limit");
        const std::wstring path = wedge.Path(L"wedge2.exe");
        const std::wstring pid(kGuessedPidDigits, L'9');
        // The length of the line without the filler argument. TitleFor(0) contributes a pid of one
        // digit, so 1 is taken off and the guessed 5 are added.
        const size_t fixed =
            (L"\"" + path + L"\" " + pid + L" 4 0 \"\" C:\\work x.exe " + L" \"" + TitleFor(0) + L"\"")
                .size() -
            1 + kGuessedPidDigits;
        // Fills the line up to 32,766 units, which with the terminator make 32,767, and then
        // shifts it by the margin. The sum is done in int because the margin may be negative.
        const std::wstring argument(static_cast<size_t>(static_cast<int>(32766 - fixed) + over), L'a');
        const RunResult result = wedge.Run(L"\\e4 C:\\work x.exe " + argument);
        ASSERT_TRUE(result.started) << result.startError;
        ASSERT_TRUE(result.exited);
        // Built with the real pid and without the title: the error report quotes the line in this
        // form, while wedge2 receives it with the title added.
        const std::wstring line = L"\"" + path + L"\" " + std::to_wstring(result.processId) +
                                  L" 4 0 \"\" C:\\work x.exe " + argument;
        // Read with ReadReport and not Report, because in the longer case a missing report is the
        // right outcome and must not count as a failure.
        SpyReport report;
        if (over < 0) {
            ASSERT_TRUE(wedge.ReadReport(&report)) << result.bytes.substr(0, 300);
            EXPECT_EQ(report.commandLine, line + L" \"" + TitleFor(result.processId) + L"\"");
            EXPECT_EQ(result.bytes, "  \r\n");
            continue;
        }
        EXPECT_FALSE(wedge.ReadReport(&report)) << "wedge2 started with a line past the limit";
        // 206 is the number of ERROR_FILENAME_EXCED_RANGE. The whole long line is expected in the
        // message, uncut.
        EXPECT_EQ(result.bytes, "  \r\n" + Framed(" error: could not run (" + Narrow(line) + ").", 206));
    }
}

}  // namespace
