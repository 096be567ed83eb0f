// The chain's own variables, set by a request's directive or inherited from
// the parent's environment, never turn wedge2 into something else: the
// pseudo-console host's variable, even with the handle values of the run's
// own channels, and a channel pipe beside the handles the parent passed,
// each leave the requested program to run with its true status, and the
// program that the variable names never runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/status_channel.h"

namespace {

using e2e::ChannelParent;
using e2e::ParentSetup;

// How the variable reaches wedge2.
enum class Route { Directive, Inherited };

struct VariableCase {
    const char* name;
    const wchar_t* variable;
    // {status} and {control} stand for the run's own channel handles,
    // {intruder} for the program that must never run.
    const wchar_t* value;
};

void PrintTo(const VariableCase& variable, std::ostream* os) {
    *os << variable.name;
}

class ChainVariableTest : public ::testing::TestWithParam<std::tuple<VariableCase, Route>> {};

std::wstring Replace(std::wstring text, const std::wstring& mark, const std::wstring& by) {
    for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

std::string FileText(const std::wstring& path) {
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

TEST_P(ChainVariableTest, TheRequestedProgramRunsWithItsTrueStatus) {
    const auto& [variable, route] = GetParam();
    e2e::TempFolder intruderFolder(L"intruder");
    const std::wstring intruder = intruderFolder.Copy(e2e::EchoProgram(), L"intruder.exe");
    const std::wstring ran = e2e::Join(intruderFolder.path(), L"ran.txt");
    ParentSetup setup = e2e::Ask(L"image:" + ran + L",exit:5");
    const std::wstring value = Replace(variable.value, L"{intruder}", intruder);
    (route == Route::Directive ? setup.directives : setup.inherited).emplace_back(variable.variable, value);
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started());
    ASSERT_TRUE(parent.Ended()) << parent.Stream();

    const std::string bytes = parent.StatusBytes();
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    const e2e::EchoReport echo = parent.Echo();
    const std::string programs = FileText(ran);
    EXPECT_TRUE(echo.complete) << parent.Stream() << "status: " << bytes << "ran: " << programs;
    ASSERT_TRUE(report.record) << bytes;
    EXPECT_EQ(*report.record, (wedge::StatusRecord{wedge::Outcome::Exit, 5})) << bytes;
    EXPECT_EQ(report.startedProcessId, echo.processId) << bytes;
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Exited) << bytes;
    // Only the requested program ran, and it saw none of the chain's variables.
    EXPECT_TRUE(programs.ends_with("\\echo_child.exe\n")) << programs;
    EXPECT_EQ(programs.find('\n'), programs.size() - 1) << programs;
    for (const auto& [name, seen] : echo.environment) EXPECT_FALSE(seen.has_value()) << e2e::Narrow(name);
    // No channel pipe of that name was made.
    if (std::wstring(variable.variable) == L"WEDGE_CHANNEL_PIPE") {
        const std::wstring path = L"\\\\.\\pipe\\" + value;
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

const VariableCase kVariableCases[] = {
    // The host's variable as it was before it carried a proof, with the
    // handle values that the run's own channels take.
    {"HostWithTheStatusHandle", L"WEDGE_PSEUDO_CONSOLE_HOST", L"{status} {intruder}"},
    {"HostWithTheControlHandle", L"WEDGE_PSEUDO_CONSOLE_HOST", L"{control} {intruder}"},
    // In today's shape, with a made-up process, key and address.
    {"HostWithAForgedProof", L"WEDGE_PSEUDO_CONSOLE_HOST",
     L"4 0000000140000000 000102030405060708090a0b0c0d0e0f {status} {intruder}"},
    // A channel pipe beside the handles that the parent passed.
    {"ChannelPipe", L"WEDGE_CHANNEL_PIPE", L"wedge-e2e-taken-over"},
};

INSTANTIATE_TEST_SUITE_P(Variables, ChainVariableTest,
                         ::testing::Combine(::testing::ValuesIn(kVariableCases),
                                            ::testing::Values(Route::Directive, Route::Inherited)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) == Route::Directive ? "ByDirective"
                                                                                  : "Inherited");
                         });

}  // namespace
