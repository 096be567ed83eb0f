// The launch benchmark under Wine (or on Windows): the time from a parent's
// CreateProcessW to the first instruction of a stand-in program, for the
// wedge and wedge2 against bare launchers that start the stand-in the same
// way and do nothing else. The variants alternate, round by round, so that a
// slow spell of the machine falls on all of them.
//   launch_ratio.exe [rounds [programs folder]]
// 30 rounds by default; the wedge and wedge2 are taken from the programs
// folder, by default ..\dist (unstripped). scripts/launch-bench.sh passes the
// installed, stripped programs, as users get them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "launch_common.h"

namespace {

using bench::Join;
using bench::Milliseconds;
using bench::OwnFolder;

// How a variant's first process is started by the benchmark.
enum class Start {
    AsTheParentStartsTheWedge,  // standard input and error on pipes, no flags
    AsTheWedgeStartsWedge2,     // the wedge's flags 0x210, start-up fields and handles
    InANewConsole,              // CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP alone
    Plain,                      // no handles, no flags
};

struct Variant {
    Variant(const char* group_, const char* name_, std::wstring commandLine_, Start start_,
            bool isBare_ = false)
        : group(group_), name(name_), commandLine(std::move(commandLine_)), start(start_), isBare(isBare_) {}
    const char* group;
    const char* name;
    std::wstring commandLine;
    Start start;
    bool isBare;
    std::vector<double> samples;
    int failures = 0;
};

// One run: false when the stand-in left no stamp.
bool RunOnce(Variant& variant, const std::wstring& stampPath) {
    DeleteFileW(stampPath.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0) ||
        !CreatePipe(&errorRead, &errorWrite, &inherit, 0))
        return false;
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);

    wchar_t title[] = L"Tolvek: Console - closing this window will kill your program. (1)";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    switch (variant.start) {
        case Start::AsTheParentStartsTheWedge:
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = inputRead;
            startup.hStdError = errorWrite;
            break;
        case Start::AsTheWedgeStartsWedge2:
            startup.lpTitle = title;
            startup.dwXCountChars = 80;
            startup.dwYCountChars = 200;
            startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USECOUNTCHARS | STARTF_USESTDHANDLES;
            startup.wShowWindow = SW_SHOWNORMAL;
            startup.hStdInput = inputRead;
            startup.hStdOutput = errorWrite;
            startup.hStdError = errorWrite;
            flags = CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP;
            break;
        case Start::InANewConsole:
            flags = CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP;
            break;
        case Start::Plain:
            break;
    }
    std::wstring commandLine = variant.commandLine;
    PROCESS_INFORMATION child{};
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(inputRead);
    CloseHandle(errorWrite);
    bool stamped = false;
    if (created) {
        CloseHandle(child.hThread);
        WaitForSingleObject(child.hProcess, 30000);
        CloseHandle(child.hProcess);
        HANDLE file =
            CreateFileW(stampPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER stamp{};
            DWORD got = 0;
            stamped = ReadFile(file, &stamp, sizeof stamp, &got, nullptr) && got == sizeof stamp;
            CloseHandle(file);
            if (stamped) variant.samples.push_back(Milliseconds(stamp.QuadPart - before.QuadPart));
        }
    }
    CloseHandle(inputWrite);
    CloseHandle(errorRead);
    if (!stamped) ++variant.failures;
    return stamped;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::wstring benchFolder = OwnFolder();
    const std::wstring dist = bench::ProgramsFolder(argc, argv);

    // A folder of our own: the wedge with the stand-in as its wedge2, and
    // below it the real wedge2 with the stand-in as its program.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = Join(temp, L"wedge-launch-bench-" + std::to_wstring(GetCurrentProcessId()));
    const std::wstring inner = Join(folder, L"w2");
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(inner.c_str(), nullptr);
    const std::wstring standIn = Join(benchFolder, L"stand_in.exe");
    const std::wstring wedge = Join(folder, L"wedge.exe"), fakeWedge2 = Join(folder, L"wedge2.exe");
    const std::wstring wedge2 = Join(inner, L"wedge2.exe"), program = Join(inner, L"stand_in.exe");
    bool copied = CopyFileW(Join(dist, L"wedge.exe").c_str(), wedge.c_str(), FALSE) &&
                  CopyFileW(standIn.c_str(), fakeWedge2.c_str(), FALSE) &&
                  CopyFileW(Join(dist, L"wedge2.exe").c_str(), wedge2.c_str(), FALSE) &&
                  CopyFileW(standIn.c_str(), program.c_str(), FALSE);
    if (!copied) {
        std::fprintf(stderr, "launch_ratio: cannot copy the programs into %ls (error %lu)\n", folder.c_str(),
                     GetLastError());
        return 1;
    }
    const std::wstring stamp = Join(folder, L"stamp");
    SetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", stamp.c_str());

    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const std::wstring title =
        L" \"Tolvek: Console - closing this window will kill your program. (" + pid + L")\"";
    // What the wedge hands wedge2 for the command "C:\work x.exe", and for
    // the stand-in in wedge2's folder.
    const std::wstring fakeWedge2Line =
        L"\"" + fakeWedge2 + L"\" " + pid + L" 4 0 \"\" C:\\work x.exe" + title;
    const std::wstring wedge2Line =
        L"\"" + wedge2 + L"\" " + pid + L" 4 0 \"\" " + inner + L" stand_in.exe" + title;
    std::vector<Variant> variants = {
        {"wedge", "wedge", L"\"" + wedge + L"\" \\e4 C:\\work x.exe", Start::AsTheParentStartsTheWedge},
        {"wedge", "bare launcher", L"\"" + Join(benchFolder, L"bare_launcher.exe") + L"\" " + fakeWedge2Line,
         Start::AsTheParentStartsTheWedge, true},
        {"wedge", "stand-in in a new console", L"\"" + fakeWedge2 + L"\"", Start::InANewConsole},
        {"wedge", "cmd /c start /wait", L"cmd.exe /c start \"\" /wait \"" + fakeWedge2 + L"\"", Start::Plain},
        {"wedge2", "wedge2", wedge2Line, Start::AsTheWedgeStartsWedge2},
        // In the command's working directory, as wedge2 runs the program.
        {"wedge2", "bare launcher",
         L"\"" + Join(benchFolder, L"bare_wedge2.exe") + L"\" --chdir \"" + inner + L"\" \"" + program +
             L"\"",
         Start::AsTheWedgeStartsWedge2, true},
        {"wedge2", "bare + console line",
         L"\"" + Join(benchFolder, L"bare_wedge2.exe") + L"\" --chdir \"" + inner + L"\" --console-line \"" +
             program + L"\"",
         Start::AsTheWedgeStartsWedge2},
        {"wedge2", "stand-in in a new console", L"\"" + program + L"\"", Start::InANewConsole},
    };

    // One round first for the caches, then the rounds, each in a turned order.
    for (Variant& variant : variants) {
        RunOnce(variant, stamp);
        variant.samples.clear();
        variant.failures = 0;
    }
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < variants.size(); ++i) RunOnce(variants[(i + round) % variants.size()], stamp);

    std::printf("time from CreateProcessW to the stand-in's first instruction, ms, %d rounds\n", rounds);
    std::printf("  %-7s %-26s %5s %8s %8s %8s %10s\n", "group", "variant", "runs", "min", "median", "max",
                "/ bare");
    for (const Variant& variant : variants) {
        double bare = 0;
        for (const Variant& other : variants)
            if (other.isBare && std::string(other.group) == variant.group) bare = Median(other.samples);
        const double median = Median(variant.samples);
        std::printf(
            "  %-7s %-26s %5zu %8.2f %8.2f %8.2f %10.3f", variant.group, variant.name, variant.samples.size(),
            variant.samples.empty() ? 0 : *std::min_element(variant.samples.begin(), variant.samples.end()),
            median,
            variant.samples.empty() ? 0 : *std::max_element(variant.samples.begin(), variant.samples.end()),
            bare > 0 ? median / bare : 0);
        if (variant.failures) std::printf("   (%d runs left no stamp)", variant.failures);
        std::printf("\n");
    }

    for (const std::wstring& file : {wedge, fakeWedge2, wedge2, program, stamp}) DeleteFileW(file.c_str());
    RemoveDirectoryW(inner.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
