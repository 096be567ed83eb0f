#include "wedge_run/win32/controller_win32.h"

#include <string>

#include "platform/win32/tools_win32.h"
#include "wedge_run/control.h"

namespace wedge::run::win32 {

Controller& Controller::Instance() {
    static Controller controller;
    return controller;
}

Controller::Controller() {
    InitializeCriticalSection(&lock_);
    finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void Controller::Start(HANDLE control, std::optional<uint64_t> timeoutMs,
                       std::optional<uint64_t> killAfterMs) {
    control_ = control;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (!timeoutMs || *timeoutMs == 0) return;
    timeoutMs_ = *timeoutMs;
    killAfterMs_ = killAfterMs;
    HANDLE thread = CreateThread(nullptr, 0, TimeLimit, this, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

void Controller::Finish() {
    SetEvent(finished_);
}

bool Controller::timedOut() const {
    return timedOut_ != 0;
}

void Controller::Send(ControlCommand command) {
    const std::string bytes = WriteControlCommand(command);
    // Commands come from the console's thread and the time limit's.
    EnterCriticalSection(&lock_);
    if (control_ != nullptr) wedge::win32::WriteAll(control_, bytes.data(), bytes.size());
    LeaveCriticalSection(&lock_);
}

BOOL WINAPI Controller::OnConsoleEvent(DWORD event) {
    Controller& controller = Instance();
    switch (event) {
        case CTRL_C_EVENT: {
            const uint64_t now = GetTickCount64();
            controller.Send(CommandForCtrlC(now, controller.lastCtrlC_));
            controller.lastCtrlC_ = now;
            return TRUE;
        }
        case CTRL_BREAK_EVENT:
            controller.Send(ControlCommand::Break);
            return TRUE;
        default:
            // The window is closing or the session ends: so does the run.
            controller.Send(ControlCommand::Terminate);
            return FALSE;
    }
}

bool Controller::WaitForFinish(uint64_t ms) {
    while (ms > 0) {
        const DWORD slice = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
        if (WaitForSingleObject(finished_, slice) == WAIT_OBJECT_0) return true;
        ms -= slice;
    }
    return WaitForSingleObject(finished_, 0) == WAIT_OBJECT_0;
}

DWORD WINAPI Controller::TimeLimit(void* self) {
    auto* controller = static_cast<Controller*>(self);
    if (controller->WaitForFinish(controller->timeoutMs_)) return 0;
    InterlockedExchange(&controller->timedOut_, 1);
    controller->Send(ControlCommand::Interrupt);
    if (!controller->killAfterMs_ || controller->WaitForFinish(*controller->killAfterMs_)) return 0;
    controller->Send(ControlCommand::Terminate);
    return 0;
}

}  // namespace wedge::run::win32
