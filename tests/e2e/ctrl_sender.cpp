// Presses Ctrl+C in a console: started in a console of its own with
//   ctrl_sender EVENT COUNT COMMAND-LINE
// it runs COMMAND-LINE in that console with its own standard handles, waits
// for the named event EVENT (the program under test sets it when it is
// ready), then sends COUNT Ctrl+C events to the console, 300 ms apart, and
// ends with the command's exit status.
#include <windows.h>

#include <string>

namespace {

BOOL WINAPI Survive(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// The rest of the command line after `count` blank-separated words.
const wchar_t* After(const wchar_t* line, int count) {
    bool quoted = false;
    while (*line == L' ') ++line;
    for (int word = 0; word <= count && *line; ++word) {
        if (word == count) return line;
        while (*line && (quoted || *line != L' ')) {
            if (*line == L'"') quoted = !quoted;
            ++line;
        }
        while (*line == L' ') ++line;
    }
    return line;
}

std::wstring Word(const wchar_t* line, int index) {
    const wchar_t* start = After(line, index);
    const wchar_t* end = start;
    while (*end && *end != L' ') ++end;
    return std::wstring(start, end);
}

}  // namespace

int main() {
    SetConsoleCtrlHandler(Survive, TRUE);
    const wchar_t* line = GetCommandLineW();
    const std::wstring eventName = Word(line, 1);
    const int count = std::stoi(Word(line, 2));
    std::wstring command = After(line, 3);
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return 200;
    CloseHandle(info.hThread);
    if (WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) Sleep(300);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        }
    }
    WaitForSingleObject(info.hProcess, 60000);
    DWORD status = 201;
    GetExitCodeProcess(info.hProcess, &status);
    return static_cast<int>(status);
}
