// A stand-in wedge for the end-to-end tests: the first FLAKY_WEDGE_FAILS
// starts (counted in the file FLAKY_WEDGE_COUNT) write what the real wedge
// writes when its start of wedge2 fails with Wine's transient internal error
// (1359), FLAKY_WEDGE_PAUSE_MS after their opening, and end; every later
// start runs the real wedge of dist/ with the same command tail and handles,
// and ends as it ends.
#include <windows.h>

#include <fstream>
#include <string>

#include "harness.h"

namespace {

std::wstring Variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// The command line after our own path, as the wedge reads its request.
std::wstring Tail() {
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

void Write(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

int main() {
    const std::wstring countFile = Variable(L"FLAKY_WEDGE_COUNT");
    int starts = 0;
    std::ifstream(countFile.c_str()) >> starts;
    std::ofstream(countFile.c_str(), std::ios::trunc) << starts + 1;
    const std::wstring real = e2e::Join(e2e::DistDir(), L"wedge.exe");
    const std::wstring tail = Tail();

    if (starts < std::stoi(L"0" + Variable(L"FLAKY_WEDGE_FAILS"))) {
        // The wedge's opening, its pid line (the announce bit), and its
        // framed report with wedge2's line.
        const std::wstring wedge2Line = L"\"" + e2e::Join(e2e::DistDir(), L"wedge2.exe") + L"\" " +
                                        std::to_wstring(GetCurrentProcessId()) + L" 132 0 \"\" " + tail;
        Write("  \r\n ----Tolvek wedge: pid for wedge is " + std::to_string(GetCurrentProcessId()) + ".\r\n");
        Sleep(static_cast<DWORD>(std::stoul(L"0" + Variable(L"FLAKY_WEDGE_PAUSE_MS"))));
        Write("\r\n ----Tolvek wedge error: could not run (" + e2e::WedgeBytes(wedge2Line) +
              ").\r\n     error # 1359 \"" + e2e::SystemTextBytes(ERROR_INTERNAL_ERROR) + "\".\r\n");
        return 0;
    }

    std::wstring line = L"\"" + real + L"\" " + tail;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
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
