// The echo child: reports what it received on its standard output (see
// echo_report.h).
#include <windows.h>
//
#include <shellapi.h>
#include <tlhelp32.h>

#include <map>
#include <string>

#include "echo_report.h"
#include "harness.h"

namespace {

// Builds the whole line first and sends it in one write. A failed write is ignored, so the actions
// go on when standard output is closed, as after closeout.
void Say(const std::string& line) {
    const std::string bytes = "echo: " + line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

std::wstring Variable(const wchar_t* name, bool* present) {
    std::wstring value(32768, L'\0');
    // A variable that is set but empty also gives length 0, so the error code has to decide.
    // Without this reset, a not-found code left by an earlier call could make an empty variable
    // look absent.
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    *present = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    value.resize(length);
    return value;
}

// Cuts the first field off the list and drops its separator: "exit:3,ready" with ',' returns
// "exit:3" and leaves "ready". Without a separator the whole list is returned and the list becomes
// empty, which is what ends the callers' loops.
std::wstring Field(std::wstring* list, wchar_t separator) {
    const size_t at = list->find(separator);
    std::wstring field = list->substr(0, at);
    list->erase(0, at == std::wstring::npos ? list->size() : at + 1);
    return field;
}

// A sleeping grandchild; its pid, or 0 with the error code in `error`.
DWORD Spawn(DWORD creationFlags, DWORD* error) {
    // The new process inherits this environment, so the change is made here and stays in force for
    // the rest of this process. It does not disturb the running action list, which main has
    // already copied.
    SetEnvironmentVariableW(e2e::kEchoActions, L"sleep:120000");
    SetEnvironmentVariableW(e2e::kEchoVariables, nullptr);
    // CreateProcessW may write into its command line, so it gets a modifiable string.
    std::wstring line = L"\"" + e2e::EchoProgram() + L"\"";
    // No handles of ours: the parent's stream must not wait for it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr,
                        &startup, &info)) {
        *error = GetLastError();
        return 0;
    }
    // Closing the handles does not end the grandchild; it runs on and is known from here by its id
    // alone.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

// The status the program ends with on Ctrl+C or Ctrl+Break; -1: ignore them.
LONG gCtrlStatus = -1;

// The system calls this on a thread of its own, beside whatever action main is carrying out. Other
// events return FALSE and go on to the next handler; TRUE marks the event as handled, so the
// process stays. The line is written before ExitProcess, since nothing runs here after it.
BOOL WINAPI OnCtrl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Say(event == CTRL_C_EVENT ? "ctrl-c" : "ctrl-break");
    if (gCtrlStatus >= 0) ExitProcess(static_cast<UINT>(gCtrlStatus));
    return TRUE;
}

void Busy(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    // The volatile counter keeps the compiler from dropping the inner loop, which does the work
    // between two looks at the clock.
    volatile unsigned spin = 0;
    while (GetTickCount64() < until)
        for (int i = 0; i < 100000; ++i) spin = spin + 1;
}

// Committed and every page touched, so that it counts as used.
void Touch(size_t mebibytes) {
    // 3 MiB gives 3 << 20 = 3145728 bytes, which the loop below touches in 768 steps of 4096. The
    // memory is not released, so it counts until the process ends.
    const size_t size = mebibytes << 20;
    auto* memory =
        static_cast<volatile char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (memory == nullptr) return;
    for (size_t at = 0; at < size; at += 4096) memory[at] = 1;
}

// This process, its parent and its parent's parent, as far as they are known.
std::string Chain() {
    std::map<DWORD, DWORD> parents;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the size is set beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            parents[entry.th32ProcessID] = entry.th32ParentProcessID;
        CloseHandle(snapshot);
    }
    std::string ids;
    DWORD id = GetCurrentProcessId();
    // Climbs from this process through at most three ids and stops early at id 0 or at a process
    // missing from the snapshot. Each id is followed by a space, as in "120 88 40 ", the form that
    // AwaitChain reads.
    for (int i = 0; i < 3 && id != 0; ++i) {
        ids += std::to_string(id) + " ";
        const auto found = parents.find(id);
        id = found == parents.end() ? 0 : found->second;
    }
    return ids;
}

