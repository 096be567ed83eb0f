// The test debugger of the end-to-end tests: attaches to the process whose
// id is its one argument, as an IDE's debugger does, runs the debug loop and
// says on standard output "debugger: attached" and, when the process has
// ended, "debugger: exit <code>"; it ends with 0, or 1 when it cannot attach.
#include <windows.h>

#include <string>

namespace {

void Say(const std::string& line) {
    const std::string bytes = "debugger: " + line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 1;
    const DWORD processId = static_cast<DWORD>(std::stoul(argv[1]));
    if (!DebugActiveProcess(processId)) {
        Say("cannot attach: " + std::to_string(GetLastError()));
        return 1;
    }
    Say("attached");
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) return 1;
        DWORD continued = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The attach's own breakpoint is ours; every other exception is the program's.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    continued = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                Say("exit " + std::to_string(event.u.ExitProcess.dwExitCode));
                ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
                return 0;
            default:
                break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continued);
    }
}
