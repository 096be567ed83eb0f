// Carrying out wedge2's run control (wedge2/run_control.h): the channels'
// ends, the control channel's reader, the wedge's watch and the job's
// figures.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/status_channel.h"
#include "wedge2/run_control.h"

namespace wedge::wedge2::win32 {

// How long wedge2 waits for the parent to open the channel pipe before it
// gives up and starts nothing.
inline constexpr DWORD kPipeConnectWaitMs = 10000;

// A channel end: an anonymous pipe's, or the named pipe that wedge2 made,
// which is overlapped so that commands are read while records are written.
struct ChannelEnd {
    HANDLE handle = nullptr;
    bool overlapped = false;

    bool valid() const {
        return handle != nullptr;
    }
    bool Write(const std::string& bytes) const;
    // False at the channel's end.
    bool Read(char* buffer, DWORD size, DWORD* got) const;
};

// Creates \\.\pipe\<name> (first instance only, local clients only, open to
// wedge2's own user alone) and waits for the parent to open it. False with
// the text for the stream when it cannot be made or nobody opens it.
bool OpenChannelPipe(const std::u16string& path, ChannelEnd* pipe, std::u16string* failure);

// The run of one program: who ended it, and how to reach its console.
class RunControl {
public:
    RunControl();

    // The program and the job that holds its tree (null: none).
    void SetProgram(HANDLE program, HANDLE job);

    // How an interrupt or break reaches the program's console; returns 0
    // or the system's code. A console of another kind (a pseudo console)
    // puts its own here before the control channel is read.
    std::function<uint32_t(ControlAction)> deliver;
    // How a resize reaches the program's console; null: the console has no
    // size to set (only a pseudo console has), and resizes are ignored.
    std::function<void(uint16_t columns, uint16_t rows)> resize;

    // Reads commands from `control` on a thread of its own until the
    // program has ended; the channel's end ends the run.
    bool ReadCommands(ChannelEnd control);

    // Ends the program's tree, once; the first reason is the one kept.
    void Stop(Ending why);

    // After the program ended: commands are no longer acted on.
    void Finish();

    Ending ending() const;
    uint32_t interruptError() const {
        return interruptError_.load();
    }
    uint32_t breakError() const {
        return breakError_.load();
    }

private:
    static DWORD WINAPI CommandThread(void* self);
    void Act(const ControlMessage& message);

    std::atomic<HANDLE> program_{nullptr};
    std::atomic<HANDLE> job_{nullptr};
    std::atomic<int> stoppedBy_{-1};
    std::atomic<bool> delivered_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> interruptError_{0};
    std::atomic<uint32_t> breakError_{0};
    ChannelEnd control_;
};

// The status wedge2 gives a program that it ended itself.
inline constexpr UINT kStatusTerminated = 1;

// The wedge's process, when it is the one that started wedge2 (a process
// of that id made later is not it); null otherwise.
HANDLE OpenWedgeProcess(int32_t processId);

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

// Until the program has ended; with `wedge`, the wedge's end ends the run.
void WaitForProgram(HANDLE program, HANDLE wedge, RunControl* run, RunMeter* meter);

}  // namespace wedge::wedge2::win32
