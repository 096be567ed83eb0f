// The named channel checks both ends: wedge2 lets in only the client that
// the request names, and a parent that checks the key line is never fooled
// by a pipe that another process made under the name; and a wedge that goes
// while wedge2 waits for its client takes wedge2 along.
#include <gtest/gtest.h>
//
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "channel_parent.h"
#include "echo_report.h"
#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"

namespace {

using e2e::ChannelParent;
using e2e::ParentSetup;

const std::wstring kKey = L"0123456789abcdef0123456789abcdef";

// A process of its own that runs the echo child with `actions`, its output
// in a file that Output() reads once it has ended.
class Bystander {
public:
    explicit Bystander(const std::wstring& actions) : folder_(L"bystander") {
        const std::wstring program = folder_.Copy(e2e::EchoProgram(), L"bystander.exe");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output_ = e2e::Join(folder_.path(), L"output.txt");
        HANDLE file = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // An input that has ended: the echo child reads a line of it first.
        HANDLE inputRead = nullptr, inputWrite = nullptr;
        CreatePipe(&inputRead, &inputWrite, &inherit, 0);
        CloseHandle(inputWrite);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = file;
        startup.hStdError = file;
        std::wstring line = L"\"" + program + L"\"";
        e2e::ScopedVariable variable(e2e::kEchoActions, actions);
        PROCESS_INFORMATION info{};
        if (e2e::StartInheriting(program, line, startup, &info) == 0) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            id_ = info.dwProcessId;
        }
        CloseHandle(file);
        CloseHandle(inputRead);
    }
    ~Bystander() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    bool started() const {
        return process_ != nullptr;
    }
    DWORD id() const {
        return id_;
    }
    bool Ended(DWORD timeoutMs) const {
        return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
    }
    std::string Output() const {
        std::string text;
        HANDLE file = CreateFileW(output_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        char buffer[4096];
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
               got > 0)
            text.append(buffer, got);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return text;
    }

private:
    e2e::TempFolder folder_;
    std::wstring output_;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// The guide's way to open the channel: open the name, and trust it only
// once its first line is the request's key; a pipe that says anything else
// is closed, and the name opened again, while the wedge runs.
HANDLE OpenKeyedPipe(const std::wstring& name, const std::wstring& key, HANDLE wedge, std::string* bytes,
                     int* untrusted) {
    const std::string keyLine = "key " + e2e::Narrow(key) + "\n";
    while (WaitForSingleObject(wedge, 0) != WAIT_OBJECT_0) {
        const HANDLE pipe = CreateFileW((L"\\\\.\\pipe\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(10);
            continue;
        }
        bytes->clear();
        char buffer[256];
        DWORD got = 0;
        while (bytes->size() < keyLine.size() && ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) &&
               got > 0)
            bytes->append(buffer, got);
        if (bytes->starts_with(keyLine)) return pipe;
        ++*untrusted;
        CloseHandle(pipe);
    }
    return INVALID_HANDLE_VALUE;
}

std::string ReadToEnd(HANDLE pipe, std::string bytes) {
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

ParentSetup OverThePipe(const std::wstring& actions) {
    ParentSetup setup = e2e::Ask(actions, e2e::kChannelsAsked, false, false);
    setup.pipeName = e2e::UniquePipeName();
    setup.pipeKey = kKey;
    return setup;
}

// A process that opens the pipe before the parent does is turned away: what
// it sends does nothing, it reads nothing of the run, and the parent then
// gets in and sees the run end by itself.
TEST(NamedChannelTest, AProcessThatOpensItFirstNeitherTakesTheRunNorEndsIt) {
    const ParentSetup setup = OverThePipe(L"ready,sleep:1000,exit:6");
    Bystander first(L"pipe:" + setup.pipeName);
    ASSERT_TRUE(first.started());
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    ASSERT_TRUE(first.Ended(20000)) << first.Output();
    EXPECT_NE(first.Output().find("echo: pipe-read=\r\n"), std::string::npos) << first.Output();

    std::string bytes;
    int untrusted = 0;
    parent.pipe_ = OpenKeyedPipe(setup.pipeName, kKey, parent.wedge(), &bytes, &untrusted);
    ASSERT_NE(parent.pipe_, INVALID_HANDLE_VALUE) << parent.Stream();
    bytes = ReadToEnd(parent.pipe_, bytes);
    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    EXPECT_EQ(report.key, e2e::Narrow(kKey)) << bytes;
    ASSERT_TRUE(report.figures) << bytes;
    EXPECT_EQ(*report.record, (wedge::StatusRecord{wedge::Outcome::Exit, 6})) << bytes;
    EXPECT_EQ(report.figures->ending, wedge::Ending::Exited) << bytes;
    EXPECT_EQ(report.startedProcessId, parent.Echo().processId) << bytes;
    EXPECT_TRUE(parent.Ended()) << parent.Stream();
}

// A process that made the name before wedge2 (with the pipe's name it has
// learnt) and answers with a report of its own never fools a parent that
// checks the key: on Windows wedge2 cannot make the pipe, runs nothing and
// says why; under Wine, which lets both make the name, the parent finds
// wedge2's pipe beside the other one and the run goes on.
TEST(NamedChannelTest, APipeMadeUnderTheNameFirstNeverFoolsTheParent) {
    const ParentSetup setup = OverThePipe(L"exit:6");
    const std::wstring path = L"\\\\.\\pipe\\" + setup.pipeName;
    struct Squatter {
        std::wstring path;
        // Made before the wedge starts: the name is the squatter's first.
        HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        LONG served = 0;
        static DWORD WINAPI Serve(void* context) {
            auto* self = static_cast<Squatter*>(context);
            while (WaitForSingleObject(self->stop, 0) != WAIT_OBJECT_0) {
                HANDLE pipe =
                    self->pipe != INVALID_HANDLE_VALUE
                        ? self->pipe
                        : CreateNamedPipeW(self->path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
                self->pipe = INVALID_HANDLE_VALUE;
                if (pipe == INVALID_HANDLE_VALUE) return 0;
                if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                    InterlockedIncrement(&self->served);
                    const char fake[] = "started 4242\nexit 0 ended=exited\n";
                    DWORD written = 0;
                    WriteFile(pipe, fake, sizeof fake - 1, &written, nullptr);
                    FlushFileBuffers(pipe);
                    DisconnectNamedPipe(pipe);
                }
                CloseHandle(pipe);
            }
            return 0;
        }
    } squatter{path};
    ASSERT_NE(squatter.pipe, INVALID_HANDLE_VALUE);
    const HANDLE server = CreateThread(nullptr, 0, Squatter::Serve, &squatter, 0, nullptr);

    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    std::string bytes;
    int untrusted = 0;
    parent.pipe_ = OpenKeyedPipe(setup.pipeName, kKey, parent.wedge(), &bytes, &untrusted);
    if (parent.pipe_ != INVALID_HANDLE_VALUE) bytes = ReadToEnd(parent.pipe_, bytes);
    EXPECT_TRUE(parent.Ended()) << parent.Stream();
    SetEvent(squatter.stop);
    // The last instance waits in ConnectNamedPipe: one open lets it go.
    CloseHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    WaitForSingleObject(server, 10000);
    CloseHandle(server);
    CloseHandle(squatter.stop);

    const wedge::StatusReport report = wedge::ReadStatusReport(bytes);
    EXPECT_NE(report.startedProcessId, 4242u) << bytes;
    std::printf("pipes of another process passed over: %d; wedge2's pipe %s\n", untrusted,
                parent.pipe_ != INVALID_HANDLE_VALUE ? "opened" : "not made");
    if (parent.pipe_ != INVALID_HANDLE_VALUE) {
        EXPECT_EQ(report.key, e2e::Narrow(kKey)) << bytes;
        ASSERT_TRUE(report.record) << bytes;
        EXPECT_EQ(*report.record, (wedge::StatusRecord{wedge::Outcome::Exit, 6})) << bytes;
        EXPECT_EQ(report.startedProcessId, parent.Echo().processId) << bytes;
    } else {
        EXPECT_NE(parent.Stream().find("wedge2: the channel pipe \"" + e2e::Narrow(path) +
                                       "\" cannot be made (is the name in use?)"),
                  std::string::npos)
            << parent.Stream();
        EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();
    }
}

// The wedge2 that the wedge `parentId` started (Wine's console host is its child too).
DWORD Wedge2Of(DWORD parentId) {
    DWORD child = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == 0;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parentId && _wcsicmp(entry.szExeFile, L"wedge2.exe") == 0)
            child = entry.th32ProcessID;
    CloseHandle(snapshot);
    return child;
}

// Whether the pipe `name` comes to wait for a client within 20 s.
bool PipeWaitsForItsClient(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (WaitNamedPipeW(path.c_str(), 10)) return true;
        if (GetLastError() == ERROR_FILE_NOT_FOUND) Sleep(10);
    }
    return false;
}

