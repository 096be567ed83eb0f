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
             Sample* sample) {
    DeleteFileW(report.c_str());
    DeleteFileW((report + L".end").c_str());
    e2e::RunOptions options;
    options.environment = e2e::SpyEnvironment(report);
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
    e2e::TempFolder folder(L"wedge-timing");
    const std::wstring wedge = folder.Copy(e2e::Join(e2e::DistDir(), L"wedge.exe"), L"wedge.exe");
    const std::wstring spy = folder.Copy(e2e::SpyProgram(), L"wedge2.exe");
    const std::wstring report = e2e::Join(folder.path(), L"report.txt");

    std::vector<double> wedgeStart, wedgeEnd, directStart, directEnd;
    Sample sample;
    // One of each first, for the caches.
    Measure(wedge, L"\\e4 C:\\work x.exe", report, &sample);
    Measure(spy, L"", report, &sample);
    for (int i = 0; i < runs; ++i) {
        if (Measure(wedge, L"\\e4 C:\\work x.exe", report, &sample)) {
            wedgeStart.push_back(sample.toStart);
            wedgeEnd.push_back(sample.fromEnd);
        }
        if (Measure(spy, L"", report, &sample)) {
            directStart.push_back(sample.toStart);
            directEnd.push_back(sample.fromEnd);
        }
    }
    const double ws = Median(wedgeStart), we = Median(wedgeEnd);
    const double ds = Median(directStart), de = Median(directEnd);
    std::printf("runs: %zu through the wedge, %zu direct (medians)\n", wedgeStart.size(), directStart.size());
    std::printf("start to wedge2's start: wedge %.1f ms, direct %.1f ms, ratio %.2f\n", ws, ds,
                ds > 0 ? ws / ds : 0);
    std::printf("wedge2's end to the end: wedge %.1f ms, direct %.1f ms, ratio %.2f\n", we, de,
                de > 0 ? we / de : 0);
    return 0;
}
