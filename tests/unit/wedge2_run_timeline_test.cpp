// The start of wedge2's program: a held start and its resume, the signals
// held until the program can take them, the time limit counted from the
// program's start; and the run settings that the request asks for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "protocol/flags.h"
#include "protocol/run_settings.h"
#include "wedge2/run_control.h"
#include "wedge2/run_timeline.h"
#include "wedge2/variables.h"

namespace wedge::wedge2 {
namespace {

using Kind = TimelineStep::Kind;

// What happens, in order; a Take says what must come out then and when
// the next step is due.
struct Event {
    // These names live inside Event, so Event::Interrupt is a call made on the timeline, while
    // Kind::Interrupt is a step that comes back out of it. Mixing the two up in a case does not
    // compile.
    enum What { Interrupt, Break, Resume, Debugger, Attached, Take } what;
    // Read for Attached and Take alone. The other calls carry no time of their own and show their
    // effect at the next Take.
    uint64_t at = 0;
    std::vector<Kind> steps = {};
    // Compared after the steps of this Take are out, so it is the time of what is still to come,
    // not of what was just given.
    std::optional<uint64_t> next = std::nullopt;
};

// Leaving out next is itself a check: NextDue must then be empty. A signal still waiting for the
// console has no due time either, so an empty next does not mean that nothing is held.
Event TakeAt(uint64_t at, std::vector<Kind> steps, std::optional<uint64_t> next = std::nullopt) {
    return {Event::Take, at, std::move(steps), next};
}

struct TimelineCase {
    // Becomes part of the test's name in gtest, so it must be unique in the table and made of
    // letters and digits, without spaces or dashes.
    const char* name;
    bool held;
    // First the time until the interrupt, then the further time until the tree is ended, both in
    // milliseconds; a second number of 0 means that no kill follows.
    std::optional<TimeLimit> limit;
    std::vector<Event> events;
    // The time of the Take that handed out Kind::Resume, not of the Resume call. With a held start
    // looked at in 4000, resumed, and looked at again in 4500, this is 4500. It stays empty if the
    // start was never resumed.
    std::optional<uint64_t> resumedAt;
    // True once a Take has reached the limit, even if the interrupt was still held then or never
    // went out at all.
    bool timedOut = false;
};

class RunTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

// Plays the events of a case against one fresh timeline. All times come from the case, so no real
// clock is involved and a case about 100000 ms takes no time to run.
TEST_P(RunTimelineTest, GivesEachStepWhenItCanTakeEffect) {
    RunTimeline timeline(GetParam().held, GetParam().limit);
    // Counts from 1 and goes into the failure text, because a time alone may not tell which event
    // of a long case went wrong.
    int number = 0;
    for (const Event& event : GetParam().events) {
        ++number;
        switch (event.what) {
            case Event::Interrupt:
                timeline.Interrupt();
                break;
            case Event::Break:
                timeline.Break();
                break;
            case Event::Resume:
                timeline.Resume();
                break;
            case Event::Debugger:
                timeline.DebuggerAttached();
                break;
            case Event::Attached:
                timeline.Attached(event.at);
                break;
            case Event::Take: {
                std::vector<Kind> kinds;
                // Take hands each step out once: a second Take that expects an empty list proves
                // that nothing is repeated. Only the kinds are compared, but in order and in
                // number.
                for (const TimelineStep& step : timeline.Take(event.at)) kinds.push_back(step.kind);
                EXPECT_EQ(kinds, event.steps) << "event " << number << " at " << event.at;
                // Must come after Take, which moves the due time on. With a limit of {2000, 500}
                // and a start at 0, the Take at 2000 gives the interrupt, and only then is 2500
                // the next time.
                EXPECT_EQ(timeline.NextDue(), event.next) << "event " << number << " at " << event.at;
                break;
            }
        }
    }
    // Looked at once, after the last event, so a case also shows that later calls, such as a
    // second Resume, leave the first start time alone.
    EXPECT_EQ(timeline.ResumedAt(), GetParam().resumedAt);
    EXPECT_EQ(timeline.TimedOut(), GetParam().timedOut);
}

// The 0 in these four is never read, since their calls take no time.
const Event kInterrupt{Event::Interrupt, 0};
const Event kBreak{Event::Break, 0};
const Event kResume{Event::Resume, 0};
const Event kDebugger{Event::Debugger, 0};
// The time counts here: signals held so far become due kAttachGraceMs after it, and a second
// attach does not move that.
Event AttachedAt(uint64_t at) {
    return {Event::Attached, at};
}

// Some cases use fixed times and so limit what kAttachGraceMs may be. One attaches at 5 and
// expects its signals at 200, so it can be at most 195; another attaches at 40 and expects nothing
// yet at 41, so it must be at least 2. The kill is counted from the limit, not from the Take that
// noticed it: {10, 500} looked at in 400 is next due at 510, not 900.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunTimelineTest,
    ::testing::Values(
        TimelineCase{
            "APlainStartRunsAtOnce", false, std::nullopt, {TakeAt(0, {Kind::Resume}), TakeAt(900, {})}, 0u},
        TimelineCase{"AHeldStartWaitsForItsResume",
                     true,
                     std::nullopt,
                     {TakeAt(0, {}), TakeAt(4000, {}), kResume, TakeAt(4500, {Kind::Resume}), kResume,
                      TakeAt(4600, {})},
                     4500u},
        TimelineCase{
            "ADebuggerResumesAHeldStart", true, std::nullopt, {kDebugger, TakeAt(50, {Kind::Resume})}, 50u},
        TimelineCase{"AHeldStartNeverResumed",
                     true,
                     TimeLimit{10, 10},
                     {TakeAt(0, {}), TakeAt(100000, {})},
                     std::nullopt},
        // Before its console has it the program could not take a signal.
        TimelineCase{"AnInterruptWaitsForTheConsoleAndTheHandler",
                     false,
                     std::nullopt,
                     {TakeAt(0, {Kind::Resume}), kInterrupt, TakeAt(10, {}), AttachedAt(40),
                      TakeAt(41, {}, 40 + kAttachGraceMs), TakeAt(40 + kAttachGraceMs, {Kind::Interrupt})},
                     0u},
        TimelineCase{"HeldSignalsGoOutInOrder",
                     false,
                     std::nullopt,
                     {kInterrupt, kBreak, TakeAt(0, {Kind::Resume}), kInterrupt, AttachedAt(5),
                      TakeAt(200, {Kind::Interrupt, Kind::Break, Kind::Interrupt}), TakeAt(300, {})},
                     0u},
        TimelineCase{
            "ASignalOnceTheProgramCanTakeItGoesAtOnce",
            false,
            std::nullopt,
            {TakeAt(0, {Kind::Resume}), AttachedAt(8), TakeAt(500, {}), kBreak, TakeAt(501, {Kind::Break})},
            0u},
        TimelineCase{"TheFirstAttachCounts",
                     false,
                     std::nullopt,
                     {TakeAt(0, {Kind::Resume}), AttachedAt(10), AttachedAt(90), kInterrupt,
                      TakeAt(10 + kAttachGraceMs, {Kind::Interrupt})},
                     0u},
        TimelineCase{"AnInterruptWhileHeldWaitsForTheProgram",
                     true,
                     std::nullopt,
                     {kInterrupt, TakeAt(0, {}), kResume, TakeAt(700, {Kind::Resume}), AttachedAt(730),
                      TakeAt(729 + kAttachGraceMs, {}, 730 + kAttachGraceMs),
                      TakeAt(730 + kAttachGraceMs, {Kind::Interrupt})},
                     700u},
        TimelineCase{"TheLimitCountsFromTheStart",
                     false,
                     TimeLimit{2000, 0},
                     {TakeAt(3, {Kind::Resume}, 2003u), AttachedAt(30), TakeAt(2002, {}, 2003u),
                      TakeAt(2003, {Kind::Interrupt}), TakeAt(90000, {})},
                     3u,
                     true},
        // A parent or a wedge2 that comes late takes nothing from the program's time.
        TimelineCase{"TheLimitOfAHeldStartCountsFromItsResume",
                     true,
                     TimeLimit{2000, 0},
                     {TakeAt(0, {}), TakeAt(3000, {}), kResume, TakeAt(5000, {Kind::Resume}, 7000u),
                      AttachedAt(5030), TakeAt(6999, {}, 7000u), TakeAt(7000, {Kind::Interrupt})},
                     5000u,
                     true},
        TimelineCase{
            "KillAfterEndsTheTree",
            false,
            TimeLimit{2000, 500},
            {TakeAt(0, {Kind::Resume}, 2000u), AttachedAt(20), TakeAt(2000, {Kind::Interrupt}, 2500u),
             TakeAt(2499, {}, 2500u), TakeAt(2500, {Kind::EndTree}), TakeAt(9000, {})},
            0u,
            true},
        TimelineCase{"ALimitBeforeTheProgramCanTakeItWaits",
                     false,
                     TimeLimit{10, 0},
                     {TakeAt(0, {Kind::Resume}, 10u), TakeAt(10, {}), AttachedAt(50),
                      TakeAt(50 + kAttachGraceMs, {Kind::Interrupt})},
                     0u,
                     true},
        // The kill's time holds whether or not the interrupt could go out.
        TimelineCase{"KillAfterDoesNotWaitForTheInterrupt",
                     false,
                     TimeLimit{10, 20},
                     {TakeAt(0, {Kind::Resume}, 10u), TakeAt(10, {}, 30u), TakeAt(30, {Kind::EndTree})},
                     0u,
                     true},
        // A late look sees all that is due by then, in order.
        TimelineCase{"ALateLookSeesAllThatIsDue",
                     false,
                     TimeLimit{10, 500},
                     {TakeAt(0, {Kind::Resume}, 10u), AttachedAt(2), kInterrupt,
                      TakeAt(400, {Kind::Interrupt, Kind::Interrupt}, 510u)},
                     0u,
                     true},
        // Once the tree ends, a held signal has nobody to reach.
        TimelineCase{"TheKillDropsHeldSignals",
                     false,
                     TimeLimit{10, 20},
                     {TakeAt(0, {Kind::Resume}, 10u), kInterrupt, TakeAt(1000, {Kind::EndTree}),
                      AttachedAt(1001), TakeAt(2000, {})},
                     0u,
                     true}),
    [](const auto& param) { return std::string(param.param.name); });

// Each limit has one spelling only, so whatever the reader accepts is what the writer would have
// written.
TEST(TimeLimitTextTest, WrittenAndReadBack) {
    // The last pair is 4294967295 twice, the largest value of a uint32_t, so both numbers must
    // keep their full range on the way through text.
    for (const TimeLimit& limit :
         {TimeLimit{1, 0}, TimeLimit{2000, 0}, TimeLimit{2000, 500}, TimeLimit{0xFFFFFFFFu, 0xFFFFFFFFu}})
        EXPECT_EQ(ReadTimeLimit(WriteTimeLimit(limit)), limit) << ToUtf8(WriteTimeLimit(limit));
    EXPECT_EQ(ToUtf8(WriteTimeLimit({2000, 500})), "2000,500");
    // A kill-after of 0 is left out together with its comma. That is why the reader below turns
    // down "5,0": the same limit is written "5".
    EXPECT_EQ(ToUtf8(WriteTimeLimit({2000, 0})), "2000");
    EXPECT_EQ(WriteTimeLimit({0, 500}), u"");
    // Signs, spaces, units, fractions and leading zeros are refused rather than skipped or cut
    // off. 4294967296 is one more than 32 bits hold and must be refused, not wrap round to 0.
    for (const char16_t* text : {u"", u"0", u"0,5", u"5,0", u"05", u"5,", u",5", u"5,5,5", u"-5", u"+5",
                                 u" 5", u"5 ", u"4294967296", u"5,4294967296", u"1.5", u"5s"})
        EXPECT_EQ(ReadTimeLimit(text), std::nullopt) << ToUtf8(text);
}

// Handle 12 is a pipe, 16 a file, 24 a character device, 20 one of wedge2's
// standard handles (a pipe); anything else is unknown.
HandleFacts Facts(uint32_t value) {
    // The first member says whether the handle is one of wedge2's standard handles, the second
    // what type of file it is.
    switch (value) {
        case 12:
            return {false, platform::kFileTypePipe};
        case 16:
            return {false, platform::kFileTypeDisk};
        case 20:
            return {true, platform::kFileTypePipe};
        case 24:
            return {false, platform::kFileTypeChar};
        // The cases use 28 to get here: a well-formed number that stands for no handle wedge2
        // knows.
        default:
            return {false, platform::kFileTypeUnknown};
    }
}

// The channels flag is what makes the variables count. The NotAsked case passes the mode without
// it, and its unreadable limit is then neither used nor refused.
constexpr int32_t kAsked = WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_CHANNELS;

// The members up to pseudoConsole go in, the rest are expected to come out. The cases fill them by
// position, so a new member belongs at the end, or the values of existing cases move to the wrong
// one.
struct SettingsCase {
    const char* name;
    RunSettingVariables variables;
    // Empty stands for flags that could not be read; the variables are then ignored, just as when
    // nothing was asked for.
    std::optional<int32_t> flags = kAsked;
    bool pseudoConsole = false;
    std::optional<TimeLimit> limit = std::nullopt;
    bool suspended = false;
    std::optional<uint32_t> errorHandle = std::nullopt;
    std::optional<std::u16string> errorPipePath = std::nullopt;
    // The refusal's text from "wedge2: " on; empty: none.
    std::string refusal = "";
};

class RunSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RunSettingsTest, TakesWhatTheRequestAskedFor) {
    const SettingsCase& c = GetParam();
    // Handle 32 is the run's status channel.
    const RunSettings settings = ChooseRunSettings(c.flags, c.variables, c.pseudoConsole, Facts, {32});
    if (c.refusal.empty()) {
        // The text after << is evaluated only when the check fails, that is, when there is a
        // refusal, so the empty optional is never read.
        EXPECT_FALSE(settings.refusal) << ToUtf8(settings.refusal->text);
        EXPECT_EQ(settings.limit, c.limit);
        EXPECT_EQ(settings.suspended, c.suspended);
        EXPECT_EQ(settings.errorHandle, c.errorHandle);
        EXPECT_EQ(settings.errorPipePath, c.errorPipePath);
        return;
    }
    // Has to be an ASSERT: the lines below read through the optional, so the test must stop here
    // if it is empty.
    ASSERT_TRUE(settings.refusal);
    EXPECT_EQ(ToUtf8(settings.refusal->text), "wedge2: " + c.refusal + " The program was not started.\r\n");
    EXPECT_EQ(settings.refusal->status, kStatusBadRunSettings);
    // The parent's record carries the same status as the refusal itself, so both ways of learning
    // about it agree.
    EXPECT_EQ(settings.refusal->record, (StatusRecord{Outcome::Refused, kStatusBadRunSettings}));
}

