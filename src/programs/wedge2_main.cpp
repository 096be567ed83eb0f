// wedge2 (also shipped as wedgec.exe and grevodak.exe): runs the command that
// the wedge hands it in the console that the wedge made for it, and ends with
// the program's exit status. The decisions are wedge2/plan.h's; this file
// carries them out.
//
// The program inherits wedge2's standard handles and environment untouched,
// so its output reaches the parent byte for byte; wedge2's own words go to
// standard error only when the program cannot be started, and otherwise to
// the console window alone. The program and everything it starts run in a
// job that ends with wedge2, so closing the window ends them all.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "common/wide_text.h"
#include "platform/owned_handle.h"
#include "platform/win32/tools_win32.h"
#include "programs/wedge2_pseudo_console.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"
#include "protocol/wedge2_command_line.h"
#include "wedge2/channels.h"
#include "wedge2/plan.h"
#include "wedge2/program.h"
#include "wedge2/pseudo_console.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::Wide;

HANDLE gJob = nullptr;

// How long the closing line waits for the running line to be on screen.
constexpr DWORD kRunningLineMs = 2000;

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
    OwnedHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!console.valid()) return;
    DWORD written = 0;
    WriteConsoleW(console.get(), Wide(text), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The running line, from a thread of its own that nobody waits for: the
// first write to a new console waits for its host (some 50 ms under Wine),
// and the program's end must be seen the moment it comes.
DWORD WINAPI WriteRunningLine(void* text) {
    const std::unique_ptr<std::u16string> line(static_cast<std::u16string*>(text));
    WriteToConsole(*line);
    return 0;
}

HANDLE StartRunningLine(const std::u16string& commandLine) {
    auto line = std::make_unique<std::u16string>(u" ----Tolvek: running " + commandLine + u"\r\n");
    HANDLE writer = CreateThread(nullptr, 0, WriteRunningLine, line.get(), 0, nullptr);
    if (writer != nullptr) line.release();
    return writer;
}

// The parent's status channel, taken out of the environment before anything
// can start with it; null when the request asked for none or named a handle
// that is not one to write a status to.
HANDLE TakeStatusChannel(std::optional<int32_t> flags) {
    const wchar_t* variable = reinterpret_cast<const wchar_t*>(wedge::kStatusHandleVariable);
    const auto text = wedge::win32::ReadVariable(variable);
    if (!text) return nullptr;
    SetEnvironmentVariableW(variable, nullptr);
    const wedge::wedge2::ChannelChoice choice =
        wedge::wedge2::ChooseChannel(wedge::kStatusHandleVariable, text, flags, [](uint32_t value) {
            const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
            bool standard = false;
            for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
                standard = standard || GetStdHandle(which) == handle;
            return wedge::wedge2::HandleFacts{standard, GetFileType(handle)};
        });
    // The stream is the parent's and stays as it would be: say it in the window.
    if (!choice.refusal.empty()) WriteToConsole(choice.refusal);
    if (!choice.handle) return nullptr;
    HANDLE channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*choice.handle));
    // Not the program's to hold: nothing it does can write the status.
    if (!SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0)) return nullptr;
    return channel;
}

void Report(HANDLE channel, const wedge::StatusRecord& record) {
    if (channel == nullptr) return;
    const std::string bytes = wedge::WriteStatusRecord(record);
    wedge::win32::WriteAll(channel, bytes.data(), bytes.size());
    CloseHandle(channel);
}

int Refuse(HANDLE channel, const wedge::wedge2::Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    Report(channel, refusal.record);
    return static_cast<int>(refusal.status);
}

// Until a key goes down in the console, if it has one.
void WaitForKey() {
    OwnedHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input.valid()) return;
    FlushConsoleInputBuffer(input.get());
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(input.get(), &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
}

// The child gets the very handles wedge2 got; they must be inheritable.
HANDLE Inheritable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// The record, and the closing line when the window stays, once the program
// has ended.
int Finished(HANDLE channel, const wedge::wedge2::Start& start, DWORD status, ULONGLONG started,
             const OwnedHandle& runningLine) {
    Report(channel, {wedge::Outcome::Exit, status});
    // The window closes with wedge2 unless it pauses: only then is there
    // anyone to read the closing line, and time to write it.
    if (wedge::wedge2::PausesAfterRun(start.line.flags)) {
        if (runningLine.valid()) WaitForSingleObject(runningLine.get(), kRunningLineMs);
        WriteToConsole(wedge::wedge2::ClosingLine(status, GetTickCount64() - started));
        WriteToConsole(wedge::wedge2::kPausePrompt);
        WaitForKey();
    }
    return static_cast<int>(status);
}

