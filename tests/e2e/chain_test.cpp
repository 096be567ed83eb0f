// The whole chain as a user runs it: wedge-run -> wedge -> wedge2 -> program.
// What the program receives (arguments, directory, variables, input), what
// reaches wedge-run's standard output, the not-found message, the cygwin
// wedge, and wedge-run's own refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "protocol/request_encoder.h"

namespace {

using e2e::EchoReport;
using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;

// The wedge writes two spaces and a line end before it starts wedge2.
constexpr char kOpening[] = "  \r\n";

// Quotes with the encoder's own function, so the tests and the chain share one set of rules. The
// casts work because wchar_t has 16 bits on Windows. Both conversions go through c_str(), so an
// argument that holds a NUL would end there.
std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

// wedge-run with `arguments`, its standard output captured apart from its
// standard error.
RunResult RunChain(const std::vector<std::wstring>& arguments, RunOptions options = {},
                   const std::wstring& wedgeRun = e2e::Join(e2e::DistDir(), L"wedge-run.exe")) {
    // The quoted arguments are joined by single spaces into one command line. The options come by
    // value, so setting the output here overrides the caller's choice without touching the
    // caller's object. In the result, `output` is then standard output and `bytes` is standard
    // error.
    std::wstring tail;
    for (const std::wstring& argument : arguments) tail += (tail.empty() ? L"" : L" ") + Quoted(argument);
    options.output = RunOptions::Output::Captured;
    return e2e::RunProgram(wedgeRun, tail, options);
}

// A temporary folder with the echo program in it as echo_child.exe, which the tests start by its
// name without the extension. The folder's own name holds spaces and a Cyrillic letter, so each
// test that passes it as the directory also tries such a path.
class EchoFolder {
public:
    EchoFolder() : folder_(L"chain e2e \u0416") {
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    }
    const std::wstring& path() const {
        return folder_.path();
    }

private:
    e2e::TempFolder folder_;
};

// The program's report, after checking that the stream holds the wedge's
// opening, then the program's bytes and nothing else.
EchoReport ProgramReport(const RunResult& result) {
    // These are EXPECT checks because the function returns a value: the ASSERT macros return
    // without one and compile only in void functions.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes, "") << "wedge-run wrote to its standard error";
    // rfind with position 0 can match at the very start only, so this asks whether the output
    // begins with the text. Anything in front of the opening, or between it and the report, gives
    // npos and fails.
    EXPECT_EQ(result.output.rfind(std::string(kOpening) + "echo: pid=", 0), 0u) << result.output;
    EXPECT_TRUE(result.output.ends_with("echo: end\r\n")) << result.output;
    const EchoReport report = e2e::ReadEchoReport(result.output);
    EXPECT_TRUE(report.complete) << result.output;
    return report;
}

void ExpectArguments(const EchoReport& report, const std::vector<std::wstring>& expected) {
    // The sizes must agree before the loop indexes both lists. A failure here leaves this helper
    // but not the test that called it.
    ASSERT_EQ(report.arguments.size(), expected.size()) << Narrow(report.commandLine);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Narrow(report.arguments[i]), Narrow(expected[i])) << Narrow(report.commandLine);
}

TEST(ChainTest, ArgumentsDirectoryAndInputArriveExactly) {
    EchoFolder folder;
    // The cases that quoting gets wrong most easily: an empty argument, quotes alone and inside,
    // backslashes at the end with and without spaces, and backslashes right before a quote. The
    // last two look like options of wedge-run; coming after the program, they have to arrive as
    // plain arguments.
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"two words",
        L"",
        L"say \"hi\"",
        L"\"",
        L"C:\\back\\slash\\",
        L"C:\\dir with space\\",
        L"a\\\\\"b",
        L"tab\there",
        L"100% %PATH% ^&|<>",
        L"'single' `tick`",
        L"\\e4 \\n \\r",
        L"gr\u00fc\u00dfe \u043f\u0440\u0438\u0432\u0435\u0442 \u20ac",
        L"\U0001F600",
        L"--set",
        L"--"};
    std::vector<std::wstring> command = {L"--", folder.path(), L"echo_child"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunOptions options;
    // Two lines go in and the report holds one, so the second shows that input left unread does
    // not disturb the run.
    options.input = "typed into wedge-run\r\nnot read\r\n";
    const EchoReport report = ProgramReport(RunChain(command, options));
    ExpectArguments(report, arguments);
    EXPECT_EQ(Narrow(report.currentDirectory), Narrow(folder.path()));
    EXPECT_EQ(Narrow(report.inputLine.value_or(L"(none)")), "typed into wedge-run");
}

