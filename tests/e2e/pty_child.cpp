// The interactive program of the pseudo-console tests, one mode per first
// argument. It uses the C runtime as a new user's program does: printf
// without a flush, scanf-style reads, _getch.
#include <windows.h>
//
#include <conio.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "pty_lines.h"

namespace {

bool Set(const char* name) {
    return GetEnvironmentVariableA(name, nullptr, 0) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prompt") {
        printf("a terminal: %s\n", _isatty(1) ? "yes" : "no");
        printf("Your name? ");
        char name[100] = {};
        if (!fgets(name, sizeof name, stdin)) return 5;
        name[strcspn(name, "\r\n")] = '\0';
        printf("Hello, %s!\n", name);
        return 0;
    }
    if (mode == "getch") {
        printf("Press a key: ");
        const int key = _getch();
        printf("key %d\n", key);
        return 0;
    }
    if (mode == "colour") {
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        SetConsoleTextAttribute(output, FOREGROUND_RED | FOREGROUND_INTENSITY);
        printf("red");
        fflush(stdout);
        SetConsoleTextAttribute(output, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
        printf(" normal\n");
        return 0;
    }
    if (mode == "size") {
        // The console's size now, and again after each line of input.
        for (;;) {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
            printf("size %dx%d\n", info.srWindow.Right - info.srWindow.Left + 1,
                   info.srWindow.Bottom - info.srWindow.Top + 1);
            fflush(stdout);
            char line[64];
            if (!fgets(line, sizeof line, stdin)) return 0;
        }
    }
    if (mode == "lines") {
        // Until the end of the input.
        int lines = 0;
        char line[256];
        while (fgets(line, sizeof line, stdin)) ++lines;
        printf("lines %d\n", lines);
        return 0;
    }
    if (mode == "variables") {
        printf("settings %s, host %s\n", Set("WEDGE_PSEUDO_CONSOLE") ? "set" : "unset",
               Set("WEDGE_PSEUDO_CONSOLE_HOST") ? "set" : "unset");
        return 0;
    }
    if (mode == "mebibyte") {
        // Everything at once, then gone: the console's tail must still arrive.
        const std::string bytes = e2e::MebibyteLines();
        DWORD written = 0;
        for (size_t at = 0; at < bytes.size(); at += 65536)
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data() + at,
                      static_cast<DWORD>(bytes.size() - at < 65536 ? bytes.size() - at : 65536), &written,
                      nullptr);
        ExitProcess(7);
    }
    if (mode == "wait") {
        // Until Ctrl+C ends it the default way.
        printf("waiting\n");
        fflush(stdout);
        Sleep(60000);
        return 9;
    }
    if (mode == "exit" && argc > 2) ExitProcess(strtoul(argv[2], nullptr, 0));
    return 2;
}
