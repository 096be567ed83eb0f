#include "wedge2/win32/run_control_win32.h"

#include <psapi.h>

#include <optional>
#include <string_view>

#include "wedge2/win32/pseudo_console_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;

uint64_t Count(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<uint64_t>(value.QuadPart);
}

uint64_t Count(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

void RunControl::SetProgram(HANDLE program, HANDLE job, PseudoConsoleRun* pseudoConsole) {
    program_ = program;
    job_ = job;
    pseudoConsole_ = pseudoConsole;
}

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
    Stop(Ending::ChannelEnded);
}

void RunControl::Act(const ControlMessage& message) {
    PseudoConsoleRun* const pseudoConsole = pseudoConsole_;
    const std::optional<ControlAction> action = state_.ActionNow(message, pseudoConsole != nullptr);
    if (!action) return;
    if (*action == ControlAction::EndTree) return Stop(Ending::Terminated);
    if (*action == ControlAction::Resize) return pseudoConsole->Resize(message.columns, message.rows);
    uint32_t error = 0;
    if (pseudoConsole != nullptr) {
        error = pseudoConsole->Signal(*action);
    } else {
        const DWORD event = *action == ControlAction::Break ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        // Group 0: every process of the console, wedge2 too, which lets it pass.
        if (!GenerateConsoleCtrlEvent(event, 0)) error = GetLastError();
    }
    state_.Signaled(*action, error);
}

void RunControl::Stop(Ending why) {
    if (!state_.TakeStop(why)) return;
    const UINT status = StatusOfStop(why);
    // Without a job the program alone can be ended.
    const HANDLE job = job_;
    if (job == nullptr || !TerminateJobObject(job, status)) {
        const HANDLE program = program_;
        if (program != nullptr) TerminateProcess(program, status);
    }
}

OwnedHandle OpenWedgeProcess(int32_t processId) {
    if (processId <= 0) return OwnedHandle();
    OwnedHandle wedge(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
    if (!wedge.valid()) return wedge;
    FILETIME theirs[4], ours[4];
    if (!GetProcessTimes(wedge.get(), &theirs[0], &theirs[1], &theirs[2], &theirs[3]) ||
        !GetProcessTimes(GetCurrentProcess(), &ours[0], &ours[1], &ours[2], &ours[3]) ||
        Count(theirs[0]) > Count(ours[0]))
        return OwnedHandle();
    return wedge;
}

uint64_t RunMeter::JobPeak() const {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (job_ == nullptr ||
        !QueryInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return 0;
    return limits.PeakJobMemoryUsed;
}

void RunMeter::Sample() {
    const uint64_t job = JobPeak();
    if (job > peak_) peak_ = job;
    if (job != 0) return;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(program_, &memory, sizeof memory) && memory.PeakPagefileUsage > peak_)
        peak_ = memory.PeakPagefileUsage;
}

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
    if (GetProcessTimes(program_, &created, &exited, &kernel, &user) && Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    if (thread_ != nullptr && GetThreadTimes(thread_, &created, &exited, &kernel, &user) &&
        Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    figures->cpuMs = MillisecondsOf(cpu);
    figures->peakKib = KibibytesOf(peak_);
}

void WaitForProgram(HANDLE program, HANDLE wedge, RunControl* run, RunMeter* meter) {
    const HANDLE waits[] = {program, wedge};
    const DWORD count = wedge != nullptr ? 2 : 1;
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, RunMeter::kSampleMs);
        if (woke == WAIT_OBJECT_0) return;
        if (woke == WAIT_OBJECT_0 + 1) {
            run->Stop(Ending::WedgeEnded);
            WaitForSingleObject(program, INFINITE);
            return;
        }
        if (woke != WAIT_TIMEOUT) {
            WaitForSingleObject(program, INFINITE);
            return;
        }
        meter->Sample();
    }
}

}  // namespace wedge::wedge2::win32
