/*
 * Runs a started program to its end under outside control and measures what it used. A reader
 * thread turns channel messages into actions: ending the tree and resizing happen at once, while
 * interrupt, break and resume are noted in a timeline that the watch loop empties and carries out.
 * Attach reports, debugger polls and time limits pass through that same timeline, which
 * timelineLock_ guards because several threads reach it. The program's handles have to be set
 * before a stop or a signal can reach it, and the meter is sampled from the loop, with a last
 * reading when the figures are taken.
 */
#include "wedge2/win32/run_control_win32.h"

#include <psapi.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "wedge2/win32/console_win32.h"
#include "wedge2/win32/pseudo_console_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;

// A negative value counts as 0, since the cast alone would turn it into a huge unsigned number.
uint64_t Count(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<uint64_t>(value.QuadPart);
}

// Joins the two halves into one count of 100 ns units, so that times can be compared and added:
// high 1 and low 5 give 4294967301.
uint64_t Count(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// The event resets itself when a wait takes it, and stays set if nobody is waiting yet, so a
// change noted between two waits still ends the next one.
RunControl::RunControl() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// Replaces the whole timeline, so anything noted in it earlier is lost; it belongs before the
// commands and the watch.
void RunControl::Configure(bool held, std::optional<TimeLimit> limit) {
    AcquireSRWLockExclusive(&timelineLock_);
    timeline_ = RunTimeline(held, limit);
    ReleaseSRWLockExclusive(&timelineLock_);
}

void RunControl::SetProgram(HANDLE program, HANDLE job, PseudoConsoleRun* pseudoConsole) {
    program_ = program;
    job_ = job;
    pseudoConsole_ = pseudoConsole;
}

// Keeps a pointer to `control`, which must therefore outlive the reader thread. False means that
// the thread did not start and no command will be read.
bool RunControl::ReadCommands(const ChannelEnd& control) {
    control_ = &control;
    reader_ = wedge::win32::OwnedThread::Start<&RunControl::ReadToTheEnd>(
        this, control.overlapped() ? control.handle() : nullptr);
    return reader_.started();
}

void RunControl::ReadToTheEnd() {
    ControlReader reader;
    // Commands are short lines, and the reader joins a line that a read
    // splits: any size serves.
    char buffer[256];
    DWORD got = 0;
    while (control_->Read(buffer, sizeof buffer, &got))
        for (const ControlMessage& message : reader.Feed(std::string_view(buffer, got))) Act(message);
    // A failed read and a closed channel both end the loop, and either one asks for the run to be
    // stopped.
    Stop(Ending::ChannelEnded);
}

// Runs on the reader thread. The state decides whether a message counts now; it is told whether
// there is a pseudo console because the resize below uses that pointer unchecked.
void RunControl::Act(const ControlMessage& message) {
    PseudoConsoleRun* const pseudoConsole = pseudoConsole_;
    const std::optional<ControlAction> action = state_.ActionNow(message, pseudoConsole != nullptr);
    if (!action) return;
    if (*action == ControlAction::EndTree) return Stop(Ending::Terminated);
    if (*action == ControlAction::Resize) return pseudoConsole->Resize(message.columns, message.rows);
    // The rest waits for the moment the program can take it: the watch's.
    AcquireSRWLockExclusive(&timelineLock_);
    if (*action == ControlAction::Interrupt) timeline_.Interrupt();
    if (*action == ControlAction::Break) timeline_.Break();
    if (*action == ControlAction::Resume) timeline_.Resume();
    ReleaseSRWLockExclusive(&timelineLock_);
    // Set after the lock is released, so the woken watch does not run straight into it.
    SetEvent(wake_.get());
}

// Called by the watch and by the pseudo console's report thread. It takes the lock itself, and SRW
// locks do not nest, so the caller must not hold it.
void RunControl::Attached() {
    AcquireSRWLockExclusive(&timelineLock_);
    timeline_.Attached(GetTickCount64());
    ReleaseSRWLockExclusive(&timelineLock_);
    SetEvent(wake_.get());
}

void RunControl::Signal(ControlAction action) {
    // The state is asked again here, because time may have passed since the command was noted in
    // the timeline.
    if (!state_.ActionNow(action == ControlAction::Break ? ControlCommand::Break : ControlCommand::Interrupt,
                          false))
        return;
    uint32_t error = 0;
    PseudoConsoleRun* const pseudoConsole = pseudoConsole_;
    if (pseudoConsole != nullptr) {
        error = pseudoConsole->Signal(action);
    } else {
        const DWORD event = action == ControlAction::Break ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        // Group 0: every process of the console, wedge2 too, which lets it pass.
        if (!GenerateConsoleCtrlEvent(event, 0)) error = GetLastError();
    }
    // The outcome is recorded either way, with 0 for success. A break sent to a pseudo console
    // arrives here as ERROR_NOT_SUPPORTED.
    state_.Signaled(action, error);
}

// Takes the steps due at `now` and shortens `*waitMs` to the next moment that needs a look. The
// wait is only ever lowered, so the caller sets its upper bound first.
std::vector<TimelineStep> RunControl::TakeSteps(uint64_t now, bool youngStart, DWORD* waitMs) {
    AcquireSRWLockExclusive(&timelineLock_);
    std::vector<TimelineStep> steps = timeline_.Take(now);
    auto atMost = [&](uint64_t ms) {
        if (ms < *waitMs) *waitMs = static_cast<DWORD>(ms);
    };
    if (timeline_.Held()) atMost(kDebuggerPollMs);
    if (timeline_.AwaitingAttach() && youngStart) atMost(kAttachPollMs);
    // With `now` at 1200 and a step due at 1500 the wait is at most 300 ms, and one already at 100
    // stays 100. An overdue step gives 0, as the unsigned difference would wrap.
    if (const std::optional<uint64_t> due = timeline_.NextDue()) atMost(*due > now ? *due - now : 0);
    ReleaseSRWLockExclusive(&timelineLock_);
    return steps;
}

// Returns the milliseconds from resume to end, so time spent suspended is not counted.
uint64_t RunControl::Watch(const WatchedProgram& program, RunMeter* meter, const AtResume& atResume,
                           const std::u16string& commandLine) {
    // A program that has not attached by then is likely never to (a GUI
    // program): its console is looked at with the samples only.
    constexpr uint64_t kYoungStartMs = 2000;
    // When several handles are signaled the lowest index is reported, so the program's own end
    // comes before a wake or the end of wedge. The last slot may be null and is then left out of
    // the count.
    const HANDLE waits[] = {program.waited, wake_.get(), program.wedge};
    const DWORD count = program.wedge != nullptr ? 3 : 2;
    std::optional<uint64_t> resumedAt;
    uint64_t sampled = GetTickCount64();
    for (;;) {
        uint64_t now = GetTickCount64();
        DWORD waitMs = RunMeter::kSampleMs;
        std::vector<TimelineStep> steps = TakeSteps(now, false, &waitMs);
        for (const TimelineStep& step : steps) {
            switch (step.kind) {
                case TimelineStep::Kind::Resume:
                    ResumeThread(program.thread);
                    resumedAt = now;
                    if (atResume.line != nullptr) atResume.line->Start(commandLine);
                    if (atResume.reader != nullptr) atResume.reader->Start(false);
                    break;
                case TimelineStep::Kind::Interrupt:
                    Signal(ControlAction::Interrupt);
                    break;
                case TimelineStep::Kind::Break:
                    Signal(ControlAction::Break);
                    break;
                case TimelineStep::Kind::EndTree:
                    Stop(step.why);
                    break;
            }
        }
        // The wait again, now that a resume may have made the start young.
        waitMs = RunMeter::kSampleMs;
        TakeSteps(now, resumedAt && now - *resumedAt < kYoungStartMs, &waitMs);
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, waitMs);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 2 || woke == WAIT_FAILED) {
            if (woke != WAIT_FAILED) Stop(Ending::WedgeEnded);
            // Termination only begins the end of a process, so its completion is still waited for.
            WaitForSingleObject(program.waited, INFINITE);
            break;
        }
        // Both flags are copied and the lock released before the checks below, which call the
        // system and may take the lock exclusively.
        AcquireSRWLockShared(&timelineLock_);
        const bool held = timeline_.Held();
        const bool awaitingAttach = timeline_.AwaitingAttach();
        ReleaseSRWLockShared(&timelineLock_);
        BOOL debugged = FALSE;
        // A debugger that attaches signals none of the waited handles, so it is polled for while
        // the program is held.
        if (held && CheckRemoteDebuggerPresent(program.process, &debugged) && debugged) {
            AcquireSRWLockExclusive(&timelineLock_);
            timeline_.DebuggerAttached();
            ReleaseSRWLockExclusive(&timelineLock_);
        }
        // Covers a program in wedge2's own console; in a pseudo console the host's report calls
        // Attached instead.
        if (awaitingAttach && program.inOwnConsole && ConsoleHolds(program.processId)) Attached();
        now = GetTickCount64();
        // Wakes and short polls can end a wait early, so elapsed time, not the number of passes,
        // decides when to sample.
        if (now - sampled >= RunMeter::kSampleMs) {
            meter->Sample();
            sampled = now;
        }
    }
    return resumedAt ? GetTickCount64() - *resumedAt : 0;
}

