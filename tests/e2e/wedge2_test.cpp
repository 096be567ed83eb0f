// wedge2 started directly with command lines of the wedge's shape: what the
// program receives, what reaches the parent's stream, the exit status, the
// not-found message, and the job that ends the program's whole tree.
#include <gtest/gtest.h>

#include <string>

#include "echo_report.h"
#include "harness.h"

namespace {

using e2e::EchoEscape;
using e2e::EchoReport;
using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunProgram;
using e2e::RunResult;

// The quotes are part of the text, so the title is one argument despite its spaces. Its number is
// the 812 that the command lines below give as their first field.
constexpr wchar_t kTitle[] = L"\"Tolvek: Console - closing this window will kill your program. (812)\"";

std::wstring Wedge2() {
    return e2e::Join(e2e::DistDir(), L"wedge2.exe");
}

// wedge2's stdout is its stderr pipe, as the wedge hands it over.
RunResult RunWedge2(const std::wstring& tail, RunOptions options = {}) {
    // Set here whatever the caller asked for, so result.bytes holds both streams in the order they
    // were written and a comparison of it covers both.
    options.output = RunOptions::Output::SameAsError;
    return RunProgram(Wedge2(), tail, options);
}

// A working directory that holds a copy of the echo child.
class EchoFolder {
public:
    // The space and the é in the name make the path one that must be quoted on a command line and
    // carried beyond ASCII.
    EchoFolder() : folder_(L"wedge2 e2e \u00e9") {
        // The tests name the command echo_child, mostly without its extension, so wedge2 has to
        // add .exe to find this copy.
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    }
    const std::wstring& path() const {
        return folder_.path();
    }
    std::wstring Echo() const {
        return e2e::Join(folder_.path(), L"echo_child.exe");
    }

private:
    e2e::TempFolder folder_;
};

struct Shape {
    const char* name;
    const wchar_t* fields;  // pid, flags, classpath additions, message
    // Whether kTitle follows the command. Where it does, wedge2 must cut it off before the program
    // sees its arguments.
    bool title;
};

class Wedge2ShapeTest : public ::testing::TestWithParam<Shape> {};

// The arguments pass on as raw text, so the child's own splitting of them is
// the one that counts; the output reaches the stream and nothing else does.
TEST_P(Wedge2ShapeTest, RunsTheCommandInItsDirectory) {
    EchoFolder folder;
    // The two leading spaces must survive too. By the usual Windows splitting \" inside quotes
    // gives a quote, the doubled backslash before a closing quote gives one backslash and ends the
    // argument, backslashes elsewhere stay as they are, and the last "" is an empty argument.
    const std::wstring arguments =
        L"  plain \"two words\" \"say \\\"hi\\\"\" C:\\back\\slash\\ \"C:\\dir with space\\\\\" "
        L"\u00e9\u0416\u20ac\U0001F600 \"\"";
    // No space is put between echo_child and the arguments, as that text brings its own two.
    std::wstring tail =
        std::wstring(GetParam().fields) + L" \"" + folder.path() + L"\" echo_child" + arguments;
    if (GetParam().title) tail += std::wstring(L" ") + kTitle;
    RunOptions options;
    // Two lines go in, but the child reports one: the check below expects the first, without its
    // line end.
    options.input = "typed line\r\nsecond line\r\n";
    auto result = RunWedge2(tail, options);
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u) << result.bytes;

    const EchoReport report = e2e::ReadEchoReport(result.bytes);
    ASSERT_TRUE(report.complete) << result.bytes;
    // The program's name becomes its quoted full path, with the .exe that was not typed; all after
    // it is the raw text, without the title.
    EXPECT_EQ(Narrow(report.commandLine), Narrow(L"\"" + folder.Echo() + L"\"" + arguments));
    const std::vector<std::wstring> expected = {L"plain",
                                                L"two words",
                                                L"say \"hi\"",
                                                L"C:\\back\\slash\\",
                                                L"C:\\dir with space\\",
                                                L"\u00e9\u0416\u20ac\U0001F600",
                                                L""};
    // Stops the test on a wrong count, since the loop indexes both lists by the expected size.
    ASSERT_EQ(report.arguments.size(), expected.size()) << result.bytes;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Narrow(report.arguments[i]), Narrow(expected[i]));
    EXPECT_EQ(Narrow(report.currentDirectory), Narrow(folder.path()));
    EXPECT_EQ(Narrow(report.inputLine.value_or(L"(none)")), "typed line");
    // Every byte on the stream is the child's.
    EXPECT_EQ(result.bytes.rfind("echo: pid=", 0), 0u) << result.bytes;
    EXPECT_TRUE(result.bytes.ends_with("echo: end\r\n")) << result.bytes;
}

