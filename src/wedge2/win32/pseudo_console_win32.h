// wedge2's run in a pseudo console (WEDGE_FLAG_PSEUDO_CONSOLE) carried out;
// the decisions are wedge2/pseudo_console.h's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "protocol/pseudo_console_settings.h"
#include "wedge2/plan.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/run_control.h"

namespace wedge::wedge2::win32 {

class RunControl;

// The pseudo console, the host in it and the two copies: wedge2's standard
// input into the console's input (line ends as the Enter key, and at its
// end Ctrl+Z and Enter, a console's end of input), and the console's output
// to wedge2's standard output as it arrives.
class PseudoConsoleRun {
public:
    explicit PseudoConsoleRun(const PseudoConsoleSettings& settings);
    // Closes the console, which ends the output copy.
    ~PseudoConsoleRun();
    PseudoConsoleRun(const PseudoConsoleRun&) = delete;
    PseudoConsoleRun& operator=(const PseudoConsoleRun&) = delete;

    // Makes the console and starts the host, in `job` when there is one,
    // with the program's command line and `application`, which the host
    // hands CreateProcessW (empty: none); what the host says of the program
    // goes to `control`. `start` and `control` outlive this object.
    std::optional<Refusal> Start(const wedge2::Start& start, const std::u16string& application, HANDLE job,
                                 RunControl* control);
    // Gives the host, which ends when the program has ended, with its status.
    HANDLE process() const {
        return host_.get();
    }
    // Waits until the host has made the program (suspended) and gives its
    // ids; absent when the host ended first.
    std::optional<ProgramIds> AwaitProgram();
    // Sends Ctrl+C through the host, which sends it inside the console (a
    // pseudo console has no Ctrl+Break); 0, or the system's code.
    uint32_t Signal(ControlAction action);
    void Resize(uint16_t columns, uint16_t rows);

    // Once the host has ended: closes the console and copies its output to
    // the end, then gives the program's status, or the refusal of a start
    // that failed.
    struct Ended {
        DWORD status = 0;
        std::optional<Refusal> refusal;
    };
    Ended CloseAndDrain();

    // Stops both copies and the report's reader (OwnedThread::Stop).
    bool StopCopies(DWORD limitMs);

private:
    // False when the system has no pseudo console at all.
    bool FindConsoleCalls();
    std::optional<SystemFailure> MakeConsole();
    // Finds the console's process and starts the copy of its output.
    std::optional<SystemFailure> StartOutputCopy();
    std::optional<SystemFailure> StartHost(const std::u16string& commandLine,
                                           const std::u16string& application, HANDLE job);
    void CopyInput();
    void CopyOutput();
    void ReadReport();
    void ClosePseudoConsole();

    PseudoConsoleSettings settings_;
    const wedge2::Start* start_ = nullptr;
    // Keeps a resize from reaching a console that is being closed.
    SRWLOCK consoleLock_ = SRWLOCK_INIT;
    void* console_ = nullptr;
    long(WINAPI* create_)(COORD, HANDLE, HANDLE, DWORD, void**) = nullptr;
    void(WINAPI* close_)(void*) = nullptr;
    long(WINAPI* resize_)(void*, COORD) = nullptr;
    platform::OwnedHandle consoleInput_;
    platform::OwnedHandle consoleOutput_;
    platform::OwnedHandle reportRead_;
    // Our end of the host's control pipe.
    platform::OwnedHandle hostControl_;
    // The process that CreatePseudoConsole started for the console, when the
    // system shows it, and the system time just before the call.
    platform::OwnedHandle consoleProcess_;
    uint64_t consoleAsked_ = 0;
    platform::OwnedHandle host_;
    uint32_t hostId_ = 0;
    // The secret that proves to the host that this wedge2 started it.
    HostKey hostKey_{};
    RunControl* control_ = nullptr;
    // The host's report as it came, and the program's ids once it said them.
    std::string report_;
    platform::OwnedHandle programMade_;
    ProgramIds program_;
    // Last, so that they are joined before what they use goes.
    wedge::win32::OwnedThread outputCopy_;
    wedge::win32::OwnedThread inputCopy_;
    wedge::win32::OwnedThread reportReader_;
};

}  // namespace wedge::wedge2::win32