// This and the next three helpers set one variable and leave the others unset, so a refusal can
// only come from the one under test.
RunSettingVariables Limit(std::u16string text) {
    RunSettingVariables variables;
    variables.timeLimit = std::move(text);
    return variables;
}
// Only "1" is accepted. In a refusal a control character is shown as a question mark, so "yes"
// with a line feed is quoted as "yes?".
RunSettingVariables Suspended(std::u16string text) {
    RunSettingVariables variables;
    variables.suspended = std::move(text);
    return variables;
}
// Takes text rather than a number so that malformed values can be tried. 0x0C would be 12, a
// usable pipe, if hexadecimal were read; its refusal shows that only decimal is.
RunSettingVariables ErrorHandle(std::u16string text) {
    RunSettingVariables variables;
    variables.errorHandle = std::move(text);
    return variables;
}
RunSettingVariables ErrorPipe(std::u16string text) {
    RunSettingVariables variables;
    variables.errorPipe = std::move(text);
    return variables;
}

// Every refused case spells out its whole reason, so rewording a message in the settings code
// means changing it here too.
INSTANTIATE_TEST_SUITE_P(
    Requests, RunSettingsTest,
    ::testing::Values(
        SettingsCase{"Nothing", {}},
        SettingsCase{"ALimit", Limit(u"2000,500"), kAsked, false, TimeLimit{2000, 500}},
        SettingsCase{"AHeldStart", Suspended(u"1"), kAsked, false, std::nullopt, true},
        SettingsCase{"ErrorsToAPipe", ErrorHandle(u"12"), kAsked, false, std::nullopt, false, 12u},
        SettingsCase{"ErrorsToAFile", ErrorHandle(u"16"), kAsked, false, std::nullopt, false, 16u},
        SettingsCase{"ErrorsToADevice", ErrorHandle(u"24"), kAsked, false, std::nullopt, false, 24u},
        SettingsCase{"ErrorsToANamedPipe", ErrorPipe(u"run-7-err"), kAsked, false, std::nullopt, false,
                     std::nullopt, u"\\\\.\\pipe\\run-7-err"},
        // Inherited, not asked for: nothing is used and nothing refused.
        SettingsCase{"NotAsked", Limit(u"x"), WEDGE_MODE_DOS_SHELL},
        SettingsCase{"FlagsUnread", Suspended(u"x"), std::nullopt},
        SettingsCase{"BadLimit", Limit(u"2s"), kAsked, false, std::nullopt, false, std::nullopt, std::nullopt,
                     "WEDGE_TIME_LIMIT=2s is not understood: it takes <milliseconds> or "
                     "<milliseconds>,<kill-after milliseconds>, each 1 to 4294967295."},
        SettingsCase{"BadHeldStart", Suspended(u"yes\n"), kAsked, false, std::nullopt, false, std::nullopt,
                     std::nullopt,
                     "WEDGE_SUSPENDED=yes? is not understood: a held start is asked for with 1."},
        SettingsCase{
            "ErrorsInAPseudoConsole", ErrorHandle(u"12"), kAsked, true, std::nullopt, false, std::nullopt,
            std::nullopt,
            "a pseudo console has one output: the program's standard error cannot be kept apart in it."},
        SettingsCase{"BothErrorRoutes",
                     [] {
                         // Each half would be accepted alone, 12 being a pipe and p a valid name,
                         // so it is the pair that is refused.
                         RunSettingVariables variables = ErrorHandle(u"12");
                         variables.errorPipe = u"p";
                         return variables;
                     }(),
                     kAsked, false, std::nullopt, false, std::nullopt, std::nullopt,
                     "WEDGE_ERROR_HANDLE and WEDGE_ERROR_PIPE were both given: give one of them."},
        SettingsCase{"ErrorsToNoHandle", ErrorHandle(u"28"), kAsked, false, std::nullopt, false, std::nullopt,
                     std::nullopt,
                     "WEDGE_ERROR_HANDLE=28 names no pipe, file or character device that wedge2 holds."},
        // Facts(32) says unknown: the channel's own check comes first.
        SettingsCase{"ErrorsToAChannel", ErrorHandle(u"32"), kAsked, false, std::nullopt, false, std::nullopt,
                     std::nullopt, "WEDGE_ERROR_HANDLE=32 is one of the run's channels."},
        SettingsCase{"ErrorsToNoNumber", ErrorHandle(u"0x0C"), kAsked, false, std::nullopt, false,
                     std::nullopt, std::nullopt,
                     "WEDGE_ERROR_HANDLE=0x0C names no pipe, file or character device that wedge2 holds."},
        SettingsCase{
            "ErrorsToABadPipeName", ErrorPipe(u"a\\b"), kAsked, false, std::nullopt, false, std::nullopt,
            std::nullopt,
            "WEDGE_ERROR_PIPE=a\\b cannot be used: the name must be 1 to 200 characters without \\, / "
            "or control characters."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RunSettingVariablesTest, TakenOutWhateverTheyHold) {
    // Starts from a fresh simulated world, so variables left by another test cannot upset the
    // check for an empty environment at the end.
    sim::World& world = sim::ResetWorld();
    world.environment[u"WEDGE_TIME_LIMIT"] = u"5";
    // Written in lower case on purpose of the check below: the name must be found whatever its
    // case, as Windows treats environment names.
    world.environment[u"wedge_suspended"] = u"1";
    world.environment[u"WEDGE_ERROR_PIPE"] = u"";
    // Reads the variables and removes them in one go, without judging their values; that is left
    // to ChooseRunSettings.
    const RunSettingVariables variables = TakeRunSettingVariables();
    EXPECT_EQ(variables.timeLimit, u"5");
    EXPECT_EQ(variables.suspended, u"1");
    EXPECT_EQ(variables.errorHandle, std::nullopt);
    EXPECT_EQ(variables.errorPipe, u"");
    // Holds only if each variable was removed under the name it was stored by, the lower-case one
    // included.
    EXPECT_TRUE(world.environment.empty());
}

}  // namespace
}  // namespace wedge::wedge2