void WriteFileText(const std::wstring& path, const std::string& text) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void AppendFileText(const std::wstring& path, const std::string& text) {
    // With append access alone, each write lands at the end of the file, and the sharing flags let
    // several children add to one file at the same time.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Waits for each process named in the file to end; the ones still running
// after 20 s are reported. Returns how many.
DWORD AwaitChain(const std::wstring& path) {
    std::string ids;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A list that cannot be opened counts as one process still running, so it is not mistaken for
    // a chain that has ended.
    if (file == INVALID_HANDLE_VALUE) return 1;
    // Ample for what Chain writes: three ids of at most 10 digits, each with a space, take 33
    // bytes.
    char buffer[256];
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) ids.assign(buffer, got);
    CloseHandle(file);
    DWORD alive = 0;
    size_t at = 0;
    while (at < ids.size()) {
        const size_t end = ids.find(' ', at);
        // For "120 88 40 " the first pass takes "120" and moves on to offset 4. Without a closing
        // space, end is npos and the substring runs to the end of the text.
        const DWORD id = std::stoul(ids.substr(at, end - at));
        at = end == std::string::npos ? ids.size() : end + 1;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
        // A process that cannot be opened is taken as ended.
        if (process == nullptr) continue;
        // The 20 s apply to each process in turn, so three that hang take a minute.
        if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) {
            Say("alive=" + std::to_string(id));
            ++alive;
        }
        CloseHandle(process);
    }
    return alive;
}

}  // namespace

