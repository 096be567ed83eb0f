#include "wedge2/win32/wedge2_win32.h"

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "platform/win32/tools_win32.h"
#include "protocol/flags.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"
#include "protocol/wedge2_command_line.h"
#include "wedge2/console_reading.h"
#include "wedge2/plan.h"
#include "wedge2/program.h"
#include "wedge2/program_search.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/run_control.h"
#include "wedge2/run_timeline.h"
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

// The program's own standard error, when the request keeps it apart: the
// parent's handle that wedge2 inherited, or the parent's named pipe, which
// wedge2 opens. wedge2's copy closes once the program holds its own.
class ErrorHandle {
public:
    // Null: the program's standard error is wedge2's.
    HANDLE get() const {
        return handle_;
    }
    // Opens what `settings` names; the refusal when it cannot.
    std::optional<Refusal> Open(const RunSettings& settings) {
        if (settings.errorHandle) {
            handle_ = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(*settings.errorHandle));
            // The parent's, handed down for the program: inheritable as it came.
            SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            return std::nullopt;
        }
        if (!settings.errorPipePath) return std::nullopt;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // A parent's pipe whose one instance is taken a moment longer.
        constexpr DWORD kBusyWaitMs = 5000;
        for (int attempt = 0; attempt < 2; ++attempt) {
            handle_ = CreateFileW(AsWide(*settings.errorPipePath), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                  0, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return std::nullopt;
            handle_ = nullptr;
            const DWORD code = GetLastError();
            if (code != ERROR_PIPE_BUSY || attempt == 1 ||
                !WaitNamedPipeW(AsWide(*settings.errorPipePath), kBusyWaitMs))
                return ErrorPipeRefusal(*settings.errorPipePath, code);
        }
        return std::nullopt;
    }
    void Close() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One run and all it holds, in the order the run makes it: what a thread
// uses comes before the thread, so that the thread goes first.
class Run {
public:
    // Carries the run out to its end; gives wedge2's status.
    int Execute(const std::u16string& commandLine);
    // Stops every thread of the run; false when one is stuck in a read that
    // the system cannot cancel, or still waits for the console's host.
    bool StopThreads();

private:
    int Refuse(const Refusal& refusal);
    // `errorCopy`, the program's own handle to wedge2's standard error when
    // one is made, closes once the program holds it.
    int RunDirectly(Start& start, STARTUPINFOW* startup, RunFigures figures, OwnedHandle* errorCopy);
    // Runs the program under a host of ours in a pseudo console; the rest is
    // as without it, but that an interrupt goes into the console's input, and
    // that the run waits for the host, which makes the program and ends with
    // its status.
    int RunInPseudoConsole(const Start& start, const std::optional<std::u16string>& variable,
                           RunFigures figures);
    // Resumes the program when its start may go and waits until
    // `program.waited` has ended, under the run's control; the meter then
    // holds the figures, `figures` the time it ran.
    RunMeter Watch(WatchedProgram program, PseudoConsoleRun* pseudoConsole, RunFigures* figures);
    // Writes the last record, and the closing line when the window stays,
    // once the program has ended.
    int Conclude(const Start& start, DWORD status, RunMeter* meter, RunFigures figures);

