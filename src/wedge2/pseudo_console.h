// wedge2's decisions for a run in a pseudo console, apart from carrying
// them out (wedge2/win32/pseudo_console_win32.h and
// wedge2/win32/pseudo_console_host_win32.h).
//
// A program started into a pseudo console is not given the console's
// handles everywhere (Wine hands it its creator's), so wedge2 starts a host
// there instead: wedge2.exe itself, with the program's own command line and
// kPseudoConsoleHostVariable set. The host opens CONIN$ and CONOUT$, makes
// the program suspended with them as its standard handles, says so on the
// report pipe, waits for it and ends with its status. wedge2 resumes the
// program (at once, or when a held start is let go), as it does its own.
// The report pipe carries one line for each of these, in order:
//
//   started <pid> thread-id=<tid>\n    the program is made (the started record)
//   attached\n                        the pseudo console lists the program: it
//                                     can take Ctrl+C from here on
//   not-found <code>\n, cannot-start <code>\n
//                                     the program could not be made; the host ends
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/pseudo_console_settings.h"
#include "protocol/status_channel.h"
#include "wedge2/channels.h"
#include "wedge2/plan.h"

namespace wedge::wedge2 {

// wedge2's status (and `refused` record) when the pseudo console asked for
// cannot be had: the system has none (Windows before 10 version 1809), it
// failed, or the request's settings are not understood. The program is
// never started without it.
inline constexpr uint32_t kStatusNoPseudoConsole = 3;

// A secret of one run, from the system's random source, that wedge2 keeps in
// its own memory for the host it starts. The host takes its role only when
// the process that started it is the wedge2 that its request names, runs
// the same program, and holds these bytes where the request says: a value
// inherited or set by a directive names no such process, so it makes no host.
using HostKey = std::array<uint8_t, 16>;

struct HostRequest {
    uint32_t wedge2ProcessId = 0;
    // Where the key lies in that wedge2's memory.
    uint64_t keyAddress = 0;
    HostKey key{};
    uint32_t reportHandle = 0;
    // The pipe that wedge2's interrupts come through: each byte is one
    // Ctrl+C, which the host sends to its console as wedge2 does to its own.
    uint32_t controlHandle = 0;
    // Empty: the command line names the program.
    std::u16string application;

    bool operator==(const HostRequest&) const = default;
};

// "<wedge2 pid> <key address, 16 hex digits> <key, 32 hex digits> <report
// handle> <control handle> <application>".
std::u16string WriteHostRequest(const HostRequest& request);
std::optional<HostRequest> ReadHostRequest(std::u16string_view text);

// What the system says of the process that started this one.
struct ParentFacts {
    // 0 when it cannot be told.
    uint32_t processId = 0;
    bool runsThisProgram = false;
    // The bytes at the request's key address in that process; absent when
    // they cannot be read.
    std::optional<HostKey> bytesAtKey;
};
// Asks the system about the parent that `request` names.
using ParentFactsOf = ParentFacts (*)(const HostRequest& request);

// Decides whether this start of wedge2 is a host that wedge2 started, from the
// host variable (absent when it is not set): only a request as wedge2
// writes it, from the very wedge2 that started this process and holds its
// key, and whose report and control handles are pipes and none of wedge2's
// standard handles, makes a host. Anything else makes none, and wedge2 runs
// the request it was given, so that no variable turns it into anything else.
std::optional<HostRequest> ChooseHostRole(const std::optional<std::u16string>& variable,
                                          HandleFactsOf handleFactsOf, ParentFactsOf parentFactsOf);

// Writes the record that a host leaves on the report pipe when the program
// cannot be started (it then ends with kStatusCannotStart).
std::string HostStartFailureRecord(uint32_t code);
// The byte on the host's control pipe that asks for one Ctrl+C: a pseudo
// console turns 0x03 in its input into an end of the program that skips its
// handler (Wine 8), while GenerateConsoleCtrlEvent from inside reaches it.
inline constexpr char kHostInterrupt = 'c';

// The line that says the program is attached to the pseudo console.
inline constexpr char kHostAttachedLine[] = "attached\n";

// What the host's report pipe said, line by line as it arrives.
struct HostEvent {
    enum class Kind { Started, Attached };
    Kind kind = Kind::Started;
    ProgramIds ids;

    bool operator==(const HostEvent&) const = default;
};

class HostReportReader {
public:
    // The events that `bytes` completes. A line of another shape, or one
    // longer than kLongestHostReport, ends the events: it is none of a
    // host's. A failure record is read at the host's end
    // (RefusalOfHostReport).
    std::vector<HostEvent> Feed(std::string_view bytes);

private:
    std::string line_;
    bool done_ = false;
};

// The most of the report pipe that wedge2 reads: a host's record is one
// short line (24 bytes at most), so anything longer is none of a host's.
inline constexpr size_t kLongestHostReport = 256;

// Reads the refusal of a start that failed in the host from the bytes it left
// on the report pipe. Only a not-found or cannot-start record counts; the
// plan found the program, so the refusal is CannotRun's. Anything else
// (no record, another one) means that the program ran.
std::optional<Refusal> RefusalOfHostReport(std::string_view bytes, const Start& start);

// A process that wedge2 started and that still runs, as the system lists it.
struct ChildProcess {
    uint32_t processId = 0;
    // When it was made, in the system's 100 ns units; absent when it cannot be read.
    std::optional<uint64_t> made;
};

// Picks the process that CreatePseudoConsole started for the console from
// wedge2's children, listed once the host is on its way (so that the list
// costs the program's start nothing): the newest one that is not the host
// and was made at or after `asked`, the time read just before the call.
// Under Wine wedge2's own console's host is a child too, made as wedge2
// started. None when no child fits or two share the newest time (a coarse
// clock): the output's copy then reads to the pipe's end.
std::optional<uint32_t> ChooseConsoleProcess(const std::vector<ChildProcess>& children, uint64_t asked,
                                             uint32_t hostId);

// The settings that the request's variable (absent when it has none) asks
// for, or the refusal of a value that is not understood.
struct SettingsChoice {
    PseudoConsoleSettings settings;
    std::optional<Refusal> refusal;
};
SettingsChoice ChooseSettings(const std::optional<std::u16string>& variable);

// The system has no CreatePseudoConsole.
Refusal NoPseudoConsole();
// A step of making it failed: `what` names it ("CreatePseudoConsole").
Refusal PseudoConsoleFailed(std::u16string_view what, uint32_t code);

}  // namespace wedge::wedge2
