/*
 * Passes console events on to the one run that the singleton holds. Start stores the run before it
 * registers the handler, because the system calls the handler on a thread of its own, possibly at
 * once.
 */
#include "wedge_run/win32/controller_win32.h"

#include "wedge_run/control.h"

namespace wedge::run::win32 {

Controller& Controller::Instance() {
    static Controller controller;
    return controller;
}

void Controller::Start(wedge_run* run) {
    run_ = run;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

BOOL WINAPI Controller::OnConsoleEvent(DWORD event) {
    Controller& controller = Instance();
    switch (event) {
        case CTRL_C_EVENT: {
            const uint64_t now = GetTickCount64();
            if (CommandForCtrlC(now, controller.lastCtrlC_) == ControlCommand::Terminate)
                wedge_run_terminate(controller.run_);
            else
                wedge_run_interrupt(controller.run_);
            // Stored after the decision, so that CommandForCtrlC compares this press with the one
            // before it.
            controller.lastCtrlC_ = now;
            return TRUE;
        }
        case CTRL_BREAK_EVENT:
            wedge_run_break(controller.run_);
            return TRUE;
        default:
            // The window is closing or the session ends: so does the run.
            wedge_run_terminate(controller.run_);
            return FALSE;
    }
}

}  // namespace wedge::run::win32
