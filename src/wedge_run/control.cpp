/*
 * Turns a run's report into the texts and the status that wedge-run gives, and a Ctrl+C into the
 * command to send, as functions that keep no state and write nothing themselves. RecordCame is the
 * gate: FinalStatus and ReportLine ask it before they read the outcome, and LostReportText has the
 * words for a run where it says no. The times in the report line go through Seconds, which builds
 * on Number.
 */
#include "wedge_run/control.h"

#include "common/status_names.h"
#include "common/wide_text.h"
#include "wedge_run/refusal.h"

namespace wedge::run {
namespace {

// Takes the lowest digit first and puts each next one in front: 407 grows as 7, 07, 407. The body
// runs before the test, so 0 gives "0" and not an empty text.
std::u16string Number(uint64_t value) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

// Each phrase stands between the quoted program name and " with status" in ReportLine, so it has
// to read on in both directions. An ending not listed here reads as plain "ended".
std::u16string_view HowItEnded(int ending) {
    switch (ending) {
        case WEDGE_ENDING_EXITED:
            return u"exited";
        case WEDGE_ENDING_INTERRUPTED:
            return u"was interrupted and exited";
        case WEDGE_ENDING_TERMINATED:
            return u"was terminated";
        case WEDGE_ENDING_CHANNEL_ENDED:
            return u"was ended as its control channel closed";
        case WEDGE_ENDING_WEDGE_ENDED:
            return u"was ended with the wedge";
        case WEDGE_ENDING_CONSOLE_CLOSED:
            return u"was ended as its console window closed";
        default:
            return u"ended";
    }
}

}  // namespace

ControlCommand CommandForCtrlC(uint64_t nowMs, std::optional<uint64_t> previousMs) {
    // A previous time later than nowMs counts as none. The limit itself is included: after a
    // Ctrl+C at 5000, one at 7000 terminates and one at 7001 interrupts again.
    if (previousMs && nowMs >= *previousMs && nowMs - *previousMs <= kSecondCtrlCMs)
        return ControlCommand::Terminate;
    return ControlCommand::Interrupt;
}

bool RecordCame(const wedge_report& report) {
    if (report.outcome == WEDGE_OUTCOME_LOST) return false;
    // A terminate that wedge2 could not be told leaves no record.
    return report.outcome != WEDGE_OUTCOME_TERMINATED || report.ending != WEDGE_ENDING_NONE;
}

// The order of the tests is the rule. A timeout comes before the missing record, so a run that
// timed out and left no report still gives 124; with preserveStatus the same run goes on to
// RecordCame and gives 125. A refused command line ends in the default case, 125 as well.
int FinalStatus(relay::RelayEnd end, const wedge_report& report, bool preserveStatus) {
    if (end == relay::RelayEnd::OutputFailed) return kStatusOutputBroken;
    if (report.timed_out != 0 && !preserveStatus) return kStatusTimedOut;
    if (!RecordCame(report)) return kStatusChainFailed;
    switch (report.outcome) {
        case WEDGE_OUTCOME_EXIT:
        case WEDGE_OUTCOME_TERMINATED:
            return static_cast<int>(report.value);
        case WEDGE_OUTCOME_NOT_FOUND:
            return kStatusNotFound;
        case WEDGE_OUTCOME_CANNOT_START:
            return kStatusCannotStart;
        default:
            return kStatusChainFailed;
    }
}

// The remainder is padded in front to three places, or 1005 ms would read as "1.5 s" instead of
// "1.005 s".
std::u16string Seconds(uint64_t milliseconds) {
    std::u16string fraction = Number(milliseconds % 1000);
    while (fraction.size() < 3) fraction.insert(fraction.begin(), u'0');
    return Number(milliseconds / 1000) + u"." + fraction + u" s";
}

std::u16string ReportLine(std::u16string_view program, const wedge_report& report) {
    std::u16string line = u"wedge-run: \"" + std::u16string(program) + u"\" ";
    if (!RecordCame(report)) return line + u"left no report.\r\n";
    switch (report.outcome) {
        case WEDGE_OUTCOME_NOT_FOUND:
            return line + u"was not found (error " + DecimalText(report.value) + u").\r\n";
        case WEDGE_OUTCOME_CANNOT_START:
            return line + u"could not be started (error " + DecimalText(report.value) + u").\r\n";
        case WEDGE_OUTCOME_REFUSED:
            return line + u"was not started: wedge2 refused its command line.\r\n";
        default:
            break;
    }
    // A record without an ending carries no figures: the program is then said to have exited, and
    // the line stops after the status.
    const bool figures = report.ending != WEDGE_ENDING_NONE;
    line += std::u16string(HowItEnded(figures ? report.ending : WEDGE_ENDING_EXITED));
    if (report.timed_out != 0) line += u" after its time limit";
    // The limit ran out, and the program ended before the interrupt could reach it.
    if (report.timed_out != 0 && report.ending == WEDGE_ENDING_EXITED)
        line += u", before the interrupt reached it,";
    line += u" with status " + DescribeStatus(report.value);
    if (figures) {
        line += u"; ran " + Seconds(report.elapsed_ms) + u", CPU " + Seconds(report.cpu_ms) +
                u", peak memory " + Number(report.peak_kib) + u" KiB";
        if (report.break_error != 0)
            line += u"; Ctrl+Break could not be sent (error " + DecimalText(report.break_error) + u")";
        if (report.interrupt_error != 0)
            line += u"; Ctrl+C could not be sent (error " + DecimalText(report.interrupt_error) + u")";
        if (report.code_page_error != 0)
            line += u"; the console's code page could not be set (error " +
                    DecimalText(report.code_page_error) + u")";
    }
    return line + u".\r\n";
}

std::u16string HeldLine(std::u16string_view program, uint32_t processId, uint32_t threadId) {
    return u"wedge-run: \"" + std::u16string(program) + u"\" waits for a debugger: process " +
           DecimalText(processId) + u", thread " + DecimalText(threadId) +
           u"; it runs once one has attached.\r\n";
}

// With nothing written yet there is no line to end. CR LF passes too, since its last byte is the
// line feed.
bool ReportNeedsLineEnd(std::optional<char> lastByte) {
    return lastByte && *lastByte != '\n';
}

std::u16string LostReportText(std::u16string_view wedgePath, std::u16string_view program,
                              const wedge_report& report) {
    // A process id shows that the program's start was reported, so the loss lies with wedge2.
    // Without one the text turns to the wedge, its path and its own status.
    if (report.started_pid != 0)
        return u"wedge-run: wedge2 ended before it reported how \"" + std::u16string(program) +
               u"\" ended (its console window closed, or wedge2 was ended).\r\n";
    return u"wedge-run: no report came from wedge2: \"" + std::u16string(wedgePath) +
           u"\" ended with status " + DecimalText(report.wedge_status) +
           u" before wedge2 ran the program. Is it the wedge, and is wedge2.exe beside it? The wedge's own "
           u"messages, if any, are above.\r\n";
}

}  // namespace wedge::run
