#include "parent/report.h"

#include "wedge_run/plan.h"

namespace wedge::parent {

wedge_report ReportOf(const std::optional<StatusRecord>& record, bool terminated) {
    wedge_report report{};
    report.size = sizeof report;
    report.status = static_cast<uint32_t>(run::RunStatus(record));
    if (!record) {
        report.outcome = terminated ? WEDGE_OUTCOME_TERMINATED : WEDGE_OUTCOME_LOST;
        return report;
    }
    report.value = record->value;
    switch (record->outcome) {
        case Outcome::Exit:
            report.outcome = WEDGE_OUTCOME_EXIT;
            break;
        case Outcome::NotFound:
            report.outcome = WEDGE_OUTCOME_NOT_FOUND;
            break;
        case Outcome::CannotStart:
            report.outcome = WEDGE_OUTCOME_CANNOT_START;
            break;
        case Outcome::Refused:
            report.outcome = WEDGE_OUTCOME_REFUSED;
            break;
    }
    return report;
}

const char* OutcomeName(int outcome) {
    switch (outcome) {
        case WEDGE_OUTCOME_EXIT:
            return "exit";
        case WEDGE_OUTCOME_NOT_FOUND:
            return "not-found";
        case WEDGE_OUTCOME_CANNOT_START:
            return "cannot-start";
        case WEDGE_OUTCOME_REFUSED:
            return "refused";
        case WEDGE_OUTCOME_LOST:
            return "lost";
        case WEDGE_OUTCOME_TERMINATED:
            return "terminated";
        default:
            return "unknown";
    }
}

const char16_t* ErrorText(int code) {
    switch (code) {
        case WEDGE_OK:
            return u"no failure";
        case WEDGE_E_ARGUMENT:
            return u"an argument of the call is missing or out of range";
        case WEDGE_E_NO_MEMORY:
            return u"memory ran out";
        case WEDGE_E_INCOMPLETE:
            return u"the request names no working directory or no program";
        case WEDGE_E_INVALID_TEXT:
            return u"a text of the request cannot be passed on";
        case WEDGE_E_TOO_LONG:
            return u"the request is too long for a command line";
        case WEDGE_E_WEDGE_NOT_FOUND:
            return u"the wedge is not there";
        case WEDGE_E_SYSTEM:
            return u"the system refused a step of the run";
        case WEDGE_E_STATE:
            return u"the call does not fit this point of the run";
        case WEDGE_E_INPUT_CLOSED:
            return u"the program's input is closed";
        case WEDGE_E_TIMEOUT:
            return u"the run has not ended yet";
        default:
            return u"unknown failure";
    }
}

}  // namespace wedge::parent
