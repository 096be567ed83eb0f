// The relay of a parent: the Win32 relay itself over a real child, and
// wedge-run when whoever reads its output goes away early: it ends, and so
// does every process of its run.
#include <windows.h>
//
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "platform/owned_handle.h"
#include "platform/win32/relay.h"

namespace {

using e2e::ScopedVariable;

using wedge::relay::RelayEnd;

// Generous: these guard against a hang, they time nothing.
constexpr DWORD kGuardMs = 20000;

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read) CloseHandle(read);
        read = nullptr;
    }
    void CloseWrite() {
        if (write) CloseHandle(write);
        write = nullptr;
    }
};

// Starts `commandLine` with the given standard handles, all inheritable.
PROCESS_INFORMATION Start(std::wstring commandLine, HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    return info;
}

// Every byte from `read` until its end, on a thread of its own.
class Collector {
public:
    explicit Collector(HANDLE read) : read_(read) {
        thread_ = CreateThread(nullptr, 0, &Collector::Run, this, 0, nullptr);
    }
    ~Collector() {
        Join();
    }
    const std::string& Join() {
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        return bytes_;
    }

private:
    static DWORD WINAPI Run(void* self) {
        auto* collector = static_cast<Collector*>(self);
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(collector->read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            collector->bytes_.append(buffer, got);
        return 0;
    }
    HANDLE read_;
    HANDLE thread_ = nullptr;
    std::string bytes_;
};

std::wstring EchoLine() {
    return L"\"" + e2e::EchoProgram() + L"\"";
}

// The name of the pipe that `end` belongs to, without its leading "\\".
std::wstring PipeName(HANDLE end) {
    alignas(FILE_NAME_INFO) char storage[sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)] = {};
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(storage);
    if (!GetFileInformationByHandleEx(end, FileNameInfo, info, sizeof storage)) return L"";
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return name.starts_with(L"\\") ? name.substr(1) : name;
}

TEST(StreamPipeTest, ANameThatAnotherProcessTookFirstNeverCarriesTheStream) {
    wedge::platform::OwnedHandle firstRead, firstWrite;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&firstRead, &firstWrite)) << GetLastError();
    // "wedge-run.<pid>.<thread id>.<serial>": the next pipe's name is known to anyone.
    const std::wstring first = PipeName(firstRead.get());
    const size_t serialAt = first.rfind(L'.');
    ASSERT_EQ(std::count(first.begin(), first.end(), L'.'), 3) << first;
    const unsigned long serial = std::stoul(first.substr(serialAt + 1));
    const std::wstring next = first.substr(0, serialAt + 1) + std::to_wstring(serial + 1);

    Pipe input, output;
    input.CloseWrite();
    PROCESS_INFORMATION squatter{};
    {
        const ScopedVariable actions(e2e::kEchoActions, L"squat:" + next + L",sleep:60000");
        squatter = Start(EchoLine(), input.read, output.write, output.write);
    }
    const std::wstring path = L"\\\\.\\pipe\\" + next;
    bool squatted = false;
    for (DWORD waited = 0; !squatted && waited < kGuardMs; waited += 10) {
        squatted = WaitNamedPipeW(path.c_str(), 0) != FALSE;
        if (!squatted) Sleep(10);
    }
    ASSERT_TRUE(squatted) << "the other process made no pipe";

    wedge::platform::OwnedHandle read, write;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&read, &write)) << GetLastError();
    EXPECT_NE(PipeName(read.get()), next);
    // The two ends are each other's: what goes in comes out of ours.
    DWORD written = 0, available = 0;
    ASSERT_TRUE(WriteFile(write.get(), "abc", 3, &written, nullptr)) << GetLastError();
    ASSERT_TRUE(PeekNamedPipe(read.get(), nullptr, 0, nullptr, &available, nullptr)) << GetLastError();
    EXPECT_EQ(available, 3u);
    TerminateProcess(squatter.hProcess, 1);
    CloseHandle(squatter.hProcess);
}

TEST(RelayStreamTest, RelaysEveryByteAndEndsWithTheChainWhileTheWriteEndStaysOpen) {
    wedge::platform::OwnedHandle streamRead, streamWrite;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&streamRead, &streamWrite)) << GetLastError();
    Pipe input, output;
    SetHandleInformation(output.read, HANDLE_FLAG_INHERIT, 0);
    input.CloseWrite();
    PROCESS_INFORMATION child{};
    {
        const ScopedVariable actions(e2e::kEchoActions, L"out:300000");
        child = Start(EchoLine(), input.read, streamWrite.get(), streamWrite.get());
    }
    // streamWrite stays open here, as a console host holds it.
    Collector collected(output.read);
    EXPECT_EQ(wedge::win32::RelayStream(streamRead.get(), child.hProcess, output.write),
              RelayEnd::ChainEnded);
    output.CloseWrite();
    const std::string& bytes = collected.Join();
    EXPECT_NE(bytes.find(e2e::EchoPattern(300000) + "\r\necho: end\r\n"), std::string::npos) << bytes.size();
    streamWrite.Close();
    streamRead.Close();
    CloseHandle(child.hProcess);
}

TEST(RelayStreamTest, EndsWhenEveryWriterIsGone) {
    wedge::platform::OwnedHandle streamRead, streamWrite;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&streamRead, &streamWrite)) << GetLastError();
    Pipe input, output;
    SetHandleInformation(output.read, HANDLE_FLAG_INHERIT, 0);
    input.CloseWrite();
    PROCESS_INFORMATION child = Start(EchoLine(), input.read, streamWrite.get(), streamWrite.get());
    streamWrite.Close();
    // Nothing says that the chain ended: only the stream's end can.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Collector collected(output.read);
    EXPECT_EQ(wedge::win32::RelayStream(streamRead.get(), never, output.write), RelayEnd::ChainEnded);
    output.CloseWrite();
    EXPECT_TRUE(collected.Join().ends_with("echo: end\r\n"));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, kGuardMs), WAIT_OBJECT_0);
    CloseHandle(never);
    streamRead.Close();
    CloseHandle(child.hProcess);
}

