// What the stand-in programs of the end-to-end tests share: they read their
// settings from variables and hand their own command tail and handles on to
// the real program of the chain.
#pragma once

#include <windows.h>

#include <string>

namespace e2e {

inline std::wstring VariableOf(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// The command line after our own path and the one space behind it, as the
// chain's programs read their requests.
inline std::wstring CommandTail() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line != 0 && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != 0 && *line != L' ') ++line;
    }
    if (*line == L' ') ++line;
    return line;
}

// Runs `program` with our command tail, standard handles and console, and
// gives the status it ends with (1 when it cannot be started).
inline int RunInstead(const std::wstring& program) {
    const std::wstring tail = CommandTail();
    std::wstring line = L"\"" + program + L"\"" + (tail.empty() ? L"" : L" " + tail);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created))
        return 1;
    CloseHandle(created.hThread);
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hProcess);
    return static_cast<int>(code);
}

}  // namespace e2e