// Random arguments over the units that quoting has to get right, checked by
// the program's own CommandLineToArgvW.
TEST(ChainTest, RandomArgumentsArriveExactly) {
    EchoFolder folder;
    const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\', L'\'', L'%', L'^', L'\u00e9', L'\u0416'};
    // The fixed seed gives the same arguments on each run, so a failure can be repeated. A round
    // has one to four arguments of zero to six units, which makes empty ones part of the mix.
    std::mt19937 random(99);
    for (int round = 0; round < 8; ++round) {
        std::vector<std::wstring> arguments(1 + random() % 4);
        for (auto& argument : arguments)
            for (size_t n = random() % 7; n > 0; --n)
                argument.push_back(alphabet[random() % std::size(alphabet)]);
        std::vector<std::wstring> command = {L"--", folder.path(), L"echo_child"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ExpectArguments(ProgramReport(RunChain(command)), arguments);
    }
}

TEST(ChainTest, DirectivesReachTheProgram) {
    EchoFolder folder;
    const std::wstring awkward = L"\"quoted\" 'single' \\back\\ \\e \\n 100% \u00e9\u20ac";
    RunOptions options;
    options.environment = {{L"WEDGE_E2E_LIST", L"base"}};
    // ECHO_VARIABLES lists the variables to report. WEDGE_E2E_LIST starts as "base" from the
    // environment, becomes "front;base" by the prepend and "front;base;back" by the append; the
    // semicolons are part of the values given. WEDGE_E2E_NEW has no earlier value, so appending to
    // it yields "only".
    const EchoReport report = ProgramReport(RunChain(
        {L"--set", L"ECHO_VARIABLES=WEDGE_E2E_SET;WEDGE_E2E_LIST;WEDGE_E2E_NEW", L"--set",
         L"WEDGE_E2E_SET=" + awkward, L"--prepend", L"WEDGE_E2E_LIST=front;", L"--append",
         L"WEDGE_E2E_LIST=;back", L"--append", L"WEDGE_E2E_NEW=only", L"--", folder.path(), L"echo_child"},
        options));
    // A variable that the report does not mention and one it reports without a value both read as
    // "(unset)", so a failed comparison shows a text instead of dereferencing nothing.
    auto value = [&](const wchar_t* name) {
        auto found = report.environment.find(name);
        return found == report.environment.end() || !found->second ? std::string("(unset)")
                                                                   : Narrow(*found->second);
    };
    EXPECT_EQ(value(L"WEDGE_E2E_SET"), Narrow(awkward));
    EXPECT_EQ(value(L"WEDGE_E2E_LIST"), "front;base;back");
    EXPECT_EQ(value(L"WEDGE_E2E_NEW"), "only");
}

TEST(ChainTest, OutputPassesByteForByte) {
    EchoFolder folder;
    const RunResult result =
        RunChain({L"--set", L"ECHO_ACTIONS=out:300000", L"--", folder.path(), L"echo_child"}, {});
    ProgramReport(result);
    // The pattern has to stand directly before the closing line, so a byte lost or changed
    // anywhere in it makes the search fail.
    EXPECT_NE(result.output.find(e2e::EchoPattern(300000) + "\r\necho: end\r\n"), std::string::npos);
}