TEST(RelayStreamTest, StopsWhenTheOutputFailsAndTheWriterSeesItsWriteFail) {
    wedge::platform::OwnedHandle streamRead, streamWrite;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&streamRead, &streamWrite)) << GetLastError();
    Pipe input, output;
    input.CloseWrite();
    output.CloseRead();
    PROCESS_INFORMATION child{};
    {
        const ScopedVariable actions(e2e::kEchoActions, L"flood");
        child = Start(EchoLine(), input.read, streamWrite.get(), streamWrite.get());
    }
    streamWrite.Close();
    EXPECT_EQ(wedge::win32::RelayStream(streamRead.get(), child.hProcess, output.write),
              RelayEnd::OutputFailed);
    streamRead.Close();
    ASSERT_EQ(WaitForSingleObject(child.hProcess, kGuardMs), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    EXPECT_TRUE(status == ERROR_NO_DATA || status == ERROR_BROKEN_PIPE) << status;
    CloseHandle(child.hProcess);
}

// Processes whose recorded parents lead to `root`, still running.
std::vector<DWORD> RunningDescendants(DWORD root) {
    std::map<DWORD, DWORD> parents;
    std::vector<DWORD> desktops;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        parents[entry.th32ProcessID] = entry.th32ParentProcessID;
        // Wine's desktop process, which a console host of the run may have
        // started, serves every program of the prefix and outlives the run
        // while other tests' consoles are open: it is not the run's.
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) desktops.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    std::vector<DWORD> found;
    for (const auto& [id, parent] : parents) {
        if (std::find(desktops.begin(), desktops.end(), id) != desktops.end()) continue;
        DWORD up = parent;
        for (int depth = 0; depth < 8 && up != 0 && up != root; ++depth) {
            const auto next = parents.find(up);
            up = next == parents.end() ? 0 : next->second;
        }
        if (up == root && id != root) found.push_back(id);
    }
    return found;
}

// How the reader of wedge-run's output goes away: after ten bytes, or none
// was ever there, or neither standard output nor standard error was given
// (as a parent that passes no handles does; the program still runs, and the
// run's status says that its output went nowhere).
enum class Reader { ClosesAfterTenBytes, NeverThere, NoOutputAndNoError };

struct GoneReader {
    const char* name;
    Reader reader;
};

class WedgeRunGoneReaderTest : public ::testing::TestWithParam<GoneReader> {};

TEST_P(WedgeRunGoneReaderTest, EndsAndLeavesNoProcessOfTheRun) {
    e2e::TempFolder folder(L"relay e2e");
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    Pipe input, output, error;
    SetHandleInformation(input.write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output.read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error.read, HANDLE_FLAG_INHERIT, 0);
    input.CloseWrite();
    const bool outputThere = GetParam().reader == Reader::ClosesAfterTenBytes;
    const bool errorThere = GetParam().reader != Reader::NoOutputAndNoError;
    const std::wstring ran = e2e::Join(folder.path(), L"ran.txt");
    PROCESS_INFORMATION run{};
    {
        const ScopedVariable actions(e2e::kEchoActions, L"chain:" + ran + L",flood");
        run = Start(L"\"" + e2e::Join(e2e::DistDir(), L"wedge-run.exe") + L"\" -- \"" + folder.path() +
                        L"\" echo_child.exe",
                    input.read, outputThere ? output.write : nullptr, errorThere ? error.write : nullptr);
    }
    input.CloseRead();
    output.CloseWrite();
    error.CloseWrite();
    Collector errors(error.read);
    if (outputThere) {
        std::string head;
        char buffer[10];
        DWORD got = 0;
        while (head.size() < 10 &&
               ReadFile(output.read, buffer, static_cast<DWORD>(10 - head.size()), &got, nullptr) && got > 0)
            head.append(buffer, got);
        EXPECT_EQ(head.size(), 10u);
    }
    output.CloseRead();

    ASSERT_EQ(WaitForSingleObject(run.hProcess, kGuardMs), WAIT_OBJECT_0) << "wedge-run did not end";
    DWORD status = 0;
    GetExitCodeProcess(run.hProcess, &status);
    if (outputThere) {
        // Handed down, the output failed the program's own write, and the run
        // ends with the program's status.
        EXPECT_TRUE(status == ERROR_NO_DATA || status == ERROR_BROKEN_PIPE) << status;
    } else {
        EXPECT_EQ(status, 141u);
    }
    EXPECT_NE(GetFileAttributesW(ran.c_str()), INVALID_FILE_ATTRIBUTES) << "the program never ran";
    EXPECT_EQ(errors.Join(), "");
    std::vector<DWORD> left = RunningDescendants(run.dwProcessId);
    for (DWORD waited = 0; !left.empty() && waited < kGuardMs; waited += 100) {
        Sleep(100);
        left = RunningDescendants(run.dwProcessId);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run are still running";
    CloseHandle(run.hProcess);
}

INSTANTIATE_TEST_SUITE_P(Readers, WedgeRunGoneReaderTest,
                         ::testing::Values(GoneReader{"ClosesAfterTenBytes", Reader::ClosesAfterTenBytes},
                                           GoneReader{"NeverThere", Reader::NeverThere},
                                           GoneReader{"NoOutputAndNoError", Reader::NoOutputAndNoError}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
