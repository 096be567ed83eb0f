// The spy wedge2 of the end-to-end tests: what it is told through its
// environment, and a reader for the report it leaves. The spy reports what
// it received into a file of its own, so the report never mixes with the
// stream under test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {

// Where the spy writes its report; it writes it at its start, whole or not
// at all, and "<report>.end" when it ends normally.
inline constexpr wchar_t kSpyReportVariable[] = L"WEDGE_SPY_REPORT";
// What it does after the report, in order, separated by commas:
//   mark        writes kSpyStdoutMark to standard output, kSpyStderrMark to error
//   out:N       writes SpyPattern(N) to standard output
//   stdin       copies standard input to standard output up to its end
//   sleep:N     sleeps N ms
//   cut         closes the wedge's handles to the spy's process, so that the
//               wedge's wait fails (the wedge is found by the pid on the command line)
//   exit:N      ends at once with exit code N, without the end file
inline constexpr wchar_t kSpyActionsVariable[] = L"WEDGE_SPY_ACTIONS";
// Names of environment variables to report, separated by ';'.
inline constexpr wchar_t kSpyEnvironmentVariable[] = L"WEDGE_SPY_ENV";

inline constexpr char kSpyStdoutMark[] = "<spy stdout>\r\n";
inline constexpr char kSpyStderrMark[] = "<spy stderr>\r\n";

// Bytes that no chunking or reordering leaves unchanged.
inline std::string SpyPattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>('a' + (state >> 16) % 26);
    }
    return bytes;
}

struct SpyReport {
    std::wstring commandLine;  // GetCommandLineW, exact
    bool hasTitle = false;
    std::wstring title;
    DWORD showWindow = 0;
    DWORD xCountChars = 0;
    DWORD yCountChars = 0;
    DWORD flags = 0;
    DWORD processId = 0;
    std::wstring currentDirectory;
    // Absent when the variable does not exist.
    std::map<std::wstring, std::optional<std::wstring>> environment;
    DWORD stdinType = 0;
    DWORD stdoutType = 0;
    DWORD stderrType = 0;
    // QueryPerformanceCounter at the spy's start, and at its end when it ended normally.
    LONGLONG startCounter = 0;
    LONGLONG endCounter = 0;
    // How many of the wedge's handles "cut" closed.
    int cutHandles = 0;
};

// The spy as built beside the test program.
std::wstring SpyProgram();

// The variables that make the spy report to `reportPath` and act.
std::vector<std::pair<std::wstring, std::wstring>> SpyEnvironment(const std::wstring& reportPath,
                                                                  const std::wstring& actions = L"",
                                                                  const std::wstring& variables = L"");

// False when there is no report (the spy did not start).
bool ReadSpyReport(const std::wstring& reportPath, SpyReport* report);
// Waits until the report exists; false after the time-out.
bool WaitForSpyReport(const std::wstring& reportPath, DWORD timeoutMs);

// A folder of a test's own with a copy of the wedge and, beside it, the spy
// under the name the wedge derives (wedge2.exe; wedgec.exe or grevodak.exe
// in cygwin mode, the latter with the wedge named plomtarix.exe). An empty
// spy name leaves wedge2 missing.
class SpyFolder {
public:
    explicit SpyFolder(const std::wstring& hint = L"wedge-spy", const std::wstring& spyName = L"wedge2.exe",
                       const std::wstring& wedgeName = L"wedge.exe");
    const TempFolder& folder() const {
        return folder_;
    }
    const std::wstring& wedge() const {
        return wedge_;
    }
    const std::wstring& report() const {
        return report_;
    }
    std::wstring Path(const std::wstring& name) const {
        return Join(folder_.path(), name);
    }
    // Runs the wedge with `tail`, the spy told to act and report as given.
    RunResult Run(const std::wstring& tail, const std::wstring& actions = L"",
                  const std::wstring& variables = L"", RunOptions options = {}) const;
    bool ReadReport(SpyReport* report) const {
        return ReadSpyReport(report_, report);
    }

private:
    TempFolder folder_;
    std::wstring wedge_;
    std::wstring report_;
};

// The format of the report file: one item a line, a name, a space and the
// value as UTF-16 units in hex, four digits each.
std::string EncodeSpyLine(const std::wstring& name, const std::wstring& value);

}  // namespace e2e