TEST(ChainTest, MissingProgramPrintsTheNotFoundMessage) {
    EchoFolder folder;
    const std::wstring message = L"Cannot find \"nosuch\" in C:\\tools\\ (\u00e9)";
    const RunResult result =
        RunChain({L"--not-found-message", message, L"--", folder.path(), L"nosuch", L"arg"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 127u);
    // The whole output is compared: the opening, the message with its quotes, backslashes and
    // accented letter intact, and one line end. The argument after the missing program leaves no
    // trace.
    EXPECT_EQ(result.output, kOpening + Narrow(message) + "\r\n");
}

// wedge-run ends with the program's whole 32-bit status, read by this
// Windows parent (a Unix shell would keep 8 bits).
TEST(ChainTest, EndsWithTheProgramsStatus) {
    EchoFolder folder;
    // The larger values show that no step narrows the status: cut to 8 bits, 1000000 would come
    // out as 64 and 0xC0000005 as 5. The last one also has its top bit set, so it is negative
    // wherever it passes through a signed int. It reaches the echo program in decimal, as
    // 3221225477.
    for (DWORD status : {0u, 3u, 255u, 1000000u, 0xC0000005u}) {
        const RunResult result =
            RunChain({L"--hide", L"--set", L"ECHO_ACTIONS=exit:" + std::to_wstring(status), L"--",
                      folder.path(), L"echo_child"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, status) << result.output;
        EXPECT_TRUE(e2e::ReadEchoReport(result.output).complete) << result.output;
    }
}

// The channel is the parent's and wedge2's: the program neither sees its
// variable nor can reach its handle.
TEST(ChainTest, TheProgramSeesNothingOfTheStatusChannel) {
    EchoFolder folder;
    // The second variable is the control: it shows that the report does carry a variable that is
    // set, so the missing value of the first means something. at() throws when a name is absent
    // from the report, so the first has to be reported as unset, not just left out.
    const EchoReport report =
        ProgramReport(RunChain({L"--set", L"ECHO_VARIABLES=WEDGE_STATUS_HANDLE;WEDGE_E2E_SET", L"--set",
                                L"WEDGE_E2E_SET=x", L"--", folder.path(), L"echo_child"}));
    EXPECT_FALSE(report.environment.at(L"WEDGE_STATUS_HANDLE").has_value());
    EXPECT_EQ(Narrow(report.environment.at(L"WEDGE_E2E_SET").value_or(L"(unset)")), "x");
}

// Every name the program sees: this parent's (which wedge-run inherits) and
// the directives', nothing more.
TEST(ChainTest, TheProgramsVariablesAreTheParentsPlusTheDirectives) {
    EchoFolder folder;
    const RunResult result =
        RunChain({L"--set", L"ECHO_ACTIONS=names", L"--set", L"WEDGE_E2E_ADDED=1", L"--append",
                  L"PATH=;" + folder.path(), L"--", folder.path(), L"echo_child"});
    ProgramReport(result);
    // The names of this process plus the two that the directives create. PATH is not added, since
    // appending to it changes a variable that is already among the inherited ones.
    std::vector<std::wstring> expected = e2e::EnvironmentNames();
    expected.push_back(L"ECHO_ACTIONS");
    expected.push_back(L"WEDGE_E2E_ADDED");
    const std::string names = e2e::EchoNames(expected);
    const std::optional<std::string> reported = e2e::ReadEchoReport(result.output).names;
    ASSERT_TRUE(reported) << result.output;
    EXPECT_EQ(*reported, names);
}

// One start that fails and the status it must give: 127 when the program or its directory is not
// found, 126 when the program is there but cannot be started.
struct StartFailure {
    const char* name;
    const wchar_t* directory;  // below the echo folder; empty: the folder
    const wchar_t* program;
    DWORD exitCode;
};

class StartFailureStatusTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailureStatusTest, EndsWithItsStatus) {
    EchoFolder folder;
    // A text file with the name of a program: there, but not startable.
    HANDLE file = CreateFileW(e2e::Join(folder.path(), L"text.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // 13 is the length of the text without its terminator.
    WriteFile(file, "not a program", 13, &written, nullptr);
    // The file was opened without sharing, so while this handle is open the chain could not open
    // it, and the test would meet a sharing violation instead of a bad program.
    CloseHandle(file);
    const std::wstring directory =
        *GetParam().directory == L'\0' ? folder.path() : e2e::Join(folder.path(), GetParam().directory);
    const RunResult result = RunChain({L"--hide", L"--", directory, GetParam().program});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
}

// text.exe serves twice, as a program that cannot start and as a directory that is none. The name
// of a case becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Programs, StartFailureStatusTest,
                         ::testing::Values(StartFailure{"NotFound", L"", L"nosuch", 127},
                                           StartFailure{"NotAProgram", L"", L"text", 126},
                                           StartFailure{"DirectoryMissing", L"gone", L"echo_child", 127},
                                           StartFailure{"DirectoryIsAFile", L"text.exe", L"echo_child", 127}),
                         [](const auto& param) { return std::string(param.param.name); });

// A wedge2 that cannot be started leaves no status: the chain failed first.
TEST(ChainTest, MissingWedge2EndsWith125) {
    e2e::TempFolder folder(L"chain-no-wedge2");
    // The wedge is copied alone into an empty folder, so there is no wedge2 beside it to start.
    const std::wstring wedge = folder.Copy(e2e::Join(e2e::DistDir(), L"wedge.exe"), L"wedge.exe");
    const RunResult result = RunChain({L"--wedge", wedge, L"--", folder.path(), L"x"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 125u);
    // The message is looked for in the output, not in wedge-run's standard error: the wedge itself
    // reports this failure, on the stream it shares with the program.
    EXPECT_NE(result.output.find(" not found."), std::string::npos) << result.output;
}

// With --pause wedge2 waits for a key in its console. Where that console
// takes no input (headless Wine reads CONIN$ as an invalid handle) nobody
// could press one: the run ends as without it, status included.
TEST(ChainTest, PauseWithoutConsoleInputStillEnds) {
    EchoFolder folder;
    // Status 4 can come from the program alone; 0 or 125 could also mean that something else ended
    // the run.
    const RunResult result =
        RunChain({L"--pause", L"--set", L"ECHO_ACTIONS=exit:4", L"--", folder.path(), L"echo_child"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 4u);
    EXPECT_TRUE(e2e::ReadEchoReport(result.output).complete) << result.output;
}

// Arguments from 32,300 units to past the limit: each run either gives the
// program its argument exactly or is refused up front; none is cut.
TEST(ChainTest, LongArgumentsArriveWholeOrAreRefused) {
    EchoFolder folder;
    bool refused = false, passed = false;
    // Eleven lengths in steps of 50, around the 32,767 characters that Windows allows for a
    // command line. The final 32,800 is past that limit even without the program's name and the
    // quoting.
    for (size_t length = 32300; length <= 32800; length += 50) {
        const std::wstring argument(length, L'a');
        const RunResult result = RunChain({L"--hide", L"--", folder.path(), L"echo_child", argument});
        ASSERT_TRUE(result.exited);
        if (result.exitCode == 125) {
            refused = true;
            EXPECT_EQ(result.bytes.rfind("wedge-run: the request is ", 0), 0u) << result.bytes;
            // Not even the wedge's opening appears, so the refusal came before the wedge wrote
            // anything.
            EXPECT_EQ(result.output, "");
            continue;
        }
        EXPECT_FALSE(refused) << "a longer argument passed after a shorter one was refused";
        const EchoReport report = e2e::ReadEchoReport(result.output);
        ASSERT_EQ(report.arguments.size(), 1u) << length;
        EXPECT_EQ(report.arguments[0].size(), length);
        EXPECT_EQ(report.arguments[0], argument);
        passed = true;
    }
    // Both outcomes must have occurred; otherwise the range no longer spans the limit and the loop
    // has tested one side only.
    EXPECT_TRUE(passed);
    EXPECT_TRUE(refused);
}

TEST(ChainTest, AnnounceShowsTheWedgesPid) {
    EchoFolder folder;
    const RunResult result = RunChain({L"--announce", L"--hide", L"--", folder.path(), L"echo_child"});
    // The comparison stops before the number, which differs from run to run.
    EXPECT_EQ(result.output.rfind(std::string(kOpening) + " ----Tolvek wedge: pid for wedge is ", 0), 0u)
        << result.output;
    EXPECT_TRUE(e2e::ReadEchoReport(result.output).complete) << result.output;
}

// A folder of shipped programs without wedge2.exe: only the cygwin-mode
// name can run.
struct CygwinNames {
    // The names that the copies of wedge.exe and wedge2.exe get in the test's folder.
    const char* name;
    const wchar_t* wedge;
    const wchar_t* wedge2;
};

class CygwinChainTest : public ::testing::TestWithParam<CygwinNames> {};

TEST_P(CygwinChainTest, RunsTheCygwinProgramThroughItsWedge2) {
    // Cuts the last component off the e2e folder's path to reach its parent: C:\\t\\e2e gives
    // C:\\t, under which pe-fixtures is looked for.
    const std::wstring fixtures = e2e::E2eDir().substr(0, e2e::E2eDir().find_last_of(L'\\'));
    const std::wstring cygwin = e2e::Join(fixtures, L"pe-fixtures\\x86_64\\cygwin");
    // The skip also returns from the test, so a machine without the fixture reports it as skipped,
    // not failed.
    if (GetFileAttributesW(e2e::Join(cygwin, L"cygwin_target.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no cygwin fixture";
    e2e::TempFolder folder(L"chain-cygwin");
    const std::wstring wedgeRun = folder.Copy(e2e::Join(e2e::DistDir(), L"wedge-run.exe"), L"wedge-run.exe");
    const std::wstring wedge = folder.Copy(e2e::Join(e2e::DistDir(), L"wedge.exe"), GetParam().wedge);
    folder.Copy(e2e::Join(e2e::DistDir(), L"wedge2.exe"), GetParam().wedge2);

    const RunResult result = RunChain({L"--wedge", wedge, L"--cygwin", L"--prepend", L"PATH=" + cygwin + L";",
                                       L"--", cygwin, L"cygwin_target"},
                                      {}, wedgeRun);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    // The program's line ends in a bare LF while the opening ends in CR LF: the bytes pass through
    // without any conversion of line ends.
    EXPECT_EQ(result.output, std::string(kOpening) + "CYGWIN target: runtime value 7\n");

    // The DOS shell connection asks for the wedge2.exe that is not there.
    const RunResult dos = RunChain({L"--wedge", wedge, L"--", cygwin, L"cygwin_target"}, {}, wedgeRun);
    // The same folder and program fail once --cygwin is left out, which shows that the first run
    // did depend on the other name.
    EXPECT_NE(dos.output.find(" not found."), std::string::npos) << dos.output;
}

INSTANTIATE_TEST_SUITE_P(Names, CygwinChainTest,
                         ::testing::Values(CygwinNames{"Wedgec", L"wedge.exe", L"wedgec.exe"},
                                           CygwinNames{"Grevodak", L"plomtarix.exe", L"grevodak.exe"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A case for the test below, separate from the type of the same name in wedge_run/refusal.h.
struct Refusal {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    const char* error;  // the start of wedge-run's standard error
};

class WedgeRunRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(WedgeRunRefusalTest, ExplainsAndFails) {
    const RunResult result = RunChain(GetParam().arguments);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.bytes.rfind(GetParam().error, 0), 0u) << result.bytes;
    // Refusals go to standard error alone, so a caller that captures standard output does not
    // mistake one for the program's bytes.
    EXPECT_EQ(result.output, "");
}

// The first case spells out the whole text, with the hint and both line ends. The other two give
// just the beginning, which is enough because the test compares the start of standard error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WedgeRunRefusalTest,
    ::testing::Values(Refusal{"UnknownOption",
                              {L"--bogus", L"C:\\", L"x"},
                              125,
                              "wedge-run: unknown option \"--bogus\".\r\nTry \"wedge-run --help\".\r\n"},
                      Refusal{"NoProgram", {L"--", L"C:\\"}, 125, "wedge-run: the program is missing"},
                      Refusal{"MissingWedge",
                              {L"--wedge", L"C:\\no such folder\\wedge.exe", L"--", L"C:\\", L"x"},
                              125,
                              "wedge-run: cannot find the wedge \"C:\\no such folder\\wedge.exe\": "}),
    [](const auto& param) { return std::string(param.param.name); });

// Help that was asked for is a success, so it ends with 0 and goes to standard output, where the
// refusals leave nothing. Only the usage line is compared, which lets the list of options grow.
TEST(WedgeRunTest, HelpGoesToStandardOutput) {
    const RunResult result = RunChain({L"--help"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output.rfind("Usage: wedge-run [options] [--] DIRECTORY PROGRAM [ARGUMENT...]\r\n", 0),
              0u)
        << result.output;
}

}  // namespace
