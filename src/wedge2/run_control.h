// wedge2's decisions about the run's channels and its end, apart from
// carrying them out: which channels the request asked for, what a control
// command does, how the run ended, its figures, and whether the console
// stays open.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/control_channel.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"
#include "wedge2/channels.h"
#include "wedge2/failure.h"

namespace wedge::wedge2 {

// The channel variables as wedge2 found them (it takes them all out of the
// environment before the program can see them).
struct ChannelVariables {
    std::optional<std::u16string> statusHandle;
    std::optional<std::u16string> controlHandle;
    std::optional<std::u16string> pipeName;
    std::optional<std::u16string> pipeClient = std::nullopt;
    std::optional<std::u16string> pipeKey = std::nullopt;
};

struct RunChannels {
    ChannelChoice status;
    ChannelChoice control;
    // \\.\pipe\<name>: the status records and the commands both.
    std::optional<std::u16string> pipePath;
    // The one process whose connection to the pipe wedge2 accepts.
    uint32_t pipeClient = 0;
    // Written first on the pipe when the request gave one.
    std::string pipeKey;
    // The status channel carries the whole report, not only the last record.
    bool report = false;
    // Set when the request named a pipe that cannot be made: nothing runs,
    // and the stream says why.
    std::optional<std::u16string> refusal;
};

// The channels from the one source that the flags choose: the handles, each
// by ChooseChannel's rules, or with WEDGE_FLAG_CHANNEL_PIPE the named pipe,
// which carries both. The other source's variables are not used, so that a
// variable set by a directive or inherited never replaces what the request
// chose.
RunChannels ChooseRunChannels(std::optional<int32_t> flags, const ChannelVariables& variables,
                              HandleFactsOf factsOf);

// The status wedge2 ends with when a channel that the request asked for
// cannot be made.
inline constexpr uint32_t kStatusChannelFailed = 125;

// The run settings' variables as wedge2 found them (protocol/run_settings.h);
// taken out like the channels'.
struct RunSettingVariables {
    std::optional<std::u16string> timeLimit;
    std::optional<std::u16string> suspended;
    std::optional<std::u16string> errorHandle;
    std::optional<std::u16string> errorPipe;
};

struct RunSettings {
    std::optional<TimeLimit> limit;
    bool suspended = false;
    // The program's own standard error: a handle value that the parent
    // handed down, or \\.\pipe\<name> for wedge2 to open.
    std::optional<uint32_t> errorHandle;
    std::optional<std::u16string> errorPipePath;
    // Set when a setting cannot be used: nothing runs.
    std::optional<Refusal> refusal;
};

// wedge2's status (and `refused` record) when the request's run settings
// cannot be used.
inline constexpr uint32_t kStatusBadRunSettings = 4;

// The settings that the request asked for (flags as for ChooseRunChannels;
// `pseudoConsole` when it asks for one, which has a single output). The
// program's standard error is never one of the run's channels
// (`channelHandles`): it could write their records.
RunSettings ChooseRunSettings(std::optional<int32_t> flags, const RunSettingVariables& variables,
                              bool pseudoConsole, HandleFactsOf factsOf,
                              const std::vector<uint32_t>& channelHandles = {});
// The standard error pipe at `path` could not be opened, with the system's
// `code`: nothing runs.
Refusal ErrorPipeRefusal(std::u16string_view path, uint32_t code);

// What wedge2 does for a command.
enum class ControlAction { Interrupt, Break, EndTree, Resize, Resume };
ControlAction ActionFor(ControlCommand command);

// How the run ended: `stoppedBy` is the reason wedge2 ended the tree, if it
// did; otherwise the program ended by itself, after an interrupt or break
// when one was delivered.
Ending EndingOf(std::optional<Ending> stoppedBy, bool signalDelivered);

// The status wedge2 gives a program whose tree it ended: the system's own
// for Ctrl+C (STATUS_CONTROL_C_EXIT) when the console window closed, as the
// program would have had from the close, and kStatusTerminated otherwise.
inline constexpr uint32_t kStatusTerminated = 1;
uint32_t StatusOfStop(Ending why);

// Says why the tree ends as soon as the program runs, if it does: the control
// channel asked for has no reader (the run ends as the channel's end would
// end it), or the wedge, whose end was to end the run, has already gone.
std::optional<Ending> EndingAtStart(bool controlAsked, bool controlRead, bool endsWithWedge, bool wedgeFound);

// The run's control as the command reader, the console's handler and the
// main thread see it, each from a thread of its own: who ended the tree,
// which signals went out, and whether the program has ended.
class RunState {
public:
    // Says what `message` asks for now: nothing once the program has ended,
    // and nothing for a resize when the console has no size to set (only a
    // pseudo console has one).
    std::optional<ControlAction> ActionNow(const ControlMessage& message, bool consoleHasSize) const;
    // Notes an interrupt or break that went out (`error` 0) or failed with
    // that code.
    void Signaled(ControlAction action, uint32_t error);
    // True for the first reason while the program runs: the caller then
    // ends the tree, with StatusOfStop(why). A later reason, or any once the
    // program has ended, is dropped.
    bool TakeStop(Ending why);
    // Makes the program's end final: from now on no command acts and
    // nothing ends the tree.
    void NoteProgramEnded();

    // Puts how the run ended and the signals that failed into `figures`.
    void FillFigures(RunFigures* figures) const;

private:
    std::atomic<int> stoppedBy_{-1};
    std::atomic<bool> delivered_{false};
    std::atomic<bool> programEnded_{false};
    std::atomic<uint32_t> interruptError_{0};
    std::atomic<uint32_t> breakError_{0};
};

// 100-ns units, as the system counts them, to whole milliseconds; bytes to
// KiB, rounded up so that a touched page never shows as 0.
uint64_t MillisecondsOf(uint64_t hundredsOfNanoseconds);
uint64_t KibibytesOf(uint64_t bytes);

// Whether the console stays open until a key is pressed after the program
// ended: with the pause bit always, with the pause-on-failure bit when the
// status is not 0 or the run was ended from outside; never when the console
// is hidden, as nobody could press a key.
bool KeepsConsoleOpen(int32_t flags, uint32_t status, Ending ending);

}  // namespace wedge::wedge2
