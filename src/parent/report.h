// How a run ended, as the library reports it, and the texts of its codes.
#pragma once

#include <optional>

#include "protocol/status_channel.h"
#include "wedge/parent.h"

namespace wedge::parent {

// From what the status channel brought, and whether the parent ended the
// run itself.
wedge_report ReportOf(const std::optional<StatusRecord>& record, bool terminated);

// The whole report: the record with the figures and the started pid. A run
// that the parent terminated is TERMINATED whatever its program's status
// was (which stays the value); one whose time limit ran out has status 124.
wedge_report ReportOf(const StatusReport& report, bool terminated, bool timedOut);

// wedge_ending_name: the protocol's names.
const char* EndingNameOf(int ending);

// wedge_outcome_name and wedge_error_text.
const char* OutcomeName(int outcome);
const char16_t* ErrorText(int code);

// The report's ending number for the protocol's.
int EndingNumber(Ending ending);

}  // namespace wedge::parent