// -50177 is the complement of 50176, which is 0xC400 = 0x8000 + 0x4000 + 0x0400, so exactly those
// three bits are clear. The last two cases end the message in a doubled and in a single backslash
// before its closing quote; the command after it must be found in both.
INSTANTIATE_TEST_SUITE_P(
    Modes, Wedge2ShapeTest,
    ::testing::Values(Shape{"DosShell", L"812 4 0 \"\"", true}, Shape{"Cygwin", L"812 16 0 \"\"", false},
                      // Every bit but the pseudo console's (0x4000), which puts a terminal's
                      // view on the stream (pseudo_console_test.cpp), the one that ends the
                      // run with the wedge (0x400), as 812 names none, and the channel pipe's
                      // (0x8000), which no variable names here.
                      Shape{"EveryBitButThePseudoConsoleTheWedgesEndAndThePipe",
                            L"812 -50177 3 \"not found\"", true},
                      Shape{"MessageEndsInBackslash", L"812 4 2 \"C:\\tools\\\\\"", true},
                      Shape{"MessageEndsInSingleBackslash", L"812 4 0 \"C:\\tools\\\"", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Wedge2Test, EndsWithTheProgramsExitStatus) {
    EchoFolder folder;
    for (const wchar_t* code : {L"7", L"-1073741819"}) {
        RunOptions options;
        options.environment = {{e2e::kEchoActions, std::wstring(L"exit:") + code}};
        auto result = RunWedge2(L"812 4 0 \"\" \"" + folder.path() + L"\" echo_child " + kTitle, options);
        ASSERT_TRUE(result.exited);
        // A status is unsigned: -1073741819 becomes 3221225477, or 0xC0000005, and must come back
        // with all its 32 bits.
        EXPECT_EQ(result.exitCode, static_cast<DWORD>(std::stol(code)));
        EXPECT_TRUE(e2e::ReadEchoReport(result.bytes).complete) << result.bytes;
    }
}

// The program gets wedge2's environment unchanged, and is found on PATH when
// its directory does not hold it.
TEST(Wedge2Test, FindsTheProgramOnPathAndPassesTheEnvironment) {
    // Nothing is copied into this folder, so the search there fails and PATH has to give the
    // program.
    e2e::TempFolder elsewhere(L"wedge2-path");
    RunOptions options;
    options.environment = {{L"PATH", e2e::E2eDir() + L";C:\\windows\\system32"},
                           {e2e::kEchoVariables, L"WEDGE2_E2E_VALUE;WEDGE2_E2E_MISSING"},
                           {L"WEDGE2_E2E_VALUE", L"a \"quoted\" \\ value \u00e9"}};
    auto result = RunWedge2(L"812 4 0 \"\" \"" + elsewhere.path() + L"\" echo_child.exe " + kTitle, options);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u) << result.bytes;
    const EchoReport report = e2e::ReadEchoReport(result.bytes);
    ASSERT_TRUE(report.complete) << result.bytes;
    EXPECT_EQ(Narrow(report.commandLine), Narrow(L"\"" + e2e::EchoProgram() + L"\""));
    EXPECT_EQ(Narrow(report.currentDirectory), Narrow(elsewhere.path()));
    EXPECT_EQ(Narrow(report.environment.at(L"WEDGE2_E2E_VALUE").value_or(L"(unset)")),
              Narrow(L"a \"quoted\" \\ value \u00e9"));
    // The variable was asked for but not set, so the report must hold its name without a value.
    EXPECT_FALSE(report.environment.at(L"WEDGE2_E2E_MISSING").has_value());
}

struct Refusal {
    const char* name;
    std::wstring command;  // after the fields, before the title
    const wchar_t* message;
    const char* bytes;  // the whole stream, or its start when `prefix`
    bool prefix;
};

class Wedge2StartFailureTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(Wedge2StartFailureTest, WritesTheMessageAndFails) {
    e2e::TempFolder folder(L"wedge2-missing");
    std::wstring command = GetParam().command;
    // The parameters are built before the test has its folder, so DIR stands for the path until
    // here. The search minds case: in "DIR\no such dir" just the first word is replaced.
    const size_t at = command.find(L"DIR");
    if (at != std::wstring::npos) command.replace(at, 3, folder.path());
    auto result = RunWedge2(std::wstring(L"812 4 0 ") + GetParam().message + L" " + command + L" " + kTitle);
    ASSERT_TRUE(result.exited);
    // 127 is the status shells give for a command that was not found; a bad working directory and
    // an absent command must end with it too.
    EXPECT_EQ(result.exitCode, 127u);
    if (GetParam().prefix)
        EXPECT_EQ(result.bytes.substr(0, strlen(GetParam().bytes)), GetParam().bytes) << result.bytes;
    else
        EXPECT_EQ(result.bytes, GetParam().bytes);
}

// An empty message asks for wedge2's own text, which goes on with paths or reasons that vary,
// hence the prefix. A given message replaces it, even for a bad directory, is unquoted, written as
// UTF-8 and ended with a line break: U+00E9 U+0416 becomes C3 A9 D0 96 0D 0A.
INSTANTIATE_TEST_SUITE_P(
    Commands, Wedge2StartFailureTest,
    ::testing::Values(
        Refusal{"GivenMessage", L"\"DIR\" nosuch", L"\"Cannot find \\\"nosuch\\\" in C:\\tools\\\\\"",
                "Cannot find \"nosuch\" in C:\\tools\\\r\n", false},
        Refusal{"NonAsciiMessage", L"\"DIR\" nosuch", L"\"\u00e9\u0416\"", "\xc3\xa9\xd0\x96\r\n", false},
        Refusal{"OwnTextNamesTheProgram", L"\"DIR\" nosuch", L"\"\"",
                "wedge2: could not start \"nosuch.exe\" in \"", true},
        Refusal{"MissingDirectory", L"\"DIR\\no such dir\" echo_child", L"\"\"",
                "wedge2: the working directory \"", true},
        Refusal{"MissingDirectoryWithMessage", L"\"DIR\\no such dir\" echo_child", L"\"gone\"", "gone\r\n",
                false},
        Refusal{"NoProgram", L"\"DIR\"", L"\"\"", "wedge2: the command \"", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Wedge2Test, OwnTextCarriesTheSystemsReason) {
    e2e::TempFolder folder(L"wedge2-missing");
    auto result = RunWedge2(L"812 4 0 \"\" \"" + folder.path() + L"\" nosuch " + kTitle);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 127u);
    wchar_t* text = nullptr;
    // Asks Windows for the text of error 2, so the expectation holds in any display language. With
    // ALLOCATE_BUFFER the call stores a pointer to its own buffer, hence the cast, and LocalFree
    // must release it.
    FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::wstring reason = text ? text : L"";
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, while wedge2 goes on in the same line
    // with the error number.
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L'.' ||
                               reason.back() == L' '))
        reason.pop_back();
    EXPECT_EQ(result.bytes, Narrow(L"wedge2: could not start \"nosuch.exe\" in \"" + folder.path() + L"\": " +
                                   reason + L" (error 2); looked for in \"" + folder.path() +
                                   L"\" and on PATH only, not in the parent's folder or in wedge2's.\r\n"));
}

