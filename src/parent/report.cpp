#include "parent/report.h"

#include <iterator>

#include "wedge_run/control.h"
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

namespace {

constexpr Ending kEndings[] = {Ending::Exited,       Ending::Interrupted, Ending::Terminated,
                               Ending::ChannelEnded, Ending::WedgeEnded,  Ending::ConsoleClosed};

}  // namespace

int EndingNumber(Ending ending) {
    for (size_t i = 0; i < std::size(kEndings); ++i)
        if (kEndings[i] == ending) return static_cast<int>(i) + WEDGE_ENDING_EXITED;
    return WEDGE_ENDING_NONE;
}

const char* EndingNameOf(int ending) {
    if (ending == WEDGE_ENDING_NONE) return "none";
    if (ending < WEDGE_ENDING_EXITED || ending >= WEDGE_ENDING_EXITED + static_cast<int>(std::size(kEndings)))
        return "unknown";
    // The protocol's names are NUL-terminated literals.
    return EndingName(kEndings[ending - WEDGE_ENDING_EXITED]).data();
}

wedge_report ReportOf(const StatusReport& status, bool terminated, bool timedOut) {
    wedge_report report = ReportOf(status.record, terminated);
    report.started_pid = status.startedProcessId.value_or(0);
    report.timed_out = timedOut ? 1 : 0;
    if (status.figures) {
        const RunFigures& figures = *status.figures;
        report.ending = EndingNumber(figures.ending);
        report.elapsed_ms = figures.elapsedMs;
        report.cpu_ms = figures.cpuMs;
        report.peak_kib = figures.peakKib;
        report.code_page = figures.codePage;
        report.code_page_error = figures.codePageError;
        report.interrupt_error = figures.interruptError;
        report.break_error = figures.breakError;
        if (terminated && figures.ending == Ending::Terminated) report.outcome = WEDGE_OUTCOME_TERMINATED;
    }
    if (report.outcome == WEDGE_OUTCOME_TERMINATED) report.status = run::kStatusChainFailed;
    if (timedOut) report.status = run::kStatusTimedOut;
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
        case WEDGE_E_UNSUPPORTED:
            return u"the system or the run cannot do this";
        default:
            return u"unknown failure";
    }
}

}  // namespace wedge::parent
