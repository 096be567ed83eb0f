// wedge2 (also shipped as wedgec.exe and grevodak.exe): runs the command that
// the wedge hands it in the console that the wedge made for it, and ends with
// the program's exit status.
//
// The program inherits wedge2's standard handles and environment untouched,
// so its output reaches the parent byte for byte; wedge2's own words go to
// standard error only when the program cannot be started, and otherwise to
// the console window alone. The program and everything it starts run in a
// job that ends with wedge2, so closing the window ends them all.
#include <windows.h>

#include <string>

#include "common/target_tokens.h"
#include "tools_win32.h"
#include "wedge2/command_line.h"

namespace {

using wedge_tools::Utf16;
using wedge_tools::Wide;
using wedge_tools::WriteText;

HANDLE gJob = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The program shares the console and decides for itself; wedge2
            // stays to report how it ended.
            return TRUE;
        default:
            // The window is closing: take the program's whole tree along.
            if (gJob != nullptr) TerminateJobObject(gJob, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
            return FALSE;
    }
}

// The console window, apart from the standard handles that lead to the parent.
void WriteToConsole(const std::u16string& text) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteConsoleW(console, Wide(text), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(console);
}

void WriteError(const std::u16string& text) {
    WriteText(GetStdHandle(STD_ERROR_HANDLE), text);
}

// SearchPathW into a buffer that grows to what the path needs.
bool Search(const std::u16string* searchPath, const std::u16string& name, std::u16string* found) {
    return wedge_tools::ReadGrowing(
        [&](wchar_t* buffer, DWORD size) {
            return SearchPathW(searchPath ? Wide(*searchPath) : nullptr, Wide(name), nullptr, size, buffer,
                               nullptr);
        },
        found);
}

std::u16string CurrentDirectory() {
    std::u16string directory;
    if (!wedge_tools::ReadGrowing(
            [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); }, &directory))
        return u".";
    return directory;
}

// The candidate name in the working directory first, then on PATH.
bool ResolveProgram(const std::u16string& candidate, std::u16string* resolved) {
    const std::u16string here = CurrentDirectory();
    if (Search(&here, candidate, resolved)) return true;
    std::u16string path;
    if (wedge_tools::ReadVariable(L"PATH", &path) && !path.empty() && Search(&path, candidate, resolved))
        return true;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// The child gets the very handles wedge2 got; they must be inheritable.
HANDLE Inheritable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

int CannotStart(const wedge2::Wedge2CommandLine& line, const std::u16string& program,
                const std::u16string& directory, DWORD code) {
    if (!line.notFoundMessage.empty())
        WriteError(line.notFoundMessage + u"\r\n");
    else
        WriteError(wedge2::StartFailureText(program, directory, code, wedge_tools::SystemText(code)));
    return static_cast<int>(wedge2::kStatusCannotStart);
}

int RunWedge2() {
    wedge2::Wedge2CommandLine line;
    std::u16string error;
    if (!wedge2::ParseWedge2CommandLine(Utf16(GetCommandLineW()), &line, &error)) {
        WriteError(
            u"wedge2: bad command line: " + error +
            u".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
            u"\"not-found message\" directory program [arguments]\r\n");
        return static_cast<int>(wedge2::kStatusBadCommandLine);
    }
    wedge2::ProgramCommand command;
    if (!wedge2::SplitProgramCommand(line.command, &command)) {
        if (!line.notFoundMessage.empty()) return CannotStart(line, u"", u"", 0);
        WriteError(u"wedge2: the command \"" + line.command +
                   u"\" names no program; it needs a working directory and a program.\r\n");
        return static_cast<int>(wedge2::kStatusCannotStart);
    }

    const std::u16string candidate = wedge::CandidateName(command.program);
    // An empty directory token keeps the directory wedge2 was started in.
    if (!command.directory.empty() && !SetCurrentDirectoryW(Wide(command.directory)))
        return CannotStart(line, candidate, command.directory, GetLastError());
    std::u16string resolved;
    if (!ResolveProgram(candidate, &resolved))
        return CannotStart(line, candidate, command.directory, GetLastError());

    std::u16string programLine = wedge2::BuildProgramCommandLine(resolved, command.arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);

    // The wedge made wedge2 a new process group, which turns Ctrl+C off for
    // it and for whatever it starts; the program gets it back.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    gJob = wedge_tools::MakeKillOnCloseJob();

    const ULONGLONG started = GetTickCount64();
    PROCESS_INFORMATION program{};
    if (!CreateProcessW(nullptr, Wide(programLine), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &program))
        return CannotStart(line, candidate, command.directory, GetLastError());
    // Without a job the program still runs; only its leftovers are not ended.
    if (gJob != nullptr && !AssignProcessToJobObject(gJob, program.hProcess)) {
        CloseHandle(gJob);
        gJob = nullptr;
    }
    ResumeThread(program.hThread);
    CloseHandle(program.hThread);
    WriteToConsole(u" ----Tolvek: running " + programLine + u"\r\n");

    WaitForSingleObject(program.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(program.hProcess, &status)) status = wedge2::kStatusCannotStart;
    CloseHandle(program.hProcess);
    WriteToConsole(wedge2::ClosingLine(status, GetTickCount64() - started));
    return static_cast<int>(status);
}

}  // namespace

int main() {
    const int status = RunWedge2();
    // Closing the job ends whatever the program left running.
    if (gJob != nullptr) CloseHandle(gJob);
    ExitProcess(static_cast<UINT>(status));
}