// May be called from the reader thread and from the watch. Only a caller whose reason the state
// accepts goes on to end anything, and that reason sets the exit status.
void RunControl::Stop(Ending why) {
    if (!state_.TakeStop(why)) return;
    const UINT status = StatusOfStop(why);
    // Without a job the program alone can be ended.
    const HANDLE job = job_;
    // The program alone is also ended when there is a job but terminating it fails.
    if (job == nullptr || !TerminateJobObject(job, status)) {
        const HANDLE program = program_;
        if (program != nullptr) TerminateProcess(program, status);
    }
}

void RunControl::FillFigures(RunFigures* figures) const {
    state_.FillFigures(figures);
    AcquireSRWLockShared(&timelineLock_);
    figures->timedOut = timeline_.TimedOut();
    ReleaseSRWLockShared(&timelineLock_);
}

// Tells whether the process is attached to wedge2's console. A list that cannot be read counts as
// yes, which lets the watch stop polling for the attach.
bool ConsoleHolds(DWORD processId) {
    std::vector<DWORD> ids(16);
    for (;;) {
        const DWORD count = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
        if (count == 0) return true;
        if (count <= ids.size())
            return std::find(ids.begin(), ids.begin() + count, processId) != ids.begin() + count;
        // When the buffer is too small the call returns the number needed and stores no ids. With
        // 20 processes the first try returns 20, and the next has 36 places, leaving room for
        // newcomers.
        ids.resize(count + 16);
    }
}

