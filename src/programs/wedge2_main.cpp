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
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"
#include "protocol/wedge2_command_line.h"
#include "wedge2/channels.h"
#include "wedge2/plan.h"
#include "wedge2/program.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/run_control.h"
#include "wedge2/win32/run_control_win32.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::Wide;

HANDLE gJob = nullptr;
// Outlives RunWedge2: its command thread may still be reading at the exit.
wedge::wedge2::win32::RunControl gRun;
// Set once the final record has gone out.
HANDLE gReported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
// How long a closing window waits for the final record; the system allows
// a few seconds.
constexpr DWORD kCloseWaitMs = 2000;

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
            // The window is closing: take the program's whole tree along,
            // and let the parent learn so before wedge2 goes.
            gRun.Stop(wedge::Ending::ConsoleClosed);
            if (gReported != nullptr) WaitForSingleObject(gReported, kCloseWaitMs);
            return FALSE;
    }
}

// The console window, apart from the standard handles that lead to the parent.
void WriteToConsole(const std::u16string& text) {
    OwnedHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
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

// A channel variable, taken out of the environment before anything can
// start with it.
std::optional<std::u16string> TakeVariable(const char16_t* name) {
    const wchar_t* variable = reinterpret_cast<const wchar_t*>(name);
    auto text = wedge::win32::ReadVariable(variable);
    if (text) SetEnvironmentVariableW(variable, nullptr);
    return text;
}

wedge::wedge2::HandleFacts FactsOf(uint32_t value) {
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    bool standard = false;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        standard = standard || GetStdHandle(which) == handle;
    return wedge::wedge2::HandleFacts{standard, GetFileType(handle)};
}

// A handle the request asked for, kept from the program: nothing it does can
// write the status or send commands. Null when there is none to use.
HANDLE ChannelHandle(const wedge::wedge2::ChannelChoice& choice) {
    // The stream is the parent's and stays as it would be: say it in the window.
    if (!choice.refusal.empty()) WriteToConsole(choice.refusal);
    if (!choice.handle) return nullptr;
    HANDLE channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*choice.handle));
    if (!SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0)) return nullptr;
    return channel;
}

// The run's channels: the status records go to `status`, the commands come
// from `control`; over the named pipe both are the one pipe.
struct Channels {
    wedge::wedge2::win32::ChannelEnd status;
    wedge::wedge2::win32::ChannelEnd control;
    bool report = false;
    std::optional<std::u16string> refusal;
};

Channels TakeChannels(std::optional<int32_t> flags) {
    wedge::wedge2::ChannelVariables variables;
    variables.statusHandle = TakeVariable(wedge::kStatusHandleVariable);
    variables.controlHandle = TakeVariable(wedge::kControlHandleVariable);
    variables.pipeName = TakeVariable(wedge::kChannelPipeVariable);
    const wedge::wedge2::RunChannels choice = wedge::wedge2::ChooseRunChannels(flags, variables, FactsOf);
    Channels channels;
    channels.report = choice.report;
    if (choice.refusal) {
        channels.refusal = choice.refusal;
    } else if (choice.pipePath) {
        std::u16string failure;
        if (wedge::wedge2::win32::OpenChannelPipe(*choice.pipePath, &channels.status, &failure))
            channels.control = channels.status;
        else
            channels.refusal = failure;
    } else {
        channels.status.handle = ChannelHandle(choice.status);
        channels.control.handle = ChannelHandle(choice.control);
    }
    return channels;
}

// The last record: a handle channel closes behind it, so that the parent
// sees its end; the named pipe stays open, as commands may still arrive.
void Report(const wedge::wedge2::win32::ChannelEnd& channel, const std::string& bytes) {
    if (!channel.valid()) return;
    channel.Write(bytes);
    if (!channel.overlapped) CloseHandle(channel.handle);
}

