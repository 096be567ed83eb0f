// A stand-in wedge2 for the end-to-end tests, put beside a copy of the wedge:
// it waits LATE_WEDGE2_MS, then runs the real wedge2 that LATE_WEDGE2_REAL
// names with its own command tail, handles and console, and ends as it ends.
// It stands for a wedge2 that comes late, on a loaded machine.
#include <windows.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// The command line after our own path.
std::wstring Tail() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line != 0 && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != 0 && *line != L' ') ++line;
    }
    return line;
}

}  // namespace

int main() {
    Sleep(static_cast<DWORD>(std::stoul(L"0" + Variable(L"LATE_WEDGE2_MS"))));
    const std::wstring real = Variable(L"LATE_WEDGE2_REAL");
    std::wstring line = L"\"" + real + L"\"" + Tail();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(real.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created))
        return 1;
    CloseHandle(created.hThread);
    WaitForSingleObject(created.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(created.hProcess, &code);
    return static_cast<int>(code);
}