// The program under a host of ours in a pseudo console; the rest is as
// without it.
int RunInPseudoConsole(HANDLE channel, const wedge::wedge2::Start& start,
                       const std::optional<std::u16string>& variable) {
    const wedge::wedge2::SettingsChoice choice = wedge::wedge2::ChooseSettings(variable);
    if (choice.refusal) return Refuse(channel, *choice.refusal);
    const ULONGLONG started = GetTickCount64();
    wedge::wedge2::PseudoConsoleRun run(choice.settings);
    if (auto refusal = run.Start(start, Wide(start.applicationPath), gJob)) return Refuse(channel, *refusal);
    const OwnedHandle runningLine(StartRunningLine(start.commandLine));
    WaitForSingleObject(run.process(), INFINITE);
    const wedge::wedge2::PseudoConsoleRun::Ended ended = run.Finish();
    if (ended.refusal) return Refuse(channel, *ended.refusal);
    return Finished(channel, start, ended.status, started, runningLine);
}

int RunWedge2() {
    const std::u16string line = wedge::win32::Utf16(GetCommandLineW());
    const HANDLE channel = TakeStatusChannel(wedge::ReadWedge2Flags(line));
    // Taken out whatever the flags say: the program never sees it.
    const std::optional<std::u16string> pseudoConsole = wedge::wedge2::TakePseudoConsoleVariable();
    wedge::wedge2::Plan plan =
        wedge::wedge2::PlanRun(line, wedge::win32::CurrentDirectory(), wedge::win32::ReadVariable(L"PATH"));
    if (plan.refusal) return Refuse(channel, *plan.refusal);
    wedge::wedge2::Start& start = plan.start;

    if (!start.directory.empty() && !SetCurrentDirectoryW(Wide(start.directory)))
        return Refuse(channel, wedge::wedge2::CannotStart(start, GetLastError()));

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
    gJob = wedge::win32::MakeKillOnCloseJob();
    if ((start.line.flags & wedge::WEDGE_FLAG_PSEUDO_CONSOLE) != 0)
        return RunInPseudoConsole(channel, start, pseudoConsole);

    const ULONGLONG started = GetTickCount64();
    PROCESS_INFORMATION created{};
    // Named outright, so that Windows searches nothing and runs a batch file
    // only through the cmd.exe that the plan chose.
    if (!wedge::win32::CreateSuspendedProcess(Wide(start.applicationPath), start.commandLine, &startup, &created))
        return Refuse(channel, wedge::wedge2::CannotRun(start, GetLastError()));
    OwnedHandle program(created.hProcess);
    OwnedHandle thread(created.hThread);
    // Without a job the program still runs; only its leftovers are not ended.
    if (gJob != nullptr && !AssignProcessToJobObject(gJob, program.get())) {
        CloseHandle(gJob);
        gJob = nullptr;
    }
    ResumeThread(thread.get());
    thread.Close();
    const OwnedHandle runningLine(StartRunningLine(start.commandLine));

    WaitForSingleObject(program.get(), INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(program.get(), &status)) status = wedge::wedge2::kStatusCannotStart;
    return Finished(channel, start, status, started, runningLine);
}

[[noreturn]] void RunAndExit() {
    if (const std::optional<int> hosted = wedge::wedge2::RunAsPseudoConsoleHost())
        ExitProcess(static_cast<UINT>(*hosted));
    const int status = RunWedge2();
    // Closing the job ends whatever the program left running.
    if (gJob != nullptr) CloseHandle(gJob);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace

// The C runtime's: runs the static constructors, once.
extern "C" void __main();

// wedge2 starts here (-e), ahead of the C runtime's start-up: it reads its
// command line with GetCommandLineW, uses no stdio and ends with
// ExitProcess, so of that work only the static constructors are needed;
// the heap is msvcrt's own, ready when the DLL is loaded.
extern "C" [[noreturn]] void Wedge2Entry() {
    __main();
    RunAndExit();
}

// The runtime's start-up object names main; the entry above never calls it.
int main() {
    RunAndExit();
}
