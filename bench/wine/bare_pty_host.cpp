// The bare pseudo-console host: the least that runs a program in a pseudo
// console under Wine 8 and copies what the console writes to its own
// standard output, and its standard input to the console's. Wine's
// CreatePseudoConsole attaches no child by itself, so the host starts itself
// again into the console as a helper (BARE_PTY_HELPER set), which opens
// CONIN$ and CONOUT$ and starts the program with them. Its command tail is
// the program's command line; it ends with the program's status once the
// console's output has ended.
#include <windows.h>

#include "launch_common.h"

namespace {

HANDLE consoleInput, consoleOutput;

DWORD WINAPI CopyOut(void*) {
    char buffer[65536];
    DWORD got = 0, written = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (ReadFile(consoleOutput, buffer, sizeof buffer, &got, nullptr) && got > 0)
        WriteFile(out, buffer, got, &written, nullptr);
    return 0;
}

DWORD WINAPI CopyIn(void*) {
    char buffer[4096];
    DWORD got = 0, written = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        WriteFile(consoleInput, buffer, got, &written, nullptr);
    return 0;
}

int Helper() {
    SetEnvironmentVariableW(L"BARE_PTY_HELPER", nullptr);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION child{};
    // The host gave the helper the program's own command line.
    if (!CreateProcessW(nullptr, GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return 126;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

}  // namespace

int main() {
    if (GetEnvironmentVariableW(L"BARE_PTY_HELPER", nullptr, 0) > 0) return Helper();
    wchar_t* commandLine = bench::SkipProgramName(GetCommandLineW());

    HANDLE inputRead = nullptr, outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &consoleInput, nullptr, 0) ||
        !CreatePipe(&consoleOutput, &outputWrite, nullptr, 0))
        return 125;
    using Create = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
    using Close = void(WINAPI*)(void*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto create =
        reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
    const auto close =
        reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    void* console = nullptr;
    if (create == nullptr || close == nullptr ||
        FAILED(create(COORD{80, 25}, inputRead, outputWrite, 0, &console)))
        return 125;
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    HANDLE copyOut = CreateThread(nullptr, 0, CopyOut, nullptr, 0, nullptr);
    CreateThread(nullptr, 0, CopyIn, nullptr, 0, nullptr);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE.
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, 0x00020016, console, sizeof console, nullptr, nullptr))
        return 125;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"BARE_PTY_HELPER", L"1");
    PROCESS_INFORMATION helper{};
    if (!CreateProcessW(self, commandLine, nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &startup.StartupInfo, &helper))
        return 125;
    WaitForSingleObject(helper.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(helper.hProcess, &status);
    close(console);
    WaitForSingleObject(copyOut, 10000);
    return static_cast<int>(status);
}
