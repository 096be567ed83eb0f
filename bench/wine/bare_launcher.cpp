// The wedge's bare launcher: a GUI program with the wedge's C runtime that
// does nothing but the wedge's start of wedge2 (the same creation flags,
// start-up fields and inherited handles) and the wait. Its command tail is
// the command line of the program to start.
#include <windows.h>

#include "launch_common.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t* commandLine = bench::SkipProgramName(GetCommandLineW());
    wchar_t title[] = L"Tolvek: Console - closing this window will kill your program. (1)";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpTitle = title;
    startup.dwXCountChars = 80;
    startup.dwYCountChars = 200;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USECOUNTCHARS | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_SHOWNORMAL;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE,
                        CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &child))
        return 1;
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}