int main() {
    // The pid comes before all else: the example parent tests expect it directly after the wedge's
    // opening.
    Say("pid=" + std::to_string(GetCurrentProcessId()));
    Say("line=" + e2e::EchoEscape(GetCommandLineW()));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv != nullptr && i < count; ++i) Say("arg=" + e2e::EchoEscape(argv[i]));
    if (argv != nullptr) LocalFree(argv);
    std::wstring directory(32768, L'\0');
    // The call returns the length without the terminator, which trims the buffer to the path.
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    Say("cwd=" + e2e::EchoEscape(directory));

    bool present = false;
    std::wstring names = Variable(e2e::kEchoVariables, &present);
    while (!names.empty()) {
        const std::wstring name = Field(&names, L';');
        // The flag separates a variable set to nothing, reported as "env NAME=", from one that is
        // not set, reported as "unset NAME".
        const std::wstring value = Variable(name.c_str(), &present);
        Say(present ? "env " + e2e::EchoEscape(name) + "=" + e2e::EchoEscape(value)
                    : "unset " + e2e::EchoEscape(name));
    }

    std::string input;
    char unit = 0;
    DWORD got = 0;
    bool ended = true;
    // Reads byte by byte so that nothing after the line feed is taken from the stream.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &unit, 1, &got, nullptr) && got == 1) {
        if (unit == '\n') {
            ended = false;
            break;
        }
        input.push_back(unit);
    }
    if (!input.empty() && input.back() == '\r') input.pop_back();
    // An empty line is still reported, as "stdin=" with no text, and so is text cut off before its
    // line end. Only an input that ends without a line feed and leaves no text gives no line at
    // all.
    if (!ended || !input.empty()) Say("stdin=" + e2e::EchoEscape(e2e::Widen(input)));

    DWORD exitCode = 0;
    std::wstring actions = Variable(e2e::kEchoActions, &present);
    while (!actions.empty()) {
        std::wstring action = Field(&actions, L',');
        // Only the first colon is cut, so "image:C:\ran.txt" leaves the path "C:\ran.txt" whole. A
        // comma cannot be part of an argument, since it has already split the actions. A verb that
        // matches none of the tests below is passed over.
        const std::wstring verb = Field(&action, L':');
        if (verb == L"spawn" || verb == L"breakaway") {
            DWORD error = 0;
            // A job that does not allow breakaway makes the start fail, and the error code is then
            // reported in place of an id.
            const DWORD grandchild = Spawn(verb == L"breakaway" ? CREATE_BREAKAWAY_FROM_JOB : 0, &error);
            Say(grandchild != 0 ? "grandchild=" + std::to_string(grandchild)
                                : "spawn-error=" + std::to_string(error));
        }
        if (verb == L"names") Say("names=" + e2e::EchoNames(e2e::EnvironmentNames()));
        if (verb == L"handle") {
            // A handle value of the parent's: what is written reaches the
            // parent's pipe only if the handle was inherited.
            HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(action)));
            const std::string bytes = "reached " + std::to_string(GetCurrentProcessId());
            DWORD written = 0;
            WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        if (verb == L"sleep") Sleep(static_cast<DWORD>(std::stoul(action)));
        // Only stores the status: later actions still run, and await can replace it. A negative
        // number wraps to 32 bits, so exit:-1073741819 ends with 0xC0000005.
        if (verb == L"exit") exitCode = std::stoul(action);
        // ctrl:N ends with N on Ctrl+C or Ctrl+Break; ctrl:ignore stays.
        if (verb == L"ctrl") {
            // Set before the handler is installed, so that the first event already finds the right
            // status.
            gCtrlStatus = action == L"ignore" ? -1 : static_cast<LONG>(std::stoul(action));
            SetConsoleCtrlHandler(OnCtrl, TRUE);
        }
        if (verb == L"ready") Say("ready");
        if (verb == L"thread") Say("thread=" + std::to_string(GetCurrentThreadId()));
        if (verb == L"partial") {
            const std::string bytes = e2e::Narrow(action);
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                      &written, nullptr);
            // Leaves at once, without the "end" line, so that these bytes are the last ones. The
            // status is that of an earlier exit action, if there was one.
            ExitProcess(exitCode);
        }
        if (verb == L"stderr") {
            const std::string bytes = "echo-error: " + e2e::Narrow(action) + "\r\n";
            DWORD written = 0;
            if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                           &written, nullptr))
                Say("stderr-error=" + std::to_string(GetLastError()));
        }
        if (verb == L"signal") {
            // Opens an existing event only; when there is none, nothing is reported.
            HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, action.c_str());
            if (event != nullptr) {
                SetEvent(event);
                CloseHandle(event);
            }
        }
        if (verb == L"busy") Busy(static_cast<DWORD>(std::stoul(action)));
        if (verb == L"memory") Touch(std::stoul(action));
        if (verb == L"codepage") Say("codepage=" + std::to_string(GetConsoleOutputCP()));
        if (verb == L"chain") WriteFileText(action, Chain());
        if (verb == L"await") exitCode = AwaitChain(action);
        if (verb == L"image") {
            std::wstring path(32768, L'\0');
            path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
            AppendFileText(action, e2e::Narrow(path) + "\n");
        }
        if (verb == L"pipe") {
            // Opens \\.\pipe\<name> as soon as it exists, sends terminate
            // and reports whether the other end kept it.
            const std::wstring path = L"\\\\.\\pipe\\" + action;
            HANDLE pipe = INVALID_HANDLE_VALUE;
            for (int attempt = 0; attempt < 1000 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
                pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
                // 1000 attempts with 5 ms between them give the 5 s. A pipe whose instances are
                // all taken also fails to open and is tried again.
                if (pipe == INVALID_HANDLE_VALUE) Sleep(5);
            }
            if (pipe == INVALID_HANDLE_VALUE) {
                Say("pipe-unopened");
            } else {
                DWORD written = 0;
                // 10 is the length of "terminate" and its line feed, without the closing zero.
                WriteFile(pipe, "terminate\n", 10, &written, nullptr);
                char buffer[256];
                DWORD taken = 0;
                std::string read;
                // Runs until the other end closes the pipe, which makes the read fail, so this
                // waits as long as that end stays open.
                while (ReadFile(pipe, buffer, sizeof buffer, &taken, nullptr) && taken > 0)
                    read.append(buffer, taken);
                Say("pipe-read=" + e2e::EchoEscape(e2e::Widen(read)));
                CloseHandle(pipe);
            }
        }
        if (verb == L"squat") {
            // Makes an instance of \\.\pipe\<name> that takes any client,
            // held until the child ends.
            const std::wstring path = L"\\\\.\\pipe\\" + action;
            const HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE,
                                                 PIPE_UNLIMITED_INSTANCES, 0, 4096, 0, nullptr);
            Say(pipe != INVALID_HANDLE_VALUE ? "squatting" : "squat-error=" + std::to_string(GetLastError()));
        }
        if (verb == L"closeout") {
            CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
            // Nothing later writes to the value, which a new handle may take.
            SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
            // Written directly because Say goes to standard output, which is closed by now.
            const std::string bytes = "echo: stderr after stdout closed\r\n";
            DWORD written = 0;
            if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                           &written, nullptr))
                exitCode = GetLastError();
        }
        if (verb == L"flood") {
            const std::string bytes = e2e::EchoPattern(64 * 1024);
            DWORD written = 0;
            // A full pipe blocks the write; only a failure, such as the reader closing its end,
            // leaves the loop. The error code is taken before any other call can change it.
            while (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                             &written, nullptr)) {
            }
            ExitProcess(GetLastError());
        }
        if (verb == L"out") {
            // The report goes on on a line of its own.
            const std::string bytes = e2e::EchoPattern(std::stoul(action)) + "\r\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                      &written, nullptr);
        }
    }
    // The reader takes this line as proof of a whole report, so it must come last. Runs that end
    // inside partial, flood or the Ctrl handler do not write it.
    Say("end");
    ExitProcess(exitCode);
}
