// wedge-run's run control: Ctrl+C in its console, the status under a time
// limit, the --report line and the text for a lost report.
#include <gtest/gtest.h>

#include <string>

#include "common/wide_text.h"
#include "parent/report.h"
#include "wedge_run/control.h"

namespace wedge::run {
namespace {

// The second argument is the time of the Ctrl+C before this one, absent for the first press. A gap
// of up to 2000 still ends the tree: 5000 - 3000 = 2000 terminates, 5001 - 3000 = 2001 only
// interrupts. An earlier time that lies after the present one counts as a first press.
TEST(CtrlCTest, ASecondOneSoonEndsTheTree) {
    EXPECT_EQ(CommandForCtrlC(5000, std::nullopt), ControlCommand::Interrupt);
    EXPECT_EQ(CommandForCtrlC(5000, 4000), ControlCommand::Terminate);
    EXPECT_EQ(CommandForCtrlC(5000, 3000), ControlCommand::Terminate);
    EXPECT_EQ(CommandForCtrlC(5001, 3000), ControlCommand::Interrupt);
    EXPECT_EQ(CommandForCtrlC(5000, 6000), ControlCommand::Interrupt);  // a clock that went back
}

// A report from a program that started, left a status and has its figures. The fixed figures are
// what the report lines below expect: 1003 ms reads "1.003 s", 981 ms "0.981 s", and the peak
// stays 70212 KiB.
StatusReport Exited(uint32_t status, Ending ending = Ending::Exited) {
    StatusReport report;
    report.startedProcessId = 40;
    report.record = StatusRecord{Outcome::Exit, status};
    RunFigures figures;
    figures.ending = ending;
    figures.elapsedMs = 1003;
    figures.cpuMs = 981;
    figures.peakKib = 70212;
    report.figures = figures;
    return report;
}

// The library's report of what the channel brought, as wedge-run reads it;
// wedge2's figures say whether the time limit ran out.
wedge_report Reported(const StatusReport& report, bool timedOut, bool terminated = false,
                      uint32_t wedgeStatus = 0) {
    // The shared case must stay as it is, so the time limit's mark goes into a copy.
    StatusReport sent = report;
    // The mark lives in the figures, so a report without them cannot carry it: the case that pairs
    // `lost` with a run-out limit still looks like one without a limit.
    if (sent.figures) sent.figures->timedOut = timedOut;
    return parent::ReportOf(sent, {terminated, wedgeStatus});
}

// The limit's 124 replaces the program's own status unless that is to be preserved, and it needs a
// report to act on: with no record the result is 125 either way.
TEST(FinalStatusTest, TimedOutRunsEndWith124UnlessPreserved) {
    struct Case {
        StatusReport report;
        bool timedOut;
        bool preserve;
        int status;
    };
    // Started but without a record: the process is known, its end is not.
    StatusReport lost;
    lost.startedProcessId = 40;
    // Exited(3) gives 3 within the limit and 124 past it. A preserved 0xC000013A keeps its 32 bits
    // and so compares as the negative int -1073741510.
    for (const Case& c : {Case{Exited(3), false, false, 3}, Case{Exited(3), true, false, 124},
                          Case{Exited(0xC000013Au), true, true, static_cast<int>(0xC000013Au)},
                          Case{Exited(1, Ending::Terminated), true, false, 124},
                          Case{Exited(1, Ending::Terminated), true, true, 1}, Case{lost, false, false, 125},
                          Case{lost, true, true, 125}})
        EXPECT_EQ(FinalStatus(relay::RelayEnd::ChainEnded, Reported(c.report, c.timedOut), c.preserve),
                  c.status);
    // A broken output ends the run whatever the limit did.
    EXPECT_EQ(FinalStatus(relay::RelayEnd::OutputFailed, Reported(Exited(3), true), false),
              kStatusOutputBroken);
    // wedge-run's double Ctrl+C: the program's status as wedge2 reported it,
    // 125 when wedge2 could not be told and none came.
    EXPECT_EQ(
        FinalStatus(relay::RelayEnd::ChainEnded, Reported(Exited(1, Ending::Terminated), false, true), false),
        1);
    // An empty report has neither a process nor a record, so there is no status of the program's
    // to hand on.
    EXPECT_EQ(FinalStatus(relay::RelayEnd::ChainEnded, Reported(StatusReport{}, false, true), false), 125);
}

// The line is built from the parts a report has: the ending, the status, the figures, then the
// errors met on the way. The expected texts are whole lines with their \r\n, so wording and order
// are both fixed here.
TEST(ReportLineTest, SaysHowTheProgramEnded) {
    struct Case {
        StatusReport report;
        bool timedOut;
        const char* line;
    };
    StatusReport breakRefused = Exited(1, Ending::Terminated);
    // Exited() has filled the figures, so they can be reached without a check. Each error adds its
    // own clause at the end of the line.
    breakRefused.figures->breakError = 6;
    breakRefused.figures->codePageError = 6;
    // A record without figures: the line stops after the status and makes no claim about time or
    // memory.
    StatusReport today;
    today.record = StatusRecord{Outcome::Exit, 0xC0000005u};
    // For a program that never ran, the record's number is shown as an error, not as an exit
    // status.
    StatusReport notFound;
    notFound.record = StatusRecord{Outcome::NotFound, 2};
    StatusReport cannotStart;
    cannotStart.record = StatusRecord{Outcome::CannotStart, 193};
    for (const Case& c : {
             Case{Exited(0), false,
                  "wedge-run: \"p.exe\" exited with status 0; ran 1.003 s, CPU 0.981 s, peak memory 70212 "
                  "KiB.\r\n"},
             Case{Exited(0xC0000005u), false,
                  "wedge-run: \"p.exe\" exited with status 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION); "
                  "ran "
                  "1.003 s, CPU 0.981 s, peak memory 70212 KiB.\r\n"},
             Case{Exited(0, Ending::Interrupted), true,
                  "wedge-run: \"p.exe\" was interrupted and exited after its time limit with status 0; ran "
                  "1.003 s, "
                  "CPU 0.981 s, peak memory 70212 KiB.\r\n"},
             // The limit ran out, and the program ended before the interrupt reached it.
             Case{Exited(3), true,
                  "wedge-run: \"p.exe\" exited after its time limit, before the interrupt reached it, with "
                  "status 3; ran 1.003 s, CPU 0.981 s, peak memory 70212 KiB.\r\n"},
             Case{breakRefused, false,
                  "wedge-run: \"p.exe\" was terminated with status 1; ran 1.003 s, CPU 0.981 s, peak memory "
                  "70212 "
                  "KiB; Ctrl+Break could not be sent (error 6); the console's code page could not be set "
                  "(error "
                  "6).\r\n"},
             Case{today, false,
                  "wedge-run: \"p.exe\" exited with status 3221225477 (0xC0000005 "
                  "STATUS_ACCESS_VIOLATION).\r\n"},
             Case{notFound, false, "wedge-run: \"p.exe\" was not found (error 2).\r\n"},
             Case{cannotStart, false, "wedge-run: \"p.exe\" could not be started (error 193).\r\n"},
             Case{StatusReport{}, false, "wedge-run: \"p.exe\" left no report.\r\n"},
         })
        EXPECT_EQ(ToUtf8(ReportLine(u"p.exe", Reported(c.report, c.timedOut))), c.line);
}

// The argument is the last character written before the report, absent when there was none. Only
// '\n' leaves the cursor on a fresh line; after '\r' it is still on the old one, so a line end is
// needed there too.
TEST(ReportLineTest, BeginsOnALineOfItsOwn) {
    EXPECT_FALSE(ReportNeedsLineEnd(std::nullopt));
    EXPECT_FALSE(ReportNeedsLineEnd('\n'));
    EXPECT_TRUE(ReportNeedsLineEnd('.'));
    EXPECT_TRUE(ReportNeedsLineEnd('\r'));
    EXPECT_EQ(ToUtf8(HeldLine(u"game.exe", 4120, 4124)),
              "wedge-run: \"game.exe\" waits for a debugger: process 4120, thread 4124; it runs once one has "
              "attached.\r\n");
}

// The started process id decides between the two texts: with one, wedge2 ran the program and was
// lost later; without one, the wedge ended first and its own status is what can be told.
TEST(LostReportTest, NamesWhoEndedWithoutAReport) {
    StatusReport started;
    started.startedProcessId = 40;
    EXPECT_EQ(ToUtf8(LostReportText(u"C:\\w.exe", u"p.exe", Reported(started, false))),
              "wedge-run: wedge2 ended before it reported how \"p.exe\" ended (its console window closed, or "
              "wedge2 "
              "was ended).\r\n");
    // No process id here, so the 3 passed as the wedge's status appears in the text.
    EXPECT_EQ(
        ToUtf8(LostReportText(u"C:\\w.exe", u"p.exe", Reported(StatusReport{}, false, false, 3))),
        "wedge-run: no report came from wedge2: \"C:\\w.exe\" ended with status 3 before wedge2 ran the "
        "program. Is it the wedge, and is wedge2.exe beside it? The wedge's own messages, if any, are "
        "above.\r\n");
}

// The three decimals are padded with zeros, and the largest value keeps all its digits, which a
// double could not hold.
TEST(SecondsTest, Milliseconds) {
    EXPECT_EQ(ToUtf8(Seconds(0)), "0.000 s");
    EXPECT_EQ(ToUtf8(Seconds(1003)), "1.003 s");
    EXPECT_EQ(ToUtf8(Seconds(UINT64_MAX)), "18446744073709551.615 s");
}

}  // namespace
}  // namespace wedge::run
