// examples/parent.c end to end: the library's example parent, built over the
// library, starts the real wedge of dist/, and what it writes to its
// standard output must be the wedge's opening and then the program's bytes,
// or wedge2's not-found message, exactly; its exit status is the program's,
// from the report.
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

constexpr char kOpening[] = "  \r\n";
constexpr DWORD kChainFailed = 125;

std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

// The example parent with `options` before the wedge's path and `command`
// (directory, program, arguments) after it.
RunResult RunParent(const std::vector<std::wstring>& options, const std::vector<std::wstring>& command,
                    RunOptions run = {}) {
    std::vector<std::wstring> arguments = options;
    arguments.push_back(e2e::Join(e2e::DistDir(), L"wedge.exe"));
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::wstring tail;
    for (const std::wstring& argument : arguments) tail += (tail.empty() ? L"" : L" ") + Quoted(argument);
    run.output = RunOptions::Output::Captured;
    return e2e::RunProgram(e2e::Join(e2e::E2eDir(), L"example_parent.exe"), tail, run);
}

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

TEST(ExampleParentTest, RelaysTheProgramsBytesAndEndsWithItsStatus) {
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

TEST(ExampleParentTest, TheWhole32BitStatusArrives) {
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
TEST(ExampleParentTest, NotFoundMessageArrivesExactly) {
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

TEST(ExampleParentTest, RefusesAMissingProgramArgument) {
    RunOptions run;
    run.output = RunOptions::Output::Captured;
    const RunResult result =
        e2e::RunProgram(e2e::Join(e2e::E2eDir(), L"example_parent.exe"), L"only-a-wedge", run);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kChainFailed);
    EXPECT_EQ(result.bytes.rfind("usage: parent", 0), 0u) << result.bytes;
}

}  // namespace