// The wedge goes (its parent died, or ended it) while wedge2 waits for the
// client: wedge2 stops waiting, runs nothing, and leaves nothing behind.
TEST(NamedChannelTest, TheWedgesEndEndsTheWaitForTheClient) {
    const ParentSetup setup = OverThePipe(L"exit:0");
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    // Not sooner: the system starts wedge2 suspended inside the wedge's
    // CreateProcessW, and a wedge killed before it resumes wedge2 leaves it
    // so for good, whatever wedge2 does.
    ASSERT_TRUE(PipeWaitsForItsClient(setup.pipeName)) << parent.Stream();
    const DWORD wedge2 = Wedge2Of(parent.wedgeId());
    ASSERT_NE(wedge2, 0u) << parent.Stream();
    TerminateProcess(parent.wedge(), 1);
    EXPECT_TRUE(e2e::Ends(wedge2, 20000)) << "wedge2 outlived the wedge: " << parent.Stream();
    ASSERT_TRUE(parent.Ended()) << parent.Stream();
    EXPECT_NE(
        parent.Stream().find("wedge2: the wedge ended before the channel pipe \"\\\\.\\pipe\\" +
                             e2e::Narrow(setup.pipeName) + "\" was opened; the program was not started.\r\n"),
        std::string::npos)
        << parent.Stream();
    EXPECT_EQ(parent.Stream().find("echo: "), std::string::npos) << parent.Stream();
}