// Opens the process for waiting on its end, or gives an empty handle when the id cannot be that of
// wedge.
OwnedHandle OpenWedgeProcess(int32_t processId) {
    if (processId <= 0) return OwnedHandle();
    OwnedHandle wedge(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
    if (!wedge.valid()) return wedge;
    FILETIME theirs[4], ours[4];
    // Ids are reused, so a process created after this one cannot be the one that was here before
    // it and is refused. Equal creation times are accepted.
    if (!GetProcessTimes(wedge.get(), &theirs[0], &theirs[1], &theirs[2], &theirs[3]) ||
        !GetProcessTimes(GetCurrentProcess(), &ours[0], &ours[1], &ours[2], &ours[3]) ||
        Count(theirs[0]) > Count(ours[0]))
        return OwnedHandle();
    return wedge;
}

// Gives 0 both without a job and when the query fails, which Sample takes as a sign to measure the
// program alone.
uint64_t RunMeter::JobPeak() const {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (job_ == nullptr ||
        !QueryInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return 0;
    return limits.PeakJobMemoryUsed;
}

// Raises the peak and never lowers it. The job's figure is preferred because it covers the child
// processes in the job as well.
void RunMeter::Sample() {
    const uint64_t job = JobPeak();
    if (job > peak_) peak_ = job;
    if (job != 0) return;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(program_, &memory, sizeof memory) && memory.PeakPagefileUsage > peak_)
        peak_ = memory.PeakPagefileUsage;
}

// Samples once more first, so that growth since the last periodic sample is included.
void RunMeter::Measure(RunFigures* figures) {
    Sample();
    uint64_t cpu = 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (job_ != nullptr && QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                                     sizeof accounting, nullptr))
        cpu = Count(accounting.TotalUserTime) + Count(accounting.TotalKernelTime);
    // Wine keeps no times for a job, and poor ones for another process; its
    // thread times are right.
    FILETIME created, exited, kernel, user;
    // The sources overlap, so the largest is taken, not their sum: a job at 0, a process at 300000
    // and a thread at 500000 give 500000 units of 100 ns, or 50 ms.
    if (GetProcessTimes(program_, &created, &exited, &kernel, &user) && Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    if (thread_ != nullptr && GetThreadTimes(thread_, &created, &exited, &kernel, &user) &&
        Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    figures->cpuMs = MillisecondsOf(cpu);
    figures->peakKib = KibibytesOf(peak_);
}

}  // namespace wedge::wedge2::win32