TEST(Wedge2Test, RefusesAMalformedCommandLine) {
    // In turn: nothing at all, the first field alone, a third field that is no number, and a
    // message whose quote never closes. Status 2 keeps these apart from the 127 of a failed start.
    for (const wchar_t* tail : {L"", L"812", L"812 4 x \"\" C:\\ x.exe", L"812 4 0 \"open C:\\ x.exe"}) {
        auto result = RunWedge2(tail);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.bytes.rfind("wedge2: bad command line: ", 0), 0u) << result.bytes;
    }
}

// Ending wedge2, as closing its console does, ends the program and what the
// program started.
TEST(Wedge2Test, EndingWedge2EndsTheProgramsTree) {
    EchoFolder folder;
    RunOptions options;
    // The sleep of 30 s is longer than both waits of 10 s below together, so an end seen by them
    // is not the sleep running out.
    options.environment = {{e2e::kEchoActions, L"spawn,sleep:30000"}};
    EchoReport report;
    options.whileRunning = [&](HANDLE wedge2, HANDLE errorRead) {
        std::string bytes;
        char buffer[512];
        DWORD got = 0;
        // A read may stop in the middle of a line, so the loop goes on until the grandchild's line
        // has its line break; before that its id could be cut short.
        while (bytes.find("echo: grandchild=") == std::string::npos ||
               bytes.find("\r\n", bytes.find("echo: grandchild=")) == std::string::npos) {
            // The stream ended early: the ids then stay 0 and the assertions after the run fail,
            // instead of the loop spinning.
            if (!ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            bytes.append(buffer, got);
        }
        report = e2e::ReadEchoReport(bytes);
        // wedge2 gets no chance to run any code of its own, so the end of its tree has to come
        // from the system.
        TerminateProcess(wedge2, 1);
        return true;
    };
    auto result = RunWedge2(L"812 4 0 \"\" \"" + folder.path() + L"\" echo_child " + kTitle, options);
    ASSERT_NE(report.processId, 0u);
    ASSERT_NE(report.grandchildId, 0u);
    EXPECT_TRUE(e2e::Ends(report.processId, 10000)) << "the program outlived wedge2";
    EXPECT_TRUE(e2e::Ends(report.grandchildId, 10000)) << "the program's child outlived wedge2";
}

}  // namespace
