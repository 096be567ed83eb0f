// The C calls that name things: the version, the failure texts, and the
// names of outcomes, endings and well-known statuses.
#include <string_view>

#include "common/status_names.h"
#include "parent/names.h"
#include "wedge/parent.h"
#include "wedge_version.h"

extern "C" {

uint32_t wedge_parent_version(void) {
    return WEDGE_PARENT_VERSION;
}

const wedge_char* wedge_parent_version_text(void) {
    return reinterpret_cast<const wedge_char*>(wedge::kWedgeVersion);
}

const wedge_char* wedge_error_text(int code) {
    return reinterpret_cast<const wedge_char*>(wedge::parent::ErrorText(code));
}

const wedge_char* wedge_outcome_text(int outcome) {
    return reinterpret_cast<const wedge_char*>(wedge::parent::OutcomeText(outcome));
}

const char* wedge_outcome_name(int outcome) {
    return wedge::parent::OutcomeName(outcome);
}

const wedge_char* wedge_ending_text(int ending) {
    return reinterpret_cast<const wedge_char*>(wedge::parent::EndingText(ending));
}

const char* wedge_ending_name(int ending) {
    return wedge::parent::EndingNameOf(ending);
}

const wedge_char* wedge_status_name(uint32_t status) {
    // The table's names are NUL-terminated literals.
    const std::u16string_view name = wedge::StatusName(status);
    return reinterpret_cast<const wedge_char*>(name.empty() ? u"" : name.data());
}

}  // extern "C"
