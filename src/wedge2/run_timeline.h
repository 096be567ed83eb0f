// When wedge2 carries out what concerns the program's start: its resume,
// the interrupts and breaks that come before it can take them, and the
// time limit's steps, counted from its start. Portable and single-threaded:
// the executor feeds it what happened and carries out what it gives.
//
// The program is always made suspended; it runs from the Resume step on. An
// interrupt or break is held until the program can take it: until it is
// attached to its console (before that, Wine drops the event, and Windows
// cannot reach the program) and kAttachGraceMs more, for its own handler to
// stand (before that the system's default handler would end it). Held
// signals go out in the order they came; those still held when the program
// ends, or when the time limit's kill ends its tree, never went out. Times are milliseconds of one steady
// clock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/run_settings.h"
#include "protocol/status_channel.h"

namespace wedge::wedge2 {

// How long after the program attached to its console a signal waits for
// the program's own handler.
inline constexpr uint64_t kAttachGraceMs = 100;
// How often a held start looks for a debugger, and a started program for
// its console: at most every 50 ms, and every 5 ms.
inline constexpr uint32_t kDebuggerPollMs = 50;
inline constexpr uint32_t kAttachPollMs = 5;

struct TimelineStep {
    enum class Kind { Resume, Interrupt, Break, EndTree };
    Kind kind;
    // For EndTree: the time limit's kill-after.
    Ending why = Ending::Terminated;

    bool operator==(const TimelineStep&) const = default;
};

class RunTimeline {
public:
    // `held`: the program waits for the resume command or a debugger.
    RunTimeline(bool held, std::optional<TimeLimit> limit);

    // The commands that concern the start (interrupt, break, resume); the
    // others are not the timeline's.
    void Interrupt();
    void Break();
    void Resume();
    // A debugger has attached to the held program.
    void DebuggerAttached();
    // The program is attached to its console; the first time counts.
    void Attached(uint64_t now);

    // What to carry out now, in order, each step once.
    std::vector<TimelineStep> Take(uint64_t now);
    // When Take has something next without a new event; absent: only after
    // one.
    std::optional<uint64_t> NextDue() const;

    // The program waits for its resume (look for a debugger).
    bool Held() const {
        return !resumedAt_;
    }
    // The program runs and its console has not seen it yet (look there).
    bool AwaitingAttach() const {
        return resumedAt_ && !attachedAt_;
    }
    // When the Resume step was taken: the run's time counts from there.
    std::optional<uint64_t> ResumedAt() const {
        return resumedAt_;
    }
    bool TimedOut() const {
        return interruptDue_;
    }

private:
    bool SignalsMayGo(uint64_t now) const {
        return attachedAt_ && now >= *attachedAt_ + kAttachGraceMs;
    }

    bool held_;
    std::optional<TimeLimit> limit_;
    bool resumeAsked_ = false;
    std::optional<uint64_t> resumedAt_;
    std::optional<uint64_t> attachedAt_;
    std::vector<TimelineStep::Kind> signals_;
    bool interruptDue_ = false;
    bool killTaken_ = false;
};

}  // namespace wedge::wedge2
