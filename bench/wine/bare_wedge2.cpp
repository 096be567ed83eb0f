// wedge2's bare launcher: a console program with wedge2's C runtime that
// starts a program as wedge2 does (its own standard handles, inherited;
// Ctrl+C turned back on; a kill-on-close job; created suspended, assigned,
// resumed) and waits. Its
// command tail is the command line of the program to start. With
// --console-line first, it also writes a line to its console after the
// resume, as wedge2 does, to show what that costs the program's start.
// With --chdir DIR (first) it moves to DIR before the start, as wedge2 moves
// to the command's working directory: under Wine the directory a process
// starts in changes how long its start takes.
#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "launch_common.h"

int main() {
    wchar_t* commandLine = bench::SkipProgramName(GetCommandLineW());
    constexpr wchar_t kChdir[] = L"--chdir ";
    if (wcsncmp(commandLine, kChdir, wcslen(kChdir)) == 0) {
        // The directory, in quotes or up to a blank, then one space.
        wchar_t* directory = commandLine + wcslen(kChdir);
        const bool quoted = *directory == L'"';
        if (quoted) ++directory;
        wchar_t* close = wcschr(directory, quoted ? L'"' : L' ');
        if (close == nullptr) return 1;
        *close = 0;
        if (!SetCurrentDirectoryW(directory)) return 1;
        commandLine = close + (quoted ? 2 : 1);
    }
    constexpr wchar_t kConsoleLine[] = L"--console-line ";
    const bool consoleLine = wcsncmp(commandLine, kConsoleLine, wcslen(kConsoleLine)) == 0;
    if (consoleLine) commandLine += wcslen(kConsoleLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The program gets Ctrl+C back, as wedge2 gives it: the new process group
    // that the wedge makes turned it off. Under Wine a child started with
    // Ctrl+C on takes about 5 ms longer to start, so a launcher without this
    // would not start the program in the same way.
    SetConsoleCtrlHandler(nullptr, FALSE);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &child))
        return 1;
    if (job != nullptr) AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    if (consoleLine) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            constexpr wchar_t kLine[] = L" ----Tolvek: running the program\r\n";
            DWORD written = 0;
            WriteConsoleW(console, kLine, static_cast<DWORD>(wcslen(kLine)), &written, nullptr);
            CloseHandle(console);
        }
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    if (job != nullptr) CloseHandle(job);
    return 0;
}
