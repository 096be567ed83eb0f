// The relay's decisions: which output is handed down and which relayed, when
// a relay may wait, how it ends, and wedge-run's status after it.
#include "relay/relay_rules.h"

#include <gtest/gtest.h>

#include "parent/report.h"
#include "wedge_run/control.h"

namespace wedge::relay {
namespace {

// One kind of output, whether the parent changes or looks at the bytes, and the route that must
// follow from the two.
struct RouteCase {
    OutputKind output;
    bool parentTouchesBytes;
    Route route;
};

TEST(ChooseRouteTest, HandsDownWhatTakesBytesAsTheyAreAndRelaysTheRest) {
    // Pipe and File stand here twice: they are handed down while the parent leaves the bytes alone
    // and relayed once it touches them. A kind that is not known is relayed, so handing down needs
    // a positive finding.
    for (const RouteCase& c : {
             RouteCase{OutputKind::Pipe, false, Route::HandDown},
             RouteCase{OutputKind::File, false, Route::HandDown},
             RouteCase{OutputKind::Device, false, Route::HandDown},
             RouteCase{OutputKind::Console, false, Route::Relay},
             // A Unix pipe under Wine: Node, for one, cannot write to it.
             RouteCase{OutputKind::HostPipe, false, Route::Relay},
             RouteCase{OutputKind::Unknown, false, Route::Relay},
             RouteCase{OutputKind::Pipe, true, Route::Relay},
             RouteCase{OutputKind::File, true, Route::Relay},
         })
        EXPECT_EQ(ChooseRoute(c.output, c.parentTouchesBytes), c.route) << static_cast<int>(c.output);
}

// One value for each call on RelayRules that reports something, so a case can list its calls in
// order and the switch below can make them.
enum class Event { ChainEnded, StreamEnded, OutputFailed, Drained };

// The end has a meaning only when finished is true: fresh rules already answer ChainEnded although
// nothing has ended.
struct RulesCase {
    const char* name;
    std::vector<Event> events;
    bool mayWait;
    bool finished;
    RelayEnd end;
};

TEST(RelayRulesTest, WaitsOnlyWhileTheChainRunsAndEndsAsItSaw) {
    // After ChainEnded alone, waiting is over but the relay is not finished: it goes on taking
    // what is there until Drained. StreamEnded finishes it in one step, without word of the chain.
    // A failed output also finishes at once, and it decides the end even when the chain had ended
    // first.
    for (const RulesCase& c : {
             RulesCase{"fresh", {}, true, false, RelayEnd::ChainEnded},
             // Past the chain's end only what is there is taken: a console
             // host may hold the write end long after.
             RulesCase{"chain ended", {Event::ChainEnded}, false, false, RelayEnd::ChainEnded},
             RulesCase{"drained", {Event::ChainEnded, Event::Drained}, false, true, RelayEnd::ChainEnded},
             RulesCase{"every writer gone", {Event::StreamEnded}, false, true, RelayEnd::ChainEnded},
             RulesCase{"output failed", {Event::OutputFailed}, false, true, RelayEnd::OutputFailed},
             RulesCase{"output failed while draining",
                       {Event::ChainEnded, Event::OutputFailed},
                       false,
                       true,
                       RelayEnd::OutputFailed},
         }) {
        // New rules for each case, since the events add up within one object.
        RelayRules rules;
        for (Event event : c.events) {
            switch (event) {
                case Event::ChainEnded:
                    rules.ChainEnded();
                    break;
                case Event::StreamEnded:
                    rules.StreamEnded();
                    break;
                case Event::OutputFailed:
                    rules.OutputFailed();
                    break;
                case Event::Drained:
                    rules.Drained();
                    break;
            }
        }
        EXPECT_EQ(rules.MayWait(), c.mayWait) << c.name;
        EXPECT_EQ(rules.Finished(), c.finished) << c.name;
        EXPECT_EQ(rules.End(), c.end) << c.name;
    }
}

// The relay's end is looked at before the report. With a failed output both the exit with 3 and
// the lost report give 141; when the chain ended as it should, the first gives 3 and the lost one
// 125.
TEST(RunStatusAfterRelayTest, AFailedOutputEndsWith141WhateverTheChannelSays) {
    const wedge_report exited = parent::ReportOf(StatusRecord{Outcome::Exit, 3}, false);
    // No record came through the channel, so the program's own status is not known.
    const wedge_report lost = parent::ReportOf(std::nullopt, false);
    EXPECT_EQ(run::FinalStatus(RelayEnd::OutputFailed, exited, false), 141);
    EXPECT_EQ(run::FinalStatus(RelayEnd::OutputFailed, lost, false), 141);
    EXPECT_EQ(run::FinalStatus(RelayEnd::ChainEnded, exited, false), 3);
    EXPECT_EQ(run::FinalStatus(RelayEnd::ChainEnded, lost, false), 125);
}

}  // namespace
}  // namespace wedge::relay
