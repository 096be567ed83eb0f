// The relay benchmark under Wine (or on Windows): the program's output read
// through wedge-run against the same program writing into a pipe that this
// parent reads, and the relay alone. The variants alternate, round by round,
// so that a slow spell of the machine falls on all of them. The whole run
// against a bare chain is limit_ratio's.
//   relay_ratio.exe [rounds [programs folder]]
// 10 rounds by default; wedge-run (with the wedge and wedge2 beside it) is
// taken from the programs folder, by default ..\dist.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch_common.h"
#include "platform/win32/relay.h"

namespace {

using bench::Join;
using bench::Milliseconds;
using bench::OwnFolder;

constexpr unsigned long long kBulkBytes = 100ull * 1024 * 1024;
constexpr int kLinesPerRun = 40;
constexpr int kLineGapMs = 10;
// The wedge writes two spaces and a line end before the program starts.
constexpr size_t kOpeningBytes = 4;

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

double Median(const std::vector<double>& values) {
    return Quantile(values, 0.5);
}

// A child with standard input at its end and standard output and error on a
// pipe whose read end is returned.
struct Child {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    LONGLONG started = 0;
};

Child Start(std::wstring commandLine) {
    Child child;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0)) return child;
    if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0)) return child;
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(inputWrite);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    PROCESS_INFORMATION info{};
    child.started = Now();
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        child.process = info.hProcess;
        child.output = outputRead;
    } else {
        CloseHandle(outputRead);
    }
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    return child;
}

void Finish(Child& child) {
    if (child.output != nullptr) CloseHandle(child.output);
    if (child.process != nullptr) {
        WaitForSingleObject(child.process, 30000);
        CloseHandle(child.process);
    }
    child = Child{};
}

// MB/s from the program's first byte to its last; 0 when it fell short.
double Bulk(const std::wstring& commandLine, size_t before) {
    Child child = Start(commandLine);
    if (child.process == nullptr) return 0;
    std::vector<char> buffer(1 << 16);
    unsigned long long total = 0;
    LONGLONG first = 0, last = 0;
    DWORD got = 0;
    while (total < kBulkBytes + before &&
           ReadFile(child.output, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
        total += got;
        if (first == 0 && total > before) first = Now();
        last = Now();
    }
    Finish(child);
    if (total < kBulkBytes + before || last <= first) return 0;
    return static_cast<double>(kBulkBytes) / 1e6 / (Milliseconds(last - first) / 1000);
}

// The relay itself, as wedge-run relays a console: the program writes into
// the stream pipe, a relay passes what arrives on to a pipe that this
// benchmark reads. `overlapped`: wedge-run's relay; otherwise blocking
// reads of the same size on a thread of their own, the other way to build it.
struct RelayJob {
    HANDLE stream, process, output;
    bool overlapped;
};

DWORD WINAPI RunRelay(void* job) {
    auto* relay = static_cast<RelayJob*>(job);
    if (relay->overlapped) {
        wedge::win32::RelayStream(relay->stream, relay->process, relay->output);
    } else {
        std::vector<char> buffer(wedge::win32::kRelayReadSize);
        DWORD got = 0, written = 0;
        while (ReadFile(relay->stream, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
               got > 0)
            if (!WriteFile(relay->output, buffer.data(), got, &written, nullptr)) break;
    }
    CloseHandle(relay->output);
    return 0;
}

double BulkRelayed(std::wstring commandLine, bool overlapped) {
    wedge::platform::OwnedHandle streamRead, streamWrite;
    HANDLE outputRead = nullptr, outputWrite = nullptr;
    if (!wedge::win32::CreateStreamPipe(&streamRead, &streamWrite)) return 0;
    if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0)) return 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = streamWrite.get();
    startup.hStdError = streamWrite.get();
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    streamWrite.Close();
    if (!created) return 0;
    CloseHandle(info.hThread);
    RelayJob job{streamRead.get(), info.hProcess, outputWrite, overlapped};
    HANDLE relay = CreateThread(nullptr, 0, RunRelay, &job, 0, nullptr);
    std::vector<char> buffer(1 << 16);
    unsigned long long total = 0;
    LONGLONG first = 0, last = 0;
    DWORD got = 0;
    while (ReadFile(outputRead, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        if (first == 0) first = Now();
        total += got;
        last = Now();
    }
    if (relay != nullptr) {
        WaitForSingleObject(relay, INFINITE);
        CloseHandle(relay);
    }
    CloseHandle(outputRead);
    streamRead.Close();
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hProcess);
    if (total < kBulkBytes || last <= first) return 0;
    return static_cast<double>(kBulkBytes) / 1e6 / (Milliseconds(last - first) / 1000);
}