int Refuse(const Channels& channels, const wedge::wedge2::Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    Report(channels.status, wedge::WriteStatusRecord(refusal.record));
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

// wedge2's console takes UTF-8 when asked; the code it failed with, or 0.
uint32_t SetUtf8Console() {
    if (!SetConsoleCP(CP_UTF8)) return GetLastError();
    if (!SetConsoleOutputCP(CP_UTF8)) return GetLastError();
    return 0;
}

// The record, and the closing line when the window stays, once the program
// has ended.
int Finished(const Channels& channels, const wedge::wedge2::Start& start, DWORD status,
             wedge::wedge2::win32::RunMeter* meter, wedge::RunFigures figures,
             const OwnedHandle& runningLine) {
    gRun.Finish();
    figures.ending = gRun.ending();
    figures.interruptError = gRun.interruptError();
    figures.breakError = gRun.breakError();
    if (channels.report) {
        meter->Measure(&figures);
        Report(channels.status, wedge::WriteEndRecord(status, figures));
    } else {
        Report(channels.status, wedge::WriteStatusRecord({wedge::Outcome::Exit, status}));
    }
    if (gReported != nullptr) SetEvent(gReported);
    // The window closes with wedge2 unless it pauses: only then is there
    // anyone to read the closing line, and time to write it.
    if (wedge::wedge2::KeepsConsoleOpen(start.line.flags, status, figures.ending)) {
        if (runningLine.valid()) WaitForSingleObject(runningLine.get(), kRunningLineMs);
        WriteToConsole(wedge::wedge2::ClosingLine(status, figures.elapsedMs));
        WriteToConsole(wedge::wedge2::kPausePrompt);
        WaitForKey();
    }
    return static_cast<int>(status);
}

// Until `waited` (the program, or its host) has ended, under the run's
// control; the meter then holds the figures, `figures` the time it ran.
wedge::wedge2::win32::RunMeter Watch(const Channels& channels, HANDLE waited, HANDLE mainThread,
                                     HANDLE wedgeProcess, bool wedgeGone, wedge::RunFigures* figures) {
    const ULONGLONG started = GetTickCount64();
    gRun.SetProgram(waited, gJob);
    // Without a thread to read them the commands cannot be kept: the run
    // ends as the channel's end would end it.
    if (channels.control.valid() && !gRun.ReadCommands(channels.control))
        gRun.Stop(wedge::Ending::ChannelEnded);
    if (wedgeGone) gRun.Stop(wedge::Ending::WedgeEnded);
    wedge::wedge2::win32::RunMeter meter(gJob, waited, mainThread);
    wedge::wedge2::win32::WaitForProgram(waited, wedgeProcess, &gRun, &meter);
    figures->elapsedMs = GetTickCount64() - started;
    return meter;
}

// The program under a host of ours in a pseudo console; the rest is as
// without it, but that an interrupt goes into the console's input, and that
// the started record is left out: the process wedge2 waits for is the host,
// not the program.
int RunInPseudoConsole(const Channels& channels, const wedge::wedge2::Start& start,
                       const std::optional<std::u16string>& variable, HANDLE wedgeProcess, bool wedgeGone,
                       wedge::RunFigures figures) {
    const wedge::wedge2::SettingsChoice choice = wedge::wedge2::ChooseSettings(variable);
    if (choice.refusal) return Refuse(channels, *choice.refusal);
    wedge::wedge2::PseudoConsoleRun run(choice.settings);
    if (auto refusal = run.Start(start, Wide(start.applicationPath), gJob)) return Refuse(channels, *refusal);
    gRun.deliver = [&run](wedge::wedge2::ControlAction action) -> uint32_t {
        if (action != wedge::wedge2::ControlAction::Interrupt) return ERROR_NOT_SUPPORTED;
        return run.Interrupt() ? 0 : GetLastError();
    };
    gRun.resize = [&run](uint16_t columns, uint16_t rows) { run.Resize(columns, rows); };
    const OwnedHandle runningLine(StartRunningLine(start.commandLine));
    wedge::wedge2::win32::RunMeter meter =
        Watch(channels, run.process(), nullptr, wedgeProcess, wedgeGone, &figures);
    const wedge::wedge2::PseudoConsoleRun::Ended ended = run.Finish();
    if (ended.refusal) return Refuse(channels, *ended.refusal);
    return Finished(channels, start, ended.status, &meter, figures, runningLine);
}

int RunWedge2() {
    const std::u16string line = wedge::win32::Utf16(GetCommandLineW());
    const Channels channels = TakeChannels(wedge::ReadWedge2Flags(line));
    // Taken out whatever the flags say: the program never sees it.
    const std::optional<std::u16string> pseudoConsole = wedge::wedge2::TakePseudoConsoleVariable();
    wedge::wedge2::Plan plan =
        wedge::wedge2::PlanRun(line, wedge::win32::CurrentDirectory(), wedge::win32::ReadVariable(L"PATH"));
    if (plan.refusal) return Refuse(channels, *plan.refusal);
    wedge::wedge2::Start& start = plan.start;
    const int32_t flags = start.line.flags;
    if (channels.refusal) {
        wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), *channels.refusal);
        return static_cast<int>(wedge::wedge2::kStatusChannelFailed);
    }

    if (!start.directory.empty() && !SetCurrentDirectoryW(Wide(start.directory)))
        return Refuse(channels, wedge::wedge2::CannotStart(start, GetLastError()));

    // Before anything of the run starts: a wedge that has gone already ends
    // it at once.
    OwnedHandle wedgeProcess;
    const bool endsWithWedge = (flags & wedge::WEDGE_FLAG_ENDS_WITH_WEDGE) != 0;
    if (endsWithWedge)
        wedgeProcess = OwnedHandle(wedge::wedge2::win32::OpenWedgeProcess(start.line.wedgeProcessId));

    wedge::RunFigures figures;
    if ((flags & wedge::WEDGE_FLAG_UTF8_CONSOLE) != 0) figures.codePageError = SetUtf8Console();
    figures.codePage = GetConsoleOutputCP();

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
        return RunInPseudoConsole(channels, start, pseudoConsole, wedgeProcess.get(),
                                  endsWithWedge && !wedgeProcess.valid(), figures);

    PROCESS_INFORMATION created{};
    // Named outright, so that Windows searches nothing and runs a batch file
    // only through the cmd.exe that the plan chose.
    if (!wedge::win32::CreateSuspendedProcess(Wide(start.applicationPath), start.commandLine, &startup,
                                              &created))
        return Refuse(channels, wedge::wedge2::CannotRun(start, GetLastError()));
    OwnedHandle program(created.hProcess);
    OwnedHandle thread(created.hThread);
    // Without a job the program still runs; only its leftovers are not ended.
    if (gJob != nullptr && !AssignProcessToJobObject(gJob, program.get())) {
        CloseHandle(gJob);
        gJob = nullptr;
    }
    ResumeThread(thread.get());
    if (channels.report) channels.status.Write(wedge::WriteStartedRecord(created.dwProcessId));
    const OwnedHandle runningLine(StartRunningLine(start.commandLine));
    wedge::wedge2::win32::RunMeter meter = Watch(channels, program.get(), thread.get(), wedgeProcess.get(),
                                                 endsWithWedge && !wedgeProcess.valid(), &figures);
    DWORD status = 0;
    if (!GetExitCodeProcess(program.get(), &status)) status = wedge::wedge2::kStatusCannotStart;
    return Finished(channels, start, status, &meter, figures, runningLine);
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
