#include "wedge2/win32/wedge2_win32.h"

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "platform/win32/tools_win32.h"
#include "protocol/flags.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/status_channel.h"
#include "protocol/wedge2_command_line.h"
#include "wedge2/plan.h"
#include "wedge2/program.h"
#include "wedge2/program_search.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/run_control.h"
#include "wedge2/variables.h"
#include "wedge2/win32/channels_win32.h"
#include "wedge2/win32/console_win32.h"
#include "wedge2/win32/pseudo_console_host_win32.h"
#include "wedge2/win32/pseudo_console_win32.h"
#include "wedge2/win32/run_control_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;
using wedge::win32::AsWide;

// How long the closing line waits for the running line to be on screen.
constexpr DWORD kRunningLineMs = 2000;
// How long a thread stopped at the run's end gets for its I/O to be
// cancelled; cancelled I/O returns within a few milliseconds.
constexpr DWORD kStopThreadMs = 500;

// The child gets the very handles wedge2 got; they must be inheritable.
HANDLE Inheritable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// An inheritable handle of its own to what `handle` leads to; not valid
// when there is none to copy or the system refuses.
OwnedHandle SeparateCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return OwnedHandle();
    return OwnedHandle(copy);
}

// Sets wedge2's console to UTF-8 when asked; the code it failed with, or 0.
uint32_t SetUtf8Console() {
    if (!SetConsoleCP(CP_UTF8)) return GetLastError();
    if (!SetConsoleOutputCP(CP_UTF8)) return GetLastError();
    return 0;
}

// One run and all it holds, in the order the run makes it: what a thread
// uses comes before the thread, so that the thread goes first.
class Run {
public:
    // Carries the run out to its end; gives wedge2's status.
    int Execute(const std::u16string& commandLine);
    // Stops every thread of the run; false when one is stuck in a read that
    // the system cannot cancel.
    bool StopThreads();

private:
    int Refuse(const Refusal& refusal);
    int RunDirectly(Start& start, STARTUPINFOW* startup, RunFigures figures);
    // Runs the program under a host of ours in a pseudo console; the rest is
    // as without it, but that an interrupt goes into the console's input,
    // and that the started record is left out: the process wedge2 waits for
    // is the host, not the program.
    int RunInPseudoConsole(const Start& start, const std::optional<std::u16string>& variable,
                           RunFigures figures);
    // Waits until `waited` (the program, or its host) has ended, under the
    // run's control; the meter then holds the figures, `figures` the time it
    // ran.
    RunMeter Watch(HANDLE waited, HANDLE mainThread, PseudoConsoleRun* pseudoConsole, RunFigures* figures);
    // Writes the last record, and the closing line when the window stays,
    // once the program has ended.
    int Conclude(const Start& start, DWORD status, RunMeter* meter, RunFigures figures);

    Plan plan_;
    Channels channels_;
    bool endsWithWedge_ = false;
    OwnedHandle wedgeProcess_;
    // Open until wedge2 ends: closing a kill-on-close job ends every process
    // in it, so that whatever the program leaves running lives as long as
    // wedge2 and its console window, and no longer.
    OwnedHandle job_;
    OwnedHandle program_;
    OwnedHandle mainThread_;
    std::unique_ptr<PseudoConsoleRun> pseudoConsole_;
    RunControl control_;
    std::unique_ptr<ConsoleEvents> consoleEvents_;
    RunningLine runningLine_;
};

int Run::Execute(const std::u16string& commandLine) {
    const std::optional<Wedge2CommandLine> leading = ReadWedge2LeadingFields(commandLine);
    const std::optional<int32_t> askedFlags = leading ? std::optional<int32_t>(leading->flags) : std::nullopt;
    // Before anything of the run starts, so that a wedge that has gone
    // already is seen: the named pipe's wait watches it, and so does the run
    // that ends with it.
    endsWithWedge_ = askedFlags && (*askedFlags & WEDGE_FLAG_ENDS_WITH_WEDGE) != 0;
    if (askedFlags && (endsWithWedge_ || (*askedFlags & WEDGE_FLAG_CHANNEL_PIPE) != 0))
        wedgeProcess_ = OpenWedgeProcess(leading->wedgeProcessId);
    channels_ = Channels::Take(askedFlags, wedgeProcess_.get());
    // Taken out whatever the flags say: the program never sees it.
    const std::optional<std::u16string> pseudoConsole = TakeVariable(kPseudoConsoleVariable);
    plan_ = PlanRun(commandLine, CurrentDirectory(), ReadVariable(u"PATH"));
    if (plan_.refusal) return Refuse(*plan_.refusal);
    Start& start = plan_.start;
    const int32_t flags = start.line.flags;
    if (channels_.refusal()) {
        wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), *channels_.refusal());
        return static_cast<int>(kStatusChannelFailed);
    }

    if (!start.directory.empty() && !SetCurrentDirectoryW(AsWide(start.directory))) {
        const DWORD code = GetLastError();
        return Refuse(CannotStart(start, code));
    }

    RunFigures figures;
    if ((flags & WEDGE_FLAG_UTF8_CONSOLE) != 0) figures.codePageError = SetUtf8Console();
    figures.codePage = GetConsoleOutputCP();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);

    consoleEvents_ = std::make_unique<ConsoleEvents>(&control_);
    job_ = wedge::win32::MakeKillOnCloseJob();
    if ((flags & WEDGE_FLAG_PSEUDO_CONSOLE) != 0) return RunInPseudoConsole(start, pseudoConsole, figures);
    return RunDirectly(start, &startup, figures);
}

