// The example parents end to end: examples/parent.c over the library and the
// guide's parent by hand in C over the Win32 API alone (its code block, built
// as it stands), with the same options. Each starts the real wedge of dist/,
// and what it writes to its standard output must be the wedge's opening and
// then the program's bytes, or wedge2's not-found message, exactly; its exit
// status is the program's. Neither lets a chain's own variable of its
// environment or of the user's options reach the chain.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "protocol/request_encoder.h"

namespace {

using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;

constexpr char kOpening[] = "  \r\n";
constexpr DWORD kChainFailed = 125;

std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

// A parent of e2e/ with `options` before the wedge's path and `command`
// (directory, program, arguments) after it.
RunResult RunParent(const wchar_t* parent, const std::vector<std::wstring>& options,
                    const std::vector<std::wstring>& command, RunOptions run = {}) {
    std::vector<std::wstring> arguments = options;
    arguments.push_back(e2e::Join(e2e::DistDir(), L"wedge.exe"));
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::wstring tail;
    for (const std::wstring& argument : arguments) tail += (tail.empty() ? L"" : L" ") + Quoted(argument);
    run.output = RunOptions::Output::Captured;
    return e2e::RunProgram(e2e::Join(e2e::E2eDir(), parent), tail, run);
}

constexpr wchar_t kGuideParent[] = L"guide_parent.exe";

struct ParentCase {
    const char* name;
    const wchar_t* program;
};

void PrintTo(const ParentCase& parent, std::ostream* os) {
    *os << parent.name;
}

class ExampleParentTest : public ::testing::TestWithParam<ParentCase> {
protected:
    RunResult RunParent(const std::vector<std::wstring>& options, const std::vector<std::wstring>& command,
                        RunOptions run = {}) const {
        return ::RunParent(GetParam().program, options, command, std::move(run));
    }
};

class EchoFolder {
public:
    EchoFolder() : folder_(L"example parent \u00e9") {
        folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    }
    const std::wstring& path() const {
        return folder_.path();
    }

private:
    e2e::TempFolder folder_;
};

TEST_P(ExampleParentTest, RelaysTheProgramsBytesAndEndsWithItsStatus) {
    EchoFolder folder;
    const std::vector<std::wstring> arguments = {L"two words",         L"",
                                                 L"say \"hi\"",        L"C:\\ends\\with\\",
                                                 L"100% \\e4 \\n 'q'", L"gr\u00fc\u00dfe \u20ac \U0001F600"};
    const std::wstring awkward = L"\"quoted\" 'single' \\back\\ \\e \\n 100% \u00e9\u20ac";
    std::vector<std::wstring> command = {folder.path(), L"echo_child"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunOptions run;
    run.input = "typed into the parent\r\n";
    const RunResult result =
        RunParent({L"--set", L"ECHO_VARIABLES=WEDGE_E2E_SET;WEDGE_STATUS_HANDLE", L"--set",
                   L"WEDGE_E2E_SET=" + awkward, L"--set", L"ECHO_ACTIONS=exit:3"},
                  command, run);
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.bytes, "") << "the parent wrote to its standard error";
    EXPECT_EQ(result.output.rfind(std::string(kOpening) + "echo: pid=", 0), 0u) << result.output;
    EXPECT_TRUE(result.output.ends_with("echo: end\r\n")) << result.output;

    const e2e::EchoReport report = e2e::ReadEchoReport(result.output);
    ASSERT_TRUE(report.complete) << result.output;
    ASSERT_EQ(report.arguments.size(), arguments.size()) << Narrow(report.commandLine);
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(Narrow(report.arguments[i]), Narrow(arguments[i]));
    EXPECT_EQ(Narrow(report.currentDirectory), Narrow(folder.path()));
    EXPECT_EQ(Narrow(report.inputLine.value_or(L"(none)")), "typed into the parent");
    ASSERT_TRUE(report.environment.count(L"WEDGE_E2E_SET"));
    EXPECT_EQ(Narrow(report.environment.at(L"WEDGE_E2E_SET").value_or(L"(unset)")), Narrow(awkward));

    EXPECT_EQ(result.exitCode, 3u);
    // wedge2 takes the channel out before the program starts.
    ASSERT_TRUE(report.environment.count(L"WEDGE_STATUS_HANDLE"));
    EXPECT_FALSE(report.environment.at(L"WEDGE_STATUS_HANDLE").has_value());
}

TEST_P(ExampleParentTest, TheWhole32BitStatusArrives) {
    EchoFolder folder;
    const struct {
        const wchar_t* exitAction;
        DWORD status;
    } cases[] = {
        {L"exit:0", 0}, {L"exit:255", 255}, {L"exit:1000000", 1000000}, {L"exit:-1073741819", 0xC0000005u}};
    for (const auto& c : cases) {
        const RunResult result = RunParent({L"--set", std::wstring(L"ECHO_ACTIONS=") + c.exitAction},
                                           {folder.path(), L"echo_child"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.status) << Narrow(c.exitAction);
        EXPECT_TRUE(e2e::ReadEchoReport(result.output).complete) << result.output;
    }
}

// The guide's not-found example and texts that the two quoting layers treat
// apart: each arrives exactly, in UTF-8, after the wedge's opening.
TEST_P(ExampleParentTest, NotFoundMessageArrivesExactly) {
    EchoFolder folder;
    const std::wstring messages[] = {L"runner.exe was not found in \"C:\\Program Files\\Tools\"",
                                     L"Cannot find \"nosuch\" in C:\\tools\\ (\u00e9)",
                                     L"a\\\"b \\\\\" \"\\ end\\\\"};
    for (const std::wstring& message : messages) {
        const RunResult result =
            RunParent({L"--prepend", L"PATH=" + folder.path() + L";", L"--not-found-message", message},
                      {folder.path(), L"runner", L"input.txt"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.output, kOpening + Narrow(message) + "\r\n");
        EXPECT_EQ(result.exitCode, 127u);
    }
}

TEST_P(ExampleParentTest, RefusesAMissingProgramArgument) {
    RunOptions run;
    run.output = RunOptions::Output::Captured;
    const RunResult result =
        e2e::RunProgram(e2e::Join(e2e::E2eDir(), GetParam().program), L"only-a-wedge", run);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kChainFailed);
    EXPECT_EQ(result.bytes.rfind("usage: parent", 0), 0u) << result.bytes;
}

// The chain's own variables of the parent's environment, in any letter case,
// stay behind: the run is the one asked for, the rest of the environment
// arrives, and the program sees none of them.
TEST_P(ExampleParentTest, TheChainsOwnVariablesOfItsEnvironmentStayBehind) {
    EchoFolder folder;
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } inherited[] = {
        // A status handle beside the parent's own.
        {L"wedge_Status_Handle", L"4"},
        // A limit that would end the program at once.
        {L"Wedge_Time_Limit", L"1,1"},
        // A held start in a shape that wedge2 refuses.
        {L"WEDGE_SUSPENDED", L"yes"},
        // A standard error pipe that nobody made, which wedge2 refuses.
        {L"wedge_error_pipe", L"wedge-e2e-nowhere"},
    };
    for (const auto& variable : inherited) {
        RunOptions run;
        run.environment = {{variable.name, variable.value}, {L"WEDGE_E2E_KEPT", L"kept"}};
        const RunResult result =
            RunParent({L"--set", L"ECHO_VARIABLES=WEDGE_E2E_KEPT;" + std::wstring(variable.name), L"--set",
                       L"ECHO_ACTIONS=sleep:200,exit:3"},
                      {folder.path(), L"echo_child"}, run);
        const std::string name = Narrow(variable.name);
        ASSERT_TRUE(result.exited) << name;
        EXPECT_EQ(result.exitCode, 3u) << name << ": " << result.output;
        EXPECT_EQ(result.bytes, "") << name;
        EXPECT_TRUE(result.output.starts_with(kOpening)) << name << ": " << result.output;
        const e2e::EchoReport report = e2e::ReadEchoReport(result.output);
        ASSERT_TRUE(report.complete) << name << ": " << result.output;
        ASSERT_TRUE(report.environment.count(L"WEDGE_E2E_KEPT")) << name;
        EXPECT_EQ(report.environment.at(L"WEDGE_E2E_KEPT").value_or(L"(unset)"), L"kept") << name;
        ASSERT_TRUE(report.environment.count(variable.name)) << name;
        EXPECT_FALSE(report.environment.at(variable.name).has_value()) << name;
    }
}

// An environment of the chain's own variables alone leaves the wedge an
// empty block, which still runs the program; an entry whose name begins
// with '=' (the system's "=C:") is no variable of the chain's and is kept.
TEST_P(ExampleParentTest, AnEnvironmentOfChainVariablesAloneLeavesAnEmptyBlock) {
    using namespace std::string_literals;
    EchoFolder folder;
    const struct {
        const char* name;
        std::wstring block;
        const char* kept;  // a name that the program must see
    } cases[] = {
        {"ChainOnly", L"WEDGE_TIME_LIMIT=1,1\0wedge_error_pipe=wedge-e2e-nowhere\0\0"s, nullptr},
        {"DriveAndChain", L"=C:=C:\\\0Wedge_Suspended=yes\0\0"s, "=C:"},
    };
    for (const auto& c : cases) {
        RunOptions run;
        run.environmentBlock = c.block;
        const RunResult result =
            RunParent({L"--set", L"ECHO_ACTIONS=names,exit:3"}, {folder.path(), L"echo_child"}, run);
        ASSERT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.exitCode, 3u) << c.name << ": " << result.output;
        const std::optional<std::string> reported = e2e::ReadEchoReport(result.output).names;
        ASSERT_TRUE(reported) << c.name << ": " << result.output;
        const std::string names = ";" + *reported + ";";
        if (c.kept) {
            EXPECT_NE(names.find(std::string(";") + c.kept + ";"), std::string::npos)
                << c.name << ": " << names;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parents, ExampleParentTest,
                         ::testing::Values(ParentCase{"OverTheLibrary", L"example_parent.exe"},
                                           ParentCase{"ByHand", kGuideParent}),
                         [](const auto& param) { return std::string(param.param.name); });

// The guide's parent refuses a user's directive for one of the chain's own
// variables, in any letter case and of any kind, as the library does, and
// starts nothing: not even the wedge writes.
TEST(GuideParentTest, RefusesADirectiveForAChainVariable) {
    EchoFolder folder;
    const std::wstring ran = e2e::Join(folder.path(), L"ran.txt");
    const struct {
        const wchar_t* option;
        const wchar_t* name;
    } cases[] = {
        {L"--set", L"WEDGE_STATUS_HANDLE"},
        {L"--prepend", L"wedge_time_limit"},
        {L"--append", L"Wedge_Error_Pipe"},
        {L"--set", L"WEDGE_PSEUDO_CONSOLE_HOST"},
    };
    for (const auto& c : cases) {
        const std::string name = Narrow(c.name);
        const RunResult result = RunParent(
            kGuideParent, {L"--set", L"ECHO_ACTIONS=image:" + ran, c.option, std::wstring(c.name) + L"=1"},
            {folder.path(), L"echo_child"});
        ASSERT_TRUE(result.exited) << name;
        EXPECT_EQ(result.exitCode, kChainFailed) << name;
        EXPECT_EQ(result.bytes, "parent: \"" + name +
                                    "\" is a variable of the chain's own, which wedge2 reads for itself: a "
                                    "request cannot set it.\r\n");
        EXPECT_EQ(result.output, "") << name;
        EXPECT_EQ(GetFileAttributesW(ran.c_str()), INVALID_FILE_ATTRIBUTES) << name;
    }
}

}  // namespace
