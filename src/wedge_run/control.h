// wedge-run's decisions about the run's control and its end, apart from
// carrying them out: what a Ctrl+C in its console sends, the status it ends
// with, the --report line and the text for a run whose report was lost, all
// from the library's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_channel.h"
#include "relay/relay_rules.h"
#include "wedge/parent.h"

namespace wedge::run {

inline constexpr int kStatusTimedOut = WEDGE_EXIT_TIMED_OUT;
inline constexpr int kStatusCannotStart = WEDGE_EXIT_CANNOT_START;
inline constexpr int kStatusNotFound = WEDGE_EXIT_NOT_FOUND;
// The output failed (its reader went): what a shell shows for a program
// that a broken pipe ended, 128 + SIGPIPE.
inline constexpr int kStatusOutputBroken = 141;

// A second Ctrl+C this soon after the first ends the program's tree.
inline constexpr uint64_t kSecondCtrlCMs = 2000;

// Ctrl+C at `nowMs`, the one before it at `previousMs`: interrupt, or
// terminate when it follows the previous one within kSecondCtrlCMs.
ControlCommand CommandForCtrlC(uint64_t nowMs, std::optional<uint64_t> previousMs);

// Whether wedge2's final record came: any outcome of its own, or a
// terminated run that it still reported.
bool RecordCame(const wedge_report& report);

// The status wedge-run ends with: the program's own (a terminated one's
// too), 127 or 126 when it could not be started, 125 without a record, 141
// after a failed output whatever the program did, or 124 when the time
// limit ran out, unless `preserveStatus`.
int FinalStatus(relay::RelayEnd end, const wedge_report& report, bool preserveStatus);

// One line for standard error after the run, "wedge-run: " in front and
// CR LF behind: the program, how it ended, its status with its name, the
// time it ran, its CPU time and peak memory.
std::u16string ReportLine(std::u16string_view program, const wedge_report& report);

// The line that --wait-for-debugger writes while the program is held.
std::u16string HeldLine(std::u16string_view program, uint32_t processId, uint32_t threadId);

// Whether the report line needs a line end in front: what wedge-run wrote
// last where standard error shows (`lastByte`, absent for nothing) did not
// end a line.
bool ReportNeedsLineEnd(std::optional<char> lastByte);

// The text for a run without a final record: which of the chain's programs
// ended without reporting.
std::u16string LostReportText(std::u16string_view wedgePath, std::u16string_view program,
                              const wedge_report& report);

// "1.234 s" from milliseconds.
std::u16string Seconds(uint64_t milliseconds);

}  // namespace wedge::run