    Plan plan_;
    Channels channels_;
    RunSettings settings_;
    ErrorHandle errors_;
    ConsoleReading consoleReading_;
    ConsoleReader consoleReader_;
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
    const std::optional<int32_t> requestFlags =
        leading ? std::optional<int32_t>(leading->flags) : std::nullopt;
    // Before anything of the run starts, so that a wedge that has gone
    // already is seen: the named pipe's wait watches it, and so does the run
    // that ends with it.
    endsWithWedge_ = requestFlags && (*requestFlags & WEDGE_FLAG_ENDS_WITH_WEDGE) != 0;
    if (requestFlags && (endsWithWedge_ || (*requestFlags & WEDGE_FLAG_CHANNEL_PIPE) != 0))
        wedgeProcess_ = OpenWedgeProcess(leading->wedgeProcessId);
    channels_ = Channels::Take(requestFlags, wedgeProcess_.get());
    // Taken out whatever the flags say: the program never sees them.
    const RunSettingVariables settingVariables = TakeRunSettingVariables();
    const std::optional<std::u16string> pseudoConsole = TakeVariable(kPseudoConsoleVariable);
    plan_ = PlanRun(commandLine, CurrentDirectory(), ReadVariable(u"PATH"));
    if (plan_.refusal) return Refuse(*plan_.refusal);
    Start& start = plan_.start;
    const int32_t flags = start.line.flags;
    if (channels_.refusal()) {
        wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), *channels_.refusal());
        return static_cast<int>(kStatusChannelFailed);
    }
    const bool inPseudoConsole = (flags & WEDGE_FLAG_PSEUDO_CONSOLE) != 0;
    settings_ =
        ChooseRunSettings(flags, settingVariables, inPseudoConsole, FactsOfHandle, channels_.HandleValues());
    if (settings_.refusal) return Refuse(*settings_.refusal);
    control_.Configure(settings_.suspended, settings_.limit);
    consoleReading_ = ChooseConsoleReading(flags);
    if (consoleReading_.start == ConsoleReadingStart::BeforeProgram)
        consoleReader_.Start((flags & WEDGE_FLAG_UTF8_CONSOLE) != 0);

    if (!start.directory.empty() && !SetCurrentDirectoryW(AsWide(start.directory))) {
        const DWORD code = GetLastError();
        return Refuse(CannotStart(start, code));
    }

    RunFigures figures;
    consoleEvents_ = std::make_unique<ConsoleEvents>(&control_);
    job_ = wedge::win32::MakeKillOnCloseJob();
    if (inPseudoConsole) return RunInPseudoConsole(start, pseudoConsole, figures);

    if (const std::optional<Refusal> refusal = errors_.Open(settings_)) return Refuse(*refusal);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = errors_.get() != nullptr ? errors_.get() : Inheritable(STD_ERROR_HANDLE);
    // One value for both would make a program that closes standard output
    // lose standard error: it gets a handle of its own to the same place.
    OwnedHandle errorCopy;
    if (startup.hStdError == startup.hStdOutput) {
        errorCopy = SeparateCopy(startup.hStdError);
        if (errorCopy.valid()) startup.hStdError = errorCopy.get();
    }
    return RunDirectly(start, &startup, figures, &errorCopy);
}

int Run::Refuse(const Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    channels_.EndStatusChannel(WriteStatusRecord(refusal.record));
    return static_cast<int>(refusal.status);
}

int Run::RunDirectly(Start& start, STARTUPINFOW* startup, RunFigures figures, OwnedHandle* errorCopy) {
    wedge::win32::SuspendedProcess created;
    // Named outright, so that Windows searches nothing and runs a batch file
    // only through the cmd.exe that the plan chose.
    const bool made = wedge::win32::RetryOnceIfTransient([&] {
        return wedge::win32::CreateSuspendedProcess(AsWide(start.applicationPath), start.commandLine, startup,
                                                    &created);
    });
    const DWORD code = GetLastError();
    // The program holds its own: the parent sees the end of it with the program's.
    errors_.Close();
    errorCopy->Close();
    if (!made) return Refuse(CannotRun(start, code));
    program_ = std::move(created.process);
    mainThread_ = std::move(created.thread);
    // Without a job the program still runs; only its leftovers are not ended.
    if (job_.valid() && !AssignProcessToJobObject(job_.get(), program_.get())) job_.Close();
    // The UTF-8 switch, when asked, is made while the program is still held.
    if (consoleReading_.holdsProgram) consoleReader_.WaitUntilRead();
    if (channels_.report())
        channels_.status().Write(WriteStartedRecord({created.processId, created.threadId}));
    RunMeter meter =
        Watch({program_.get(), program_.get(), mainThread_.get(), created.processId, nullptr, true}, nullptr,
              &figures);
    DWORD status = 0;
    if (!GetExitCodeProcess(program_.get(), &status)) status = kStatusCannotStart;
    return Conclude(start, status, &meter, figures);
}

