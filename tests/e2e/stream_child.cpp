// The program of the library's thread tests: copies its standard input to
// its standard output until the input ends, then ends with 0. It outlives
// Ctrl+C and Ctrl+Break, so that only the end of its input or a terminate
// ends it, and what reaches the stream is exactly what was written to it;
// the event named by its argument is set once its handler is in place,
// before which a Ctrl+C would end it as at a keyboard.
#include <windows.h>

namespace {

BOOL WINAPI Outlive(DWORD) {
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    SetConsoleCtrlHandler(Outlive, TRUE);
    if (argc > 1) {
        const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
        if (ready != nullptr) {
            SetEvent(ready);
            CloseHandle(ready);
        }
    }
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    static char buffer[16384];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD done = 0; done < got;) {
            DWORD wrote = 0;
            if (!WriteFile(output, buffer + done, got - done, &wrote, nullptr) || wrote == 0) return 1;
            done += wrote;
        }
    }
    return 0;
}
