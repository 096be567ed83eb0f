// wedge-run's decisions about the run's control and its end, apart from
// carrying them out: what a Ctrl+C in its console sends, the status it ends
// with under a time limit, the --report line and the text for a run whose
// report was lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_channel.h"
#include "protocol/status_channel.h"
#include "relay/relay_rules.h"

namespace wedge::run {

// GNU timeout's status for a run that its time limit ended.
inline constexpr int kStatusTimedOut = 124;

// A second Ctrl+C this soon after the first ends the program's tree.
inline constexpr uint64_t kSecondCtrlCMs = 2000;

// Ctrl+C at `nowMs`, the one before it at `previousMs`: interrupt, or
// terminate when it follows the previous one within kSecondCtrlCMs.
ControlCommand CommandForCtrlC(uint64_t nowMs, std::optional<uint64_t> previousMs);

// The status wedge-run ends with: the run's own (RunStatus, which a failed
// output overrides), or 124 when the time limit ran out, unless
// `preserveStatus`.
int FinalStatus(relay::RelayEnd end, const StatusReport& report, bool timedOut, bool preserveStatus);

// One line for standard error after the run, "wedge-run: " in front and
// CR LF behind: the program, how it ended, its status with its name, the
// time it ran, its CPU time and peak memory.
std::u16string ReportLine(std::u16string_view program, const StatusReport& report, bool timedOut);

// The text for a run without a final record: which of the chain's programs
// ended without reporting. `wedgeStatus` is the wedge's exit status.
std::u16string LostReportText(std::u16string_view wedgePath, std::u16string_view program,
                              const StatusReport& report, uint32_t wedgeStatus);

// "1.234 s" from milliseconds.
std::u16string Seconds(uint64_t milliseconds);

}  // namespace wedge::run
