/*
 * Collects the start's events and, when Take is called with the current time, gives out the steps
 * that have come due. Signals from commands and from the time limit share one queue, which stays
 * shut until the resume and the attach grace are past. NextDue tells the caller when to call Take
 * again.
 */
#include "wedge2/run_timeline.h"

namespace wedge::wedge2 {

RunTimeline::RunTimeline(bool held, std::optional<TimeLimit> limit) : held_(held), limit_(limit) {
    // A limit of 0 ms counts as no limit, and its kill-after goes with it.
    if (limit_ && limit_->limitMs == 0) limit_.reset();
}

void RunTimeline::Interrupt() {
    signals_.push_back(TimelineStep::Kind::Interrupt);
}

void RunTimeline::Break() {
    signals_.push_back(TimelineStep::Kind::Break);
}

void RunTimeline::Resume() {
    resumeAsked_ = true;
}

void RunTimeline::DebuggerAttached() {
    resumeAsked_ = true;
}

void RunTimeline::Attached(uint64_t now) {
    if (!attachedAt_) attachedAt_ = now;
}

std::vector<TimelineStep> RunTimeline::Take(uint64_t now) {
    std::vector<TimelineStep> steps;
    if (!resumedAt_) {
        if (held_ && !resumeAsked_) return steps;
        resumedAt_ = now;
        steps.push_back({TimelineStep::Kind::Resume});
    }
    if (limit_) {
        const uint64_t due = *resumedAt_ + limit_->limitMs;
        if (!interruptDue_ && now >= due) {
            interruptDue_ = true;
            signals_.push_back(TimelineStep::Kind::Interrupt);
        }
        // Resumed at 200 with limit 1000 and kill-after 500, the interrupt falls due at 1200 and
        // the kill at 1700. A first call after 1700 queues the interrupt, clears it here and gives
        // only EndTree.
        if (!killTaken_ && limit_->killAfterMs != 0 && now >= due + limit_->killAfterMs) {
            killTaken_ = true;
            signals_.clear();
            steps.push_back({TimelineStep::Kind::EndTree, Ending::Terminated});
        }
    }
    if (!killTaken_ && SignalsMayGo(now)) {
        for (TimelineStep::Kind kind : signals_) steps.push_back({kind});
        signals_.clear();
    }
    return steps;
}

std::optional<uint64_t> RunTimeline::NextDue() const {
    if (!resumedAt_) return std::nullopt;
    std::optional<uint64_t> next;
    auto consider = [&](uint64_t when) {
        if (!next || when < *next) next = when;
    };
    if (limit_) {
        const uint64_t due = *resumedAt_ + limit_->limitMs;
        if (!interruptDue_) consider(due);
        if (!killTaken_ && limit_->killAfterMs != 0) consider(due + limit_->killAfterMs);
    }
    // Without an attach time, held signals have no due time: they wait for Attached.
    if (!signals_.empty() && attachedAt_) consider(*attachedAt_ + kAttachGraceMs);
    return next;
}

}  // namespace wedge::wedge2
