// How a run ended, as the library reports it, and the texts of its codes.
#pragma once

#include <optional>

#include "protocol/status_channel.h"
#include "wedge/parent.h"

namespace wedge::parent {

// From what the status channel brought, and whether the parent ended the
// run itself.
wedge_report ReportOf(const std::optional<StatusRecord>& record, bool terminated);

// wedge_outcome_name and wedge_error_text.
const char* OutcomeName(int outcome);
const char16_t* ErrorText(int code);

}  // namespace wedge::parent
