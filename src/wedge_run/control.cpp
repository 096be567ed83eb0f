#include "wedge_run/control.h"

#include "common/status_names.h"
#include "common/wide_text.h"
#include "wedge_run/plan.h"

namespace wedge::run {
namespace {

std::u16string Number(uint64_t value) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

std::u16string_view HowItEnded(Ending ending) {
    switch (ending) {
        case Ending::Exited:
            return u"exited";
        case Ending::Interrupted:
            return u"was interrupted and exited";
        case Ending::Terminated:
            return u"was terminated";
        case Ending::ChannelEnded:
            return u"was ended as its control channel closed";
        case Ending::WedgeEnded:
            return u"was ended with the wedge";
        case Ending::ConsoleClosed:
            return u"was ended as its console window closed";
    }
    return u"ended";
}

}  // namespace

ControlCommand CommandForCtrlC(uint64_t nowMs, std::optional<uint64_t> previousMs) {
    if (previousMs && nowMs >= *previousMs && nowMs - *previousMs <= kSecondCtrlCMs)
        return ControlCommand::Terminate;
    return ControlCommand::Interrupt;
}

int FinalStatus(relay::RelayEnd end, const StatusReport& report, bool timedOut, bool preserveStatus) {
    if (end == relay::RelayEnd::OutputFailed) return RunStatus(end, report.record);
    if (timedOut && !preserveStatus) return kStatusTimedOut;
    return RunStatus(report.record);
}

std::u16string Seconds(uint64_t milliseconds) {
    std::u16string fraction = Number(milliseconds % 1000);
    while (fraction.size() < 3) fraction.insert(fraction.begin(), u'0');
    return Number(milliseconds / 1000) + u"." + fraction + u" s";
}

std::u16string ReportLine(std::u16string_view program, const StatusReport& report, bool timedOut) {
    std::u16string line = u"wedge-run: \"" + std::u16string(program) + u"\" ";
    if (!report.record) return line + u"left no report.\r\n";
    const StatusRecord& record = *report.record;
    switch (record.outcome) {
        case Outcome::NotFound:
            return line + u"was not found (error " + DecimalText(record.value) + u").\r\n";
        case Outcome::CannotStart:
            return line + u"could not be started (error " + DecimalText(record.value) + u").\r\n";
        case Outcome::Refused:
            return line + u"was not started: wedge2 refused its command line.\r\n";
        case Outcome::Exit:
            break;
    }
    const Ending ending = report.figures ? report.figures->ending : Ending::Exited;
    line += std::u16string(HowItEnded(ending));
    if (timedOut) line += u" after its time limit";
    line += u" with status " + DescribeStatus(record.value);
    if (report.figures) {
        const RunFigures& figures = *report.figures;
        line += u"; ran " + Seconds(figures.elapsedMs) + u", CPU " + Seconds(figures.cpuMs) +
                u", peak memory " + Number(figures.peakKib) + u" KiB";
        if (figures.breakError != 0)
            line += u"; Ctrl+Break could not be sent (error " + DecimalText(figures.breakError) + u")";
        if (figures.interruptError != 0)
            line += u"; Ctrl+C could not be sent (error " + DecimalText(figures.interruptError) + u")";
        if (figures.codePageError != 0)
            line += u"; the console's code page could not be set (error " +
                    DecimalText(figures.codePageError) + u")";
    }
    return line + u".\r\n";
}

std::u16string LostReportText(std::u16string_view wedgePath, std::u16string_view program,
                              const StatusReport& report, uint32_t wedgeStatus) {
    if (report.startedProcessId)
        return u"wedge-run: wedge2 ended before it reported how \"" + std::u16string(program) +
               u"\" ended (its console window closed, or wedge2 was ended).\r\n";
    return u"wedge-run: no report came from wedge2: \"" + std::u16string(wedgePath) +
           u"\" ended with status " + DecimalText(wedgeStatus) +
           u" before wedge2 ran the program. Is it the wedge, and is wedge2.exe beside it? The wedge's own "
           u"messages, if any, are above.\r\n";
}

}  // namespace wedge::run
