// How a run ended, as the library reports it.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/status_channel.h"
#include "wedge/parent.h"

namespace wedge::parent {

// What the library knew at a run's end besides the status channel's report.
struct RunEnd {
    bool terminated = false;
    uint32_t wedgeStatus = 0;
};

// The outcome, value and status from the final record alone.
wedge_report ReportOf(const std::optional<StatusRecord>& record, bool terminated);

// The whole report: the record with the figures and the started pid. A run
// that the parent terminated is TERMINATED whatever its program's status
// was (which stays the value), with status 137; one whose time limit ran out
// (wedge2's figures say so) has status 124.
wedge_report ReportOf(const StatusReport& report, const RunEnd& end);

// The report's ending number for the protocol's.
int EndingNumber(Ending ending);

}  // namespace wedge::parent
