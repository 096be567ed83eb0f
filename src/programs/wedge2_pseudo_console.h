// wedge2's run in a pseudo console (WEDGE_FLAG_PSEUDO_CONSOLE), and the
// host role in which wedge2.exe stands between that console and the
// program. The decisions are wedge2/pseudo_console.h's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/owned_handle.h"
#include "protocol/pseudo_console_settings.h"
#include "wedge2/plan.h"
#include "wedge2/terminal_text.h"

namespace wedge::wedge2 {

// The request's settings variable, taken out of the environment; absent
// when it was not set.
std::optional<std::u16string> TakePseudoConsoleVariable();

// When this wedge2 was started as a host, its whole run: the program's
// status, or a status of wedge2's own when it could not be started (then
// reported on the report pipe). Absent for any other start; the host's
// variable is taken out either way.
std::optional<int> RunAsPseudoConsoleHost();

// The pseudo console, the host in it and the two copies: wedge2's standard
// input into the console's input (line ends as the Enter key, and at its
// end Ctrl+Z and Enter, a console's end of input), and the console's output
// to wedge2's standard output as it arrives.
class PseudoConsoleRun {
public:
    explicit PseudoConsoleRun(const PseudoConsoleSettings& settings);
    ~PseudoConsoleRun();
    PseudoConsoleRun(const PseudoConsoleRun&) = delete;
    PseudoConsoleRun& operator=(const PseudoConsoleRun&) = delete;

    // Makes the console and starts the host, in `job` when there is one,
    // with the program's command line and `application`, which the host
    // hands CreateProcessW (null: none).
    std::optional<Refusal> Start(const wedge2::Start& start, const wchar_t* application, HANDLE job);
    // The host: it ends when the program has ended, with its status.
    HANDLE process() const {
        return host_.get();
    }
    // Ctrl+C, as a pseudo console takes it: 0x03 in its input.
    bool Interrupt();
    bool Resize(uint16_t columns, uint16_t rows);

    // Once the host has ended: closes the console and copies its output to
    // the end, then gives the program's status, or the refusal of a start
    // that failed.
    struct Ended {
        DWORD status = 0;
        std::optional<Refusal> refusal;
    };
    Ended Finish();

private:
    static DWORD WINAPI CopyInput(void* self);
    static DWORD WINAPI CopyOutput(void* self);
    void ClosePseudoConsole();

    PseudoConsoleSettings settings_;
    const wedge2::Start* start_ = nullptr;
    void* console_ = nullptr;
    void(WINAPI* close_)(void*) = nullptr;
    long(WINAPI* resize_)(void*, COORD) = nullptr;
    platform::OwnedHandle consoleInput_;
    platform::OwnedHandle consoleOutput_;
    platform::OwnedHandle reportRead_;
    platform::OwnedHandle host_;
    platform::OwnedHandle outputCopy_;
};

}  // namespace wedge::wedge2
