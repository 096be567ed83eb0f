// wedge-run's side of the control channel: Ctrl+C and Ctrl+Break in its
// console become commands to the run (wedge_run/control.h decides which);
// the library carries them and the time limit out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "wedge/parent.h"

namespace wedge::run::win32 {

class Controller {
public:
    // One for the process: the console's handler reaches it.
    static Controller& Instance();

    // Takes over Ctrl+C and Ctrl+Break in wedge-run's console for `run`,
    // which stays until the process ends, so that wedge-run's end, however
    // it comes, is the channel's end.
    void Start(wedge_run* run);

private:
    Controller() = default;
    static BOOL WINAPI OnConsoleEvent(DWORD event);

    wedge_run* run_ = nullptr;
    std::optional<uint64_t> lastCtrlC_;
};

}  // namespace wedge::run::win32
