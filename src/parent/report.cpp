/*
 * Translates the protocol's record of a run into the plain numbers of the C report. The first
 * ReportOf works from the final record alone, and the second starts from its result and adds the
 * process ids and wedge2's figures. Later steps override the status set by earlier ones, so their
 * order decides which status wins.
 */
#include "parent/report.h"

#include <iterator>

#include "parent/chain_rules.h"

namespace wedge::parent {

// The header names the statuses that the chain's rules give.
static_assert(kStatusTimedOut == WEDGE_EXIT_TIMED_OUT && kStatusChainFailed == WEDGE_EXIT_CHAIN_FAILED &&
              kStatusCannotStart == WEDGE_EXIT_CANNOT_START && kStatusNotFound == WEDGE_EXIT_NOT_FOUND &&
              kStatusTerminated == WEDGE_EXIT_TERMINATED);

namespace {

// In the order of the WEDGE_ENDING_ numbers from WEDGE_ENDING_EXITED on: an entry's position is
// its distance from that number.
constexpr Ending kEndings[] = {Ending::Exited,       Ending::Interrupted, Ending::Terminated,
                               Ending::ChannelEnded, Ending::WedgeEnded,  Ending::ConsoleClosed};

}  // namespace

wedge_report ReportOf(const std::optional<StatusRecord>& record, bool terminated) {
    wedge_report report{};
    // Tells a C caller how large the structure is that this library filled in.
    report.size = sizeof report;
    report.status = RunStatus(record);
    if (!record) {
        report.outcome = terminated ? WEDGE_OUTCOME_TERMINATED : WEDGE_OUTCOME_LOST;
        // Replaces the 125 that RunStatus gives for a missing record; `value` stays 0.
        if (terminated) report.status = kStatusTerminated;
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

// Interrupted is at index 1, so it becomes WEDGE_ENDING_EXITED + 1.
int EndingNumber(Ending ending) {
    for (size_t i = 0; i < std::size(kEndings); ++i)
        if (kEndings[i] == ending) return static_cast<int>(i) + WEDGE_ENDING_EXITED;
    // An ending that the table lacks is reported as none.
    return WEDGE_ENDING_NONE;
}

wedge_report ReportOf(const StatusReport& status, const RunEnd& end) {
    wedge_report report = ReportOf(status.record, end.terminated);
    // 0 stands for no started process having been reported.
    report.started_pid = status.startedProcessId.value_or(0);
    report.started_thread_id = status.startedThreadId;
    report.wedge_status = end.wedgeStatus;
    // Without figures the ending and the measurements keep the zeros of the initialised report.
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
        report.timed_out = figures.timedOut ? 1 : 0;
        // A program that ended by itself before the terminate took keeps
        // its own outcome.
        if (end.terminated && figures.ending == Ending::Terminated) {
            report.outcome = WEDGE_OUTCOME_TERMINATED;
            report.status = kStatusTerminated;
        }
    }
    // Comes last so that 124 wins over both the program's own status and 137; the outcome is left
    // as it was.
    if (report.timed_out != 0) report.status = kStatusTimedOut;
    return report;
}

}  // namespace wedge::parent
