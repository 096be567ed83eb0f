// What the wedge adds around wedge2, measured from one parent: the time from
// starting the wedge to wedge2's start and from wedge2's end to the wedge's
// end, against starting the spy directly. Run by hand under Wine:
//   launch_timing.exe [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "spy_report.h"

namespace {

LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

struct Sample {
    double toStart = 0;  // ms from the parent's start call to the spy's first instruction
    double fromEnd = 0;  // ms from the spy's last instruction to the parent seeing the end
};

bool Measure(const std::wstring& program, const std::wstring& tail, const std::wstring& report,
             DWORD creationFlags, Sample* sample) {
    DeleteFileW(report.c_str());
    DeleteFileW((report + L".end").c_str());
    e2e::RunOptions options;
    options.environment = e2e::SpyEnvironment(report);
    options.creationFlags = creationFlags;
    const LONGLONG before = Now();
    const e2e::RunResult result = e2e::RunProgram(program, tail, options);
    const LONGLONG after = Now();
    e2e::SpyReport spy;
    if (!result.exited || !e2e::ReadSpyReport(report, &spy) || spy.endCounter == 0) return false;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ms = 1000.0 / static_cast<double>(frequency.QuadPart);
    sample->toStart = static_cast<double>(spy.startCounter - before) * ms;
    sample->fromEnd = static_cast<double>(after - spy.endCounter) * ms;
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const e2e::SpyFolder folder(L"wedge-timing");
    const std::wstring& wedge = folder.wedge();
    const std::wstring spy = folder.Path(L"wedge2.exe");
    const std::wstring& report = folder.report();

    // The wedge, the spy started directly, and the spy in a console of its
    // own as the wedge starts it, to tell the console's share.
    struct Way {
        const char* name;
        std::wstring program;
        std::wstring tail;
        DWORD flags;
        std::vector<double> toStart, fromEnd;
    };
    Way ways[] = {{"through the wedge", wedge, L"\\e4 C:\\work x.exe", 0, {}, {}},
                  {"spy directly", spy, L"", 0, {}, {}},
                  {"spy in a new console", spy, L"", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, {}, {}}};
    Sample sample;
    // One of each first, for the caches.
    for (Way& way : ways) Measure(way.program, way.tail, report, way.flags, &sample);
    for (int i = 0; i < runs; ++i) {
        for (Way& way : ways) {
            if (!Measure(way.program, way.tail, report, way.flags, &sample)) continue;
            way.toStart.push_back(sample.toStart);
            way.fromEnd.push_back(sample.fromEnd);
        }
    }
    std::printf("medians over %d runs, ms           start to wedge2's start   wedge2's end to the end\n",
                runs);
    for (const Way& way : ways)
        std::printf("  %-22s (%2zu runs)   %8.1f               %8.1f\n", way.name, way.toStart.size(),
                    Median(way.toStart), Median(way.fromEnd));
    const double directStart = Median(ways[1].toStart), directEnd = Median(ways[1].fromEnd);
    const double consoleStart = Median(ways[2].toStart), consoleEnd = Median(ways[2].fromEnd);
    std::printf("ratio wedge / direct:            %8.2f               %8.2f\n",
                directStart > 0 ? Median(ways[0].toStart) / directStart : 0,
                directEnd > 0 ? Median(ways[0].fromEnd) / directEnd : 0);
    std::printf("ratio wedge / new console:       %8.2f               %8.2f\n",
                consoleStart > 0 ? Median(ways[0].toStart) / consoleStart : 0,
                consoleEnd > 0 ? Median(ways[0].fromEnd) / consoleEnd : 0);
    return 0;
}
