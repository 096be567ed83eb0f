// The chain's own variables, set by a request's directive or inherited from
// the parent's environment, never turn wedge2 into something else: the
// pseudo-console host's variable, even with the handle values of the run's
// own channels, and a channel pipe beside the handles the parent passed,
// each leave the requested program to run with its true status, and the
// program that the variable names never runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/status_channel.h"
#include "spy_report.h"
#include "wedge/parent.h"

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
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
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

// The library keeps the chain's own variables of the parent's environment
// from the chain: wedge2 (the spy here) sees the library's own channel
// handles, and none of the parent's.
TEST(LibraryChainVariablesTest, TheParentsOwnNeverReachWedge2) {
    e2e::TempFolder folder(L"library chain variables");
    const std::wstring wedge = folder.Copy(e2e::Join(e2e::DistDir(), L"wedge.exe"), L"wedge.exe");
    folder.Copy(e2e::SpyProgram(), L"wedge2.exe");
    const std::wstring reportPath = e2e::Join(folder.path(), L"spy.txt");
    const std::vector<std::pair<std::wstring, std::wstring>> inherited = {
        {L"WEDGE_STATUS_HANDLE", L"4"},
        {L"wedge_control_handle", L"8"},
        {L"WEDGE_CHANNEL_PIPE", L"taken"},
        {L"WEDGE_CHANNEL_CLIENT", L"1"},
        {L"WEDGE_CHANNEL_KEY", L"k"},
        {L"WEDGE_PSEUDO_CONSOLE", L"plain"},
        {L"WEDGE_PSEUDO_CONSOLE_HOST", L"4 C:\\x.exe"},
    };
    std::wstring names;
    for (const auto& [name, value] : inherited) names += name + L";";
    std::vector<std::unique_ptr<e2e::ScopedVariable>> scoped;
    for (const auto& [name, value] : inherited)
        scoped.push_back(std::make_unique<e2e::ScopedVariable>(name.c_str(), value));
    for (const auto& [name, value] : e2e::SpyEnvironment(reportPath, L"", names))
        scoped.push_back(std::make_unique<e2e::ScopedVariable>(name.c_str(), value));

    wedge_request* request = nullptr;
    ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
    wedge_request_set_wedge(request, wedge.c_str());
    wedge_request_set_directory(request, folder.path().c_str());
    wedge_request_set_program(request, L"p");
    wedge_run* run = nullptr;
    ASSERT_EQ(wedge_start(request, &run), WEDGE_OK) << e2e::Narrow(wedge_request_message(request));
    wedge_run_close_input(run);
    char buffer[4096];
    size_t got = 0;
    while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0) {
    }
    EXPECT_EQ(wedge_run_wait(run, 60000), WEDGE_OK);
    wedge_run_free(run);
    wedge_request_free(request);

    e2e::SpyReport spy;
    ASSERT_TRUE(e2e::ReadSpyReport(reportPath, &spy));
    for (const auto& [name, value] : inherited) {
        const auto seen = spy.environment.find(name);
        ASSERT_NE(seen, spy.environment.end()) << e2e::Narrow(name);
        // The library's own two handles, and nothing of the parent's.
        const bool libraryOwn = name == L"WEDGE_STATUS_HANDLE" || name == L"wedge_control_handle";
        EXPECT_EQ(seen->second.has_value(), libraryOwn) << e2e::Narrow(name);
        if (seen->second) {
            EXPECT_NE(*seen->second, value) << e2e::Narrow(name);
        }
    }
}

}  // namespace