// Each line's delay from its write to this read, ms.
void Lines(const std::wstring& commandLine, std::vector<double>* delays) {
    Child child = Start(commandLine);
    if (child.process == nullptr) return;
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child.output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const LONGLONG now = Now();
        pending.append(buffer, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
            delays->push_back(Milliseconds(now - std::strtoll(line.c_str(), nullptr, 10)));
        }
        if (delays->size() % kLinesPerRun == 0 && !delays->empty() && pending.empty()) {
            // Every line of this run arrived: the stream's end may come late.
            break;
        }
    }
    Finish(child);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::wstring benchFolder = OwnFolder();
    const std::wstring dist = bench::ProgramsFolder(argc, argv);
    SetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", nullptr);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = Join(temp, L"wedge-relay-bench-" + std::to_wstring(GetCurrentProcessId()));
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring writer = Join(folder, L"bench_writer.exe");
    if (!CopyFileW(Join(benchFolder, L"bench_writer.exe").c_str(), writer.c_str(), FALSE)) {
        std::fprintf(stderr, "relay_ratio: cannot copy the programs into %ls (error %lu)\n", folder.c_str(),
                     GetLastError());
        return 1;
    }
    const std::wstring run = L"\"" + Join(dist, L"wedge-run.exe") + L"\" -- \"" + folder + L"\" ";
    const std::wstring bulk = L"bulk " + std::to_wstring(kBulkBytes);
    const std::wstring lines = L"lines " + std::to_wstring(kLinesPerRun) + L" " + std::to_wstring(kLineGapMs);

    std::vector<double> bulkDirect, bulkChain, linesDirect, linesChain, relayOverlapped, relayThread;
    auto round = [&](int turn) {
        for (int step = 0; step < 6; ++step) {
            switch ((step + turn) % 6) {
                case 0:
                    bulkDirect.push_back(Bulk(L"\"" + writer + L"\" " + bulk, 0));
                    break;
                case 1:
                    bulkChain.push_back(Bulk(run + L"bench_writer.exe " + bulk, kOpeningBytes));
                    break;
                case 2:
                    Lines(L"\"" + writer + L"\" " + lines, &linesDirect);
                    break;
                case 3:
                    Lines(run + L"bench_writer.exe " + lines, &linesChain);
                    break;
                case 4:
                    relayOverlapped.push_back(BulkRelayed(L"\"" + writer + L"\" " + bulk, true));
                    break;
                case 5:
                    relayThread.push_back(BulkRelayed(L"\"" + writer + L"\" " + bulk, false));
                    break;
            }
        }
    };
    round(0);  // for the caches
    for (auto* samples : {&bulkDirect, &bulkChain, &linesDirect, &linesChain, &relayOverlapped, &relayThread})
        samples->clear();
    for (int turn = 0; turn < rounds; ++turn) round(turn);

    std::printf("the relay, %d rounds, side by side\n", rounds);
    std::printf(
        "  the relay alone (a console's path), MB/s (median): overlapped reads %.1f (%.3f of the direct "
        "pipe), blocking reads on a thread %.1f (%.3f)\n",
        Median(relayOverlapped), Median(bulkDirect) > 0 ? Median(relayOverlapped) / Median(bulkDirect) : 0,
        Median(relayThread), Median(bulkDirect) > 0 ? Median(relayThread) / Median(bulkDirect) : 0);
    std::printf(
        "  100 MiB in 64 KiB writes, MB/s (median): direct pipe %.1f, through wedge-run %.1f; ratio %.3f "
        "(goal >= 0.9)\n",
        Median(bulkDirect), Median(bulkChain),
        Median(bulkDirect) > 0 ? Median(bulkChain) / Median(bulkDirect) : 0);
    std::printf(
        "  one line's delay to the reader, ms (median / p90): direct pipe %.3f / %.3f, through wedge-run "
        "%.3f / %.3f; added %.3f (goal <= 0.5)\n",
        Median(linesDirect), Quantile(linesDirect, 0.9), Median(linesChain), Quantile(linesChain, 0.9),
        Median(linesChain) - Median(linesDirect));

    DeleteFileW(writer.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
