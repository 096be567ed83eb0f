// The library's run for a parent built with it in C++ (wedge-run): what the
// C surface leaves out because a parent of its own needs it only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "parent/request.h"
#include "protocol/status_channel.h"
#include "wedge/parent.h"

namespace wedge::parent {

struct StartSettings {
    // The wedge's standard error is this handle itself (a copy of it): the
    // program writes straight into it and the run's stream is empty.
    HANDLE handDownStream = nullptr;
    // The wedge in a process group of its own: Ctrl+C in the parent's
    // console is then the parent's to pass on as a command.
    bool newProcessGroup = false;
};

// wedge_start with `settings`; null with `*failure` set when it fails.
wedge_run* StartRun(const wedge_request& request, const StartSettings& settings, Failure* failure);

// Closes the stream's read end: the program's next write fails, as it would
// have into an output whose reader went, and the wedge's probe fails too.
void CloseStream(wedge_run* run);

// What the status channel brought so far (all of it once the run has ended).
StatusReport StatusOf(wedge_run* run);
bool TimedOut(const wedge_run* run);
// The wedge's exit status; 0 while it runs.
uint32_t WedgeExitStatus(const wedge_run* run);

}  // namespace wedge::parent
