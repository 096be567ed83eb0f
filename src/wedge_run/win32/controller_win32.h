// wedge-run's side of the control channel: Ctrl+C and Ctrl+Break in its
// console and the time limit become commands to wedge2 (wedge_run/control.h
// decides which).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "protocol/control_channel.h"

namespace wedge::run::win32 {

// Owns the write end of the control pipe until the process ends, so that
// wedge-run's end, however it comes, is the channel's end.
class Controller {
public:
    // One for the process: the console's handler reaches it.
    static Controller& Instance();

    // Takes over Ctrl+C and Ctrl+Break in wedge-run's console, and starts
    // the time limit's thread when there is one (0: none).
    void Start(HANDLE control, std::optional<uint64_t> timeoutMs, std::optional<uint64_t> killAfterMs);

    // The run has ended: the time limit no longer applies.
    void Finish();

    bool timedOut() const;

private:
    Controller();
    void Send(ControlCommand command);
    static BOOL WINAPI OnConsoleEvent(DWORD event);
    static DWORD WINAPI TimeLimit(void* self);
    // Until the run ends or `ms` have passed; true when the run ended.
    bool WaitForFinish(uint64_t ms);

    CRITICAL_SECTION lock_;
    HANDLE control_ = nullptr;
    HANDLE finished_ = nullptr;
    std::optional<uint64_t> lastCtrlC_;
    uint64_t timeoutMs_ = 0;
    std::optional<uint64_t> killAfterMs_;
    volatile LONG timedOut_ = 0;
};

}  // namespace wedge::run::win32