struct ModeCase {
    const char* name;
    int32_t flags;
    bool pipe;
};

void PrintTo(const ModeCase& mode, std::ostream* os) {
    *os << mode.name;
}

class EndsWithTheWedgeTest : public ::testing::TestWithParam<ModeCase> {};

std::vector<DWORD> ChainIds(const std::wstring& path) {
    std::vector<DWORD> ids;
    for (int attempt = 0; attempt < 1000 && ids.size() < 3; ++attempt) {
        ids.clear();
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        std::string text;
        char buffer[256];
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
               got > 0)
            text.append(buffer, got);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find(' ', at);
            if (end == std::string::npos) break;
            ids.push_back(static_cast<DWORD>(std::stoul(text.substr(at, end - at))));
            at = end + 1;
        }
        if (ids.size() < 3) Sleep(10);
    }
    return ids;
}

// With WEDGE_FLAG_ENDS_WITH_WEDGE, in every mode, the wedge's end (its
// parent died, or ended it) takes wedge2, the program and everything in
// between along.
TEST_P(EndsWithTheWedgeTest, NothingOfTheChainOutlivesTheWedge) {
    e2e::TempFolder folder(L"ends with the wedge");
    const std::wstring chain = e2e::Join(folder.path(), L"chain.txt");
    ParentSetup setup = e2e::Ask(
        L"chain:" + chain + L",sleep:60000",
        e2e::kChannelsAsked | wedge::WEDGE_FLAG_ENDS_WITH_WEDGE | wedge::WEDGE_FLAG_REPORT | GetParam().flags,
        !GetParam().pipe, false);
    if (GetParam().pipe) {
        setup.pipeName = e2e::UniquePipeName();
        setup.pipeKey = kKey;
    }
    ChannelParent parent(setup);
    ASSERT_TRUE(parent.started()) << "error " << parent.startError();
    if (GetParam().pipe) {
        std::string bytes;
        int untrusted = 0;
        parent.pipe_ = OpenKeyedPipe(setup.pipeName, kKey, parent.wedge(), &bytes, &untrusted);
        ASSERT_NE(parent.pipe_, INVALID_HANDLE_VALUE) << parent.Stream();
    }
    const std::vector<DWORD> ids = ChainIds(chain);
    ASSERT_EQ(ids.size(), 3u) << parent.Stream();
    TerminateProcess(parent.wedge(), 1);
    for (DWORD id : ids) EXPECT_TRUE(e2e::Ends(id, 20000)) << "process " << id << " outlived the wedge";
    EXPECT_TRUE(parent.Ended()) << parent.Stream();
}

INSTANTIATE_TEST_SUITE_P(Modes, EndsWithTheWedgeTest,
                         ::testing::Values(ModeCase{"Handles", 0, false}, ModeCase{"NamedPipe", 0, true},
                                           ModeCase{"PseudoConsole", wedge::WEDGE_FLAG_PSEUDO_CONSOLE,
                                                    false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
