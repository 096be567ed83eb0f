// wedge2's run control carried out (wedge2/run_control.h decides): the
// control channel's reader, the end of the program's tree, the wedge's
// watch and the job's figures.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "protocol/control_channel.h"
#include "protocol/status_channel.h"
#include "wedge2/run_control.h"
#include "wedge2/win32/channels_win32.h"

namespace wedge::wedge2::win32 {

class PseudoConsoleRun;

// Carries out the control of one program's run: who ends it, and how its
// console is reached.
class RunControl {
public:
    // The program (or its host), the job that holds its tree (null: none)
    // and the pseudo console it runs in (null: it shares wedge2's console);
    // each outlives this object's use of it.
    void SetProgram(HANDLE program, HANDLE job, PseudoConsoleRun* pseudoConsole);

    // Reads commands from `control` on a thread of its own until the run
    // stops it; the channel's end ends the run. False when there is no
    // thread. `control` outlives the reader.
    bool ReadCommands(const ChannelEnd& control);

    // Ends the program's tree, once; the first reason is the one kept.
    void Stop(Ending why);
    // After the program ended: no command acts and nothing ends the tree.
    void NoteProgramEnded() {
        state_.NoteProgramEnded();
    }
    void FillFigures(RunFigures* figures) const {
        state_.FillFigures(figures);
    }

    // Stops the command reader (OwnedThread::Stop).
    bool StopReading(DWORD limitMs) {
        return reader_.Stop(limitMs);
    }

private:
    void ReadToTheEnd();
    void Act(const ControlMessage& message);

    RunState state_;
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

// Waits until the program has ended; with `wedge`, the wedge's end ends the
// run.
void WaitForProgram(HANDLE program, HANDLE wedge, RunControl* run, RunMeter* meter);

}  // namespace wedge::wedge2::win32
