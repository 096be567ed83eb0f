// The stand-in program of the launch benchmark: at its first instruction,
// before any C runtime start-up, it writes the performance counter to the
// file that WEDGE_BENCH_STAMP names, and ends.
#include <windows.h>

extern "C" void StandInEntry() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"WEDGE_BENCH_STAMP", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        HANDLE file =
            CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, &now, sizeof now, &written, nullptr);
            CloseHandle(file);
        }
    }
    ExitProcess(0);
}