int Run::RunInPseudoConsole(const Start& start, const std::optional<std::u16string>& variable,
                            RunFigures figures) {
    const SettingsChoice choice = ChooseSettings(variable);
    if (choice.refusal) return Refuse(*choice.refusal);
    pseudoConsole_ = std::make_unique<PseudoConsoleRun>(choice.settings);
    if (auto refusal = pseudoConsole_->Start(start, start.applicationPath, job_.get(), &control_))
        return Refuse(*refusal);
    WatchedProgram watched{pseudoConsole_->process(), nullptr, nullptr, 0, nullptr, false};
    if (const std::optional<ProgramIds> ids = pseudoConsole_->AwaitProgram()) {
        // The host made the program suspended; wedge2 resumes it as its own.
        program_ = OwnedHandle(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, ids->processId));
        if (program_.valid())
            mainThread_ = OwnedHandle(
                OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, ids->threadId));
        if (!mainThread_.valid()) {
            const DWORD code = GetLastError();
            control_.SetProgram(pseudoConsole_->process(), job_.get(), nullptr);
            control_.Stop(Ending::Terminated);
            WaitForSingleObject(pseudoConsole_->process(), INFINITE);
            pseudoConsole_->CloseAndDrain();
            return Refuse(PseudoConsoleFailed(u"OpenThread for the program", code));
        }
        watched.process = program_.get();
        watched.thread = mainThread_.get();
        watched.processId = ids->processId;
        if (channels_.report()) channels_.status().Write(WriteStartedRecord(*ids));
    }
    if (consoleReading_.start == ConsoleReadingStart::OnceHostRuns)
        consoleReader_.Start((start.line.flags & WEDGE_FLAG_UTF8_CONSOLE) != 0);
    RunMeter meter = Watch(watched, pseudoConsole_.get(), &figures);
    const PseudoConsoleRun::Ended ended = pseudoConsole_->CloseAndDrain();
    if (ended.refusal) return Refuse(*ended.refusal);
    return Conclude(start, ended.status, &meter, figures);
}

RunMeter Run::Watch(WatchedProgram program, PseudoConsoleRun* pseudoConsole, RunFigures* figures) {
    control_.SetProgram(program.waited, job_.get(), pseudoConsole);
    const bool controlAsked = channels_.control().valid();
    const bool controlRead = controlAsked && control_.ReadCommands(channels_.control());
    if (const std::optional<Ending> ending =
            EndingAtStart(controlAsked, controlRead, endsWithWedge_, wedgeProcess_.valid()))
        control_.Stop(*ending);
    program.wedge = endsWithWedge_ ? wedgeProcess_.get() : nullptr;
    RunMeter meter(job_.get(), program.process != nullptr ? program.process : program.waited, program.thread);
    if (program.process == nullptr) {
        // A host that ended without making the program: nothing to resume.
        WaitForSingleObject(program.waited, INFINITE);
        figures->elapsedMs = 0;
        return meter;
    }
    ConsoleReader* const readAtResume =
        consoleReading_.start == ConsoleReadingStart::AtResume ? &consoleReader_ : nullptr;
    figures->elapsedMs =
        control_.Watch(program, &meter, {&runningLine_, readAtResume}, plan_.start.commandLine);
    return meter;
}

int Run::Conclude(const Start& start, DWORD status, RunMeter* meter, RunFigures figures) {
    control_.NoteProgramEnded();
    control_.FillFigures(&figures);
    if (consoleReading_.waitedForAtEnd) consoleReader_.WaitUntilRead();
    const ConsoleReader::Figures console = consoleReader_.FiguresSoFar();
    figures.codePage = console.codePage;
    figures.codePageError = console.codePageError;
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
    // What still waits for the console's host is left to end with wedge2:
    // Wine cancels no such wait, and a program that ends at once ends before
    // a new console's host has come.
    return runningLine_.Wait(0) && consoleReader_.Read() && stopped;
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
