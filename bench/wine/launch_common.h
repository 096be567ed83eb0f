// Shared by the launch benchmark's programs.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// The command tail: past a quoted or plain program name and the blanks after it.
inline wchar_t* SkipProgramName(wchar_t* p) {
    if (*p == L'"') {
        ++p;
        while (*p != 0 && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (*p != 0 && *p <= L' ') ++p;
    return p;
}

inline std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    return folder + L"\\" + name;
}

// The folder of the running program.
inline std::wstring OwnFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring own(path, n);
    return own.substr(0, own.find_last_of(L'\\'));
}

// An argument in UTF-8 as UTF-16.
inline std::wstring Wide(const char* argument) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, argument, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, argument, -1, wide.data(), n);
    return wide;
}

// The programs folder: argv[2] when given, else ..\dist beside the benchmark.
inline std::wstring ProgramsFolder(int argc, char** argv) {
    if (argc > 2) return Wide(argv[2]);
    const std::wstring bench = OwnFolder();
    return Join(bench.substr(0, bench.find_last_of(L'\\')), L"dist");
}

// Performance-counter ticks as milliseconds.
inline double Milliseconds(LONGLONG ticks) {
    static const double perTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1000.0 / static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(ticks) * perTick;
}

}  // namespace bench
