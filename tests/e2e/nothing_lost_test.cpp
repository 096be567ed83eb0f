// Nothing of a run goes missing: a program that closes its standard output
// keeps its standard error on every route, and when the wedge goes before
// wedge2 (a user, an antivirus, a crash) the library still gives the
// program's late output and its status, or, when wedge2 went too, says so
// and leaves nothing of the chain behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "protocol/request_encoder.h"
#include "wedge/parent.h"

namespace {

using e2e::Narrow;

constexpr char kAfterClose[] = "echo: stderr after stdout closed\r\n";

std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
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

// What a route gave: the bytes that reached its end, and the run's status.
struct Routed {
    std::string bytes;
    DWORD status = 0;
};

// The wedge started directly with the request: its stream is a pipe of ours.
Routed ThroughTheWedge(const std::wstring& folder, const std::wstring& actions) {
    wedge::Request request;
    request.flags = WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_HIDE_CONSOLE;
    request.directives.push_back({wedge::DirectiveKind::Set, u"ECHO_ACTIONS", U16(actions)});
    request.command = wedge::BuildCommand(U16(folder), u"echo_child", {});
    const std::u16string tail = *wedge::EncodeRequest(request);
    const e2e::RunResult result =
        e2e::RunProgram(e2e::Join(e2e::DistDir(), L"wedge.exe"), std::wstring(tail.begin(), tail.end()));
    return {result.bytes, result.exitCode};
}

std::wstring WedgeRunTail(const std::wstring& folder, const std::wstring& actions) {
    return L"--hide --set ECHO_ACTIONS=" + actions + L" -- \"" + folder + L"\" echo_child";
}

Routed ThroughWedgeRunIntoAPipe(const std::wstring& folder, const std::wstring& actions) {
    e2e::RunOptions options;
    options.output = e2e::RunOptions::Output::Captured;
    const e2e::RunResult result =
        e2e::RunProgram(e2e::Join(e2e::DistDir(), L"wedge-run.exe"), WedgeRunTail(folder, actions), options);
    return {result.output + result.bytes, result.exitCode};
}

// wedge-run's standard output and error a file, which the program then
// writes to itself.
Routed ThroughWedgeRunIntoAFile(const std::wstring& folder, const std::wstring& actions) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring path = e2e::Join(folder, L"output.txt");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE inputRead = nullptr, inputWrite = nullptr;
    CreatePipe(&inputRead, &inputWrite, &inherit, 0);
    CloseHandle(inputWrite);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = file;
    startup.hStdError = file;
    const std::wstring wedgeRun = e2e::Join(e2e::DistDir(), L"wedge-run.exe");
    std::wstring line = L"\"" + wedgeRun + L"\" " + WedgeRunTail(folder, actions);
    PROCESS_INFORMATION info{};
    Routed routed;
    if (CreateProcessW(wedgeRun.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        WaitForSingleObject(info.hProcess, 60000);
        GetExitCodeProcess(info.hProcess, &routed.status);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(inputRead);
    CloseHandle(file);
    routed.bytes = FileText(path);
    return routed;
}

// The library's run, in pipes or in a pseudo console, read to its end.
Routed ThroughTheLibrary(const std::wstring& folder, const std::wstring& actions, int pseudoConsole) {
    wedge_request* request = nullptr;
    wedge_request_create(&request);
    wedge_request_set_wedge(request, e2e::Join(e2e::DistDir(), L"wedge.exe").c_str());
    wedge_request_set_directory(request, folder.c_str());
    wedge_request_set_program(request, L"echo_child");
    wedge_request_set(request, e2e::kEchoActions, actions.c_str());
    wedge_request_set_pseudo_console(request, pseudoConsole, 0, 0);
    Routed routed;
    wedge_run* run = nullptr;
    if (wedge_start(request, &run) == WEDGE_OK) {
        wedge_run_close_input(run);
        char buffer[4096];
        size_t got = 0;
        while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
            routed.bytes.append(buffer, got);
        wedge_run_wait(run, WEDGE_WAIT_FOREVER);
        wedge_report report{};
        report.size = sizeof report;
        wedge_run_report(run, &report);
        routed.status = report.status;
    }
    wedge_run_free(run);
    wedge_request_free(request);
    return routed;
}

struct Route {
    const char* name;
    Routed (*run)(const std::wstring& folder, const std::wstring& actions);
};

void PrintTo(const Route& route, std::ostream* os) {
    *os << route.name;
}

class ClosedOutputTest : public ::testing::TestWithParam<Route> {};

// Standard output and error are one place, as the wedge hands them on, but
// two handles: the program's write to standard error after it closed
// standard output arrives, and ends well.
TEST_P(ClosedOutputTest, StandardErrorOutlivesStandardOutput) {
    e2e::TempFolder folder(L"closed output");
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    const Routed routed = GetParam().run(folder.path(), L"closeout");
    EXPECT_NE(routed.bytes.find(kAfterClose), std::string::npos) << routed.bytes;
    EXPECT_EQ(routed.status, 0u) << routed.bytes;
}

INSTANTIATE_TEST_SUITE_P(Routes, ClosedOutputTest,
                         ::testing::Values(Route{"TheWedgeItself", ThroughTheWedge},
                                           Route{"WedgeRunIntoAPipe", ThroughWedgeRunIntoAPipe},
                                           Route{"WedgeRunIntoAFile", ThroughWedgeRunIntoAFile},
                                           Route{"Library",
                                                 [](const std::wstring& folder, const std::wstring& actions) {
                                                     return ThroughTheLibrary(folder, actions,
                                                                              WEDGE_PSEUDO_CONSOLE_OFF);
                                                 }},
                                           Route{"LibraryInAPseudoConsole",
                                                 [](const std::wstring& folder, const std::wstring& actions) {
                                                     return ThroughTheLibrary(folder, actions,
                                                                              WEDGE_PSEUDO_CONSOLE_PLAIN);
                                                 }}),
                         [](const auto& param) { return std::string(param.param.name); });

// The ids that the echo child's chain action wrote: the program, wedge2 and
// the wedge.
std::vector<DWORD> Chain(const std::wstring& path) {
    std::vector<DWORD> ids;
    for (int attempt = 0; attempt < 500 && ids.size() < 3; ++attempt) {
        ids.clear();
        std::istringstream text(FileText(path));
        DWORD id = 0;
        while (text >> id) ids.push_back(id);
        if (ids.size() < 3) Sleep(10);
    }
    return ids;
}

void End(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

struct KilledCase {
    const char* name;
    bool wedge2Too;
};

void PrintTo(const KilledCase& killed, std::ostream* os) {
    *os << killed.name;
}

class KilledWedgeTest : public ::testing::TestWithParam<KilledCase> {};

// The wedge is ended while the program runs: the library reads on until
// wedge2 and the program have ended, and gives the program's late output
// and its status. With wedge2 ended too, the run ends as lost, and wedge2's
// job takes the program along.
TEST_P(KilledWedgeTest, TheLibraryGivesTheLateOutputAndTheTrueStatus) {
    e2e::TempFolder folder(L"killed wedge");
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    const std::wstring chain = e2e::Join(folder.path(), L"chain.txt");
    wedge_request* request = nullptr;
    ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
    wedge_request_set_wedge(request, e2e::Join(e2e::DistDir(), L"wedge.exe").c_str());
    wedge_request_set_directory(request, folder.path().c_str());
    wedge_request_set_program(request, L"echo_child");
    const std::wstring actions = L"chain:" + chain + L",ready,sleep:1500,out:64,exit:9";
    wedge_request_set(request, e2e::kEchoActions, actions.c_str());
    wedge_run* run = nullptr;
    ASSERT_EQ(wedge_start(request, &run), WEDGE_OK) << Narrow(wedge_request_message(request));
    wedge_run_close_input(run);
    std::string stream;
    char buffer[4096];
    size_t got = 0;
    while (stream.find("echo: ready\r\n") == std::string::npos &&
           wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        stream.append(buffer, got);
    const std::vector<DWORD> ids = Chain(chain);
    ASSERT_EQ(ids.size(), 3u) << stream;
    End(ids[2]);
    if (GetParam().wedge2Too) End(ids[1]);
    while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        stream.append(buffer, got);
    EXPECT_EQ(wedge_run_wait(run, 60000), WEDGE_OK);
    wedge_report report{};
    report.size = sizeof report;
    ASSERT_EQ(wedge_run_report(run, &report), WEDGE_OK);
    EXPECT_EQ(report.started_pid, ids[0]);
    if (GetParam().wedge2Too) {
        EXPECT_EQ(report.outcome, WEDGE_OUTCOME_LOST) << stream;
        EXPECT_EQ(report.status, 125u) << stream;
        EXPECT_TRUE(e2e::Ends(ids[0], 10000)) << "the program outlived wedge2";
    } else {
        EXPECT_NE(stream.find(e2e::EchoPattern(64) + "\r\necho: end\r\n"), std::string::npos) << stream;
        EXPECT_EQ(report.outcome, WEDGE_OUTCOME_EXIT) << stream;
        EXPECT_EQ(report.value, 9u);
        EXPECT_EQ(report.status, 9u);
        EXPECT_EQ(report.ending, WEDGE_ENDING_EXITED);
    }
    wedge_run_free(run);
    wedge_request_free(request);
}

INSTANTIATE_TEST_SUITE_P(Ends, KilledWedgeTest,
                         ::testing::Values(KilledCase{"TheWedge", false},
                                           KilledCase{"TheWedgeAndWedge2", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// wedge-run over the library says what really ended: the program's own
// status when only the wedge went, and wedge2's end when it went too.
TEST(KilledWedgeRunTest, NamesTheProcessThatReallyEnded) {
    for (const bool wedge2Too : {false, true}) {
        e2e::TempFolder folder(L"killed wedge-run");
        folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
        const std::wstring chain = e2e::Join(folder.path(), L"chain.txt");
        e2e::RunOptions options;
        options.output = e2e::RunOptions::Output::Captured;
        options.whileRunning = [&](HANDLE, HANDLE) {
            const std::vector<DWORD> ids = Chain(chain);
            if (ids.size() == 3) {
                End(ids[2]);
                if (wedge2Too) End(ids[1]);
            }
            return true;
        };
        const e2e::RunResult result =
            e2e::RunProgram(e2e::Join(e2e::DistDir(), L"wedge-run.exe"),
                            L"--hide --report --set \"ECHO_ACTIONS=chain:" + chain +
                                L",sleep:1500,exit:9\" -- \"" + folder.path() + L"\" echo_child",
                            options);
        ASSERT_TRUE(result.exited);
        if (wedge2Too) {
            EXPECT_EQ(result.exitCode, 125u) << result.bytes;
            EXPECT_NE(
                result.bytes.find("wedge-run: wedge2 ended before it reported how \"echo_child\" ended"),
                std::string::npos)
                << result.bytes;
        } else {
            EXPECT_EQ(result.exitCode, 9u) << result.bytes;
            EXPECT_NE(result.bytes.find("wedge-run: \"echo_child\" exited with status 9"), std::string::npos)
                << result.bytes;
        }
    }
}

}  // namespace
