// wedge2's run control carried out (wedge2/run_control.h and
// wedge2/run_timeline.h decide): the control channel's reader, the program's
// resume, the signals and the time limit when they can take effect, the end
// of the program's tree, the wedge's watch and the job's figures.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "protocol/control_channel.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"
#include "wedge2/run_control.h"
#include "wedge2/run_timeline.h"
#include "wedge2/win32/channels_win32.h"

namespace wedge::wedge2::win32 {

class ConsoleReader;
class PseudoConsoleRun;
class RunningLine;
class RunMeter;

// The program as the watch sees it.
struct WatchedProgram {
    // What ends with the run: the program, or its host in a pseudo console.
    HANDLE waited = nullptr;
    // The program itself (made suspended) and its main thread.
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD processId = 0;
    // Null: its end ends nothing.
    HANDLE wedge = nullptr;
    // Look for the program in wedge2's own console; in a pseudo console its
    // host says when the program is there (Attached).
    bool inOwnConsole = true;
};

// What starts once the program runs, each when given: kept off the way to
// the program's start.
struct AtResume {
    RunningLine* line = nullptr;
    // Reads the console without the UTF-8 switch.
    ConsoleReader* reader = nullptr;
};

// Carries out the control of one program's run: who ends it, and how its
// console is reached.
class RunControl {
public:
    RunControl();

    // The settings of the start: held, and the time limit.
    void Configure(bool held, std::optional<TimeLimit> limit);

    // The process that the run waits for, the job that holds its tree (null:
    // none) and the pseudo console it runs in (null: it shares wedge2's
    // console); each outlives this object's use of it.
    void SetProgram(HANDLE program, HANDLE job, PseudoConsoleRun* pseudoConsole);

    // Reads commands from `control` on a thread of its own until the run
    // stops it; the channel's end ends the run. False when there is no
    // thread. `control` outlives the reader.
    bool ReadCommands(const ChannelEnd& control);

    // The program is attached to its console (from any thread).
    void Attached();

    // Resumes the program when its start may go, sends what is due, and
    // waits until `waited` has ended; the meter then holds the figures.
    // What `atResume` names starts once the program runs. Gives the time
    // from the program's resume to its end (0 when it never ran).
    uint64_t Watch(const WatchedProgram& program, RunMeter* meter, const AtResume& atResume,
                   const std::u16string& commandLine);

    // Ends the program's tree, once; the first reason is the one kept.
    void Stop(Ending why);
    // After the program ended: no command acts and nothing ends the tree.
    void NoteProgramEnded() {
        state_.NoteProgramEnded();
    }
    void FillFigures(RunFigures* figures) const;

    // Stops the command reader (OwnedThread::Stop).
    bool StopReading(DWORD limitMs) {
        return reader_.Stop(limitMs);
    }

private:
    void ReadToTheEnd();
    void Act(const ControlMessage& message);
    // Sends an interrupt or break now, and notes how it went.
    void Signal(ControlAction action);
    // Under the lock: the timeline's steps, and how long the watch may wait.
    std::vector<TimelineStep> TakeSteps(uint64_t now, bool youngStart, DWORD* waitMs);

    RunState state_;
    // The timeline is shared by the reader, the host's report and the watch.
    mutable SRWLOCK timelineLock_ = SRWLOCK_INIT;
    RunTimeline timeline_{false, std::nullopt};
    // Set when the timeline has news for the watch.
    platform::OwnedHandle wake_;
    std::atomic<HANDLE> program_{nullptr};
    std::atomic<HANDLE> job_{nullptr};
    std::atomic<PseudoConsoleRun*> pseudoConsole_{nullptr};
    const ChannelEnd* control_ = nullptr;
    // Last, so that it is joined before what it uses goes.
    wedge::win32::OwnedThread reader_;
};

// Opens the wedge's process, when it is the one that started wedge2 (a
// process of that id made later is not it); not valid otherwise.
platform::OwnedHandle OpenWedgeProcess(int32_t processId);

// Whether wedge2's console lists the process; true when the console cannot
// say, as a signal then has no better moment.
bool ConsoleHolds(DWORD processId);

// The run's CPU time and peak memory: the job's, or the program's own where
// the system keeps no figures for a job (Wine). A process's memory figures
// are gone once it has ended, so the program's are also looked at while it
// runs.
class RunMeter {
public:
    RunMeter(HANDLE job, HANDLE program, HANDLE mainThread)
        : job_(job), program_(program), thread_(mainThread) {}

    // How often the program's memory is looked at while the job keeps none.
    static constexpr DWORD kSampleMs = 100;

    void Sample();
    // Once the program has ended.
    void Measure(RunFigures* figures);

private:
    uint64_t JobPeak() const;

    HANDLE job_;
    HANDLE program_;
    HANDLE thread_;
    uint64_t peak_ = 0;
};

}  // namespace wedge::wedge2::win32
