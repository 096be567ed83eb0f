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
#include "wedge2/console_reading.h"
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
    channels_ = Channels::Take(ReadWedge2Flags(commandLine));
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
    consoleReading_ = ChooseConsoleReading(flags);
    if (consoleReading_.beforeStart) consoleReader_.Start((flags & WEDGE_FLAG_UTF8_CONSOLE) != 0);

    if (!start.directory.empty() && !SetCurrentDirectoryW(AsWide(start.directory))) {
        const DWORD code = GetLastError();
        return Refuse(CannotStart(start, code));
    }

    // Before anything of the run starts: a wedge that has gone already ends
    // it at once.
    endsWithWedge_ = (flags & WEDGE_FLAG_ENDS_WITH_WEDGE) != 0;
    if (endsWithWedge_) wedgeProcess_ = OpenWedgeProcess(start.line.wedgeProcessId);

    RunFigures figures;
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
    // Without a job the program still runs; only its leftovers are not ended.
    if (job_.valid() && !AssignProcessToJobObject(job_.get(), program_.get())) job_.Close();
    if (consoleReading_.holdsProgram) consoleReader_.WaitUntilRead();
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
    if (!consoleReading_.beforeStart) consoleReader_.Start((start.line.flags & WEDGE_FLAG_UTF8_CONSOLE) != 0);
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
    WaitForProgram(waited, wedgeProcess_.get(), &control_, &meter);
    figures->elapsedMs = GetTickCount64() - started;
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
        WaitForKey();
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