int Run::Refuse(const Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    channels_.EndStatusChannel(WriteStatusRecord(refusal.record));
    return static_cast<int>(refusal.status);
}

int Run::RunDirectly(Start& start, STARTUPINFOW* startup, RunFigures figures) {
    // One value for both would make a program that closes standard output
    // lose standard error: it gets a handle of its own to the same place.
    OwnedHandle errorCopy;
    if (startup->hStdError == startup->hStdOutput) {
        errorCopy = SeparateCopy(startup->hStdError);
        if (errorCopy.valid()) startup->hStdError = errorCopy.get();
    }
    wedge::win32::SuspendedProcess created;
    // Named outright, so that Windows searches nothing and runs a batch file
    // only through the cmd.exe that the plan chose.
    if (!wedge::win32::RetryOnceIfTransient([&] {
            return wedge::win32::CreateSuspendedProcess(AsWide(start.applicationPath), start.commandLine,
                                                        startup, &created);
        })) {
        const DWORD code = GetLastError();
        return Refuse(CannotRun(start, code));
    }
    program_ = std::move(created.process);
    mainThread_ = std::move(created.thread);
    // The program holds its own copy.
    errorCopy.Close();
    // Without a job the program still runs; only its leftovers are not ended.
    if (job_.valid() && !AssignProcessToJobObject(job_.get(), program_.get())) job_.Close();
    ResumeThread(mainThread_.get());
    if (channels_.report()) channels_.status().Write(WriteStartedRecord(created.processId));
    runningLine_.Start(start.commandLine);
    RunMeter meter = Watch(program_.get(), mainThread_.get(), nullptr, &figures);
    DWORD status = 0;
    if (!GetExitCodeProcess(program_.get(), &status)) status = kStatusCannotStart;
    return Conclude(start, status, &meter, figures);
}

int Run::RunInPseudoConsole(const Start& start, const std::optional<std::u16string>& variable,
                            RunFigures figures) {
    const SettingsChoice choice = ChooseSettings(variable);
    if (choice.refusal) return Refuse(*choice.refusal);
    pseudoConsole_ = std::make_unique<PseudoConsoleRun>(choice.settings);
    if (auto refusal = pseudoConsole_->Start(start, start.applicationPath, job_.get()))
        return Refuse(*refusal);
    runningLine_.Start(start.commandLine);
    RunMeter meter = Watch(pseudoConsole_->process(), nullptr, pseudoConsole_.get(), &figures);
    const PseudoConsoleRun::Ended ended = pseudoConsole_->CloseAndDrain();
    if (ended.refusal) return Refuse(*ended.refusal);
    return Conclude(start, ended.status, &meter, figures);
}

RunMeter Run::Watch(HANDLE waited, HANDLE mainThread, PseudoConsoleRun* pseudoConsole, RunFigures* figures) {
    const ULONGLONG started = GetTickCount64();
    control_.SetProgram(waited, job_.get(), pseudoConsole);
    const bool controlAsked = channels_.control().valid();
    const bool controlRead = controlAsked && control_.ReadCommands(channels_.control());
    if (const std::optional<Ending> ending =
            EndingAtStart(controlAsked, controlRead, endsWithWedge_, wedgeProcess_.valid()))
        control_.Stop(*ending);
    RunMeter meter(job_.get(), waited, mainThread);
    WaitForProgram(waited, endsWithWedge_ ? wedgeProcess_.get() : nullptr, &control_, &meter);
    figures->elapsedMs = GetTickCount64() - started;
    return meter;
}

int Run::Conclude(const Start& start, DWORD status, RunMeter* meter, RunFigures figures) {
    control_.NoteProgramEnded();
    control_.FillFigures(&figures);
    if (channels_.report()) {
        meter->Measure(&figures);
        channels_.EndStatusChannel(WriteEndRecord(status, figures));
    } else {
        channels_.EndStatusChannel(WriteStatusRecord({Outcome::Exit, status}));
    }
    consoleEvents_->LastRecordWritten();
    // The window closes with wedge2 unless it pauses: only then is there
    // anyone to read the closing line, and time to write it.
    if (KeepsConsoleOpen(start.line.flags, status, figures.ending)) {
        runningLine_.Wait(kRunningLineMs);
        WriteToConsole(ClosingLine(status, figures.elapsedMs));
        WriteToConsole(kPausePrompt);
        // A run that ends with the wedge does not outlive it in the pause either.
        WaitForKey(endsWithWedge_ ? wedgeProcess_.get() : nullptr);
    }
    return static_cast<int>(status);
}

bool Run::StopThreads() {
    // The command reader first: a command reaches into the pseudo console.
    bool stopped = control_.StopReading(kStopThreadMs);
    if (pseudoConsole_) stopped = pseudoConsole_->StopCopies(kStopThreadMs) && stopped;
    return runningLine_.Stop(kStopThreadMs) && stopped;
}

}  // namespace

int RunWedge2(const std::u16string& commandLine) {
    if (const std::optional<int> hosted = RunAsPseudoConsoleHost(commandLine)) return *hosted;
    auto run = std::make_unique<Run>();
    const int status = run->Execute(commandLine);
    // A thread stuck in a read that the system cannot cancel keeps all it
    // may touch until ExitProcess, which follows at once.
    if (!run->StopThreads()) static_cast<void>(run.release());
    return status;
}

}  // namespace wedge::wedge2::win32
