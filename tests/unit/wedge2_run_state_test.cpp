// wedge2's run control as its threads share it: what a command does while
// the program runs and after, which reason ends the tree and with which
// status, and how the run is then said to have ended.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "protocol/control_channel.h"
#include "protocol/status_channel.h"
#include "wedge2/run_control.h"

namespace wedge::wedge2 {
namespace {

struct CommandCase {
    const char* name;
    ControlMessage message;
    bool consoleHasSize;
    std::optional<ControlAction> action;
};

class CommandTableTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTableTest, ActsWhileTheProgramRunsAndNeverAfter) {
    RunState state;
    EXPECT_EQ(state.ActionNow(GetParam().message, GetParam().consoleHasSize), GetParam().action);
    state.NoteProgramEnded();
    EXPECT_EQ(state.ActionNow(GetParam().message, GetParam().consoleHasSize), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        CommandCase{"Interrupt", ControlCommand::Interrupt, false, ControlAction::Interrupt},
        CommandCase{"InterruptInAPseudoConsole", ControlCommand::Interrupt, true, ControlAction::Interrupt},
        CommandCase{"Break", ControlCommand::Break, false, ControlAction::Break},
        CommandCase{"Terminate", ControlCommand::Terminate, false, ControlAction::EndTree},
        CommandCase{"TerminateInAPseudoConsole", ControlCommand::Terminate, true, ControlAction::EndTree},
        // A console of fixed size takes no resize: nothing is done at all.
        CommandCase{"ResizeOfAFixedConsole", ControlMessage(ControlCommand::Resize, 100, 30), false,
                    std::nullopt},
        CommandCase{"ResizeOfAPseudoConsole", ControlMessage(ControlCommand::Resize, 100, 30), true,
                    ControlAction::Resize}),
    [](const auto& param) { return std::string(param.param.name); });

// What happens to a run, in order.
struct Step {
    enum Kind { Stop, Signal, ProgramEnds } kind;
    Ending why = Ending::Exited;
    ControlAction action = ControlAction::Interrupt;
    uint32_t error = 0;
    // For Stop: whether this reason is the one that ends the tree.
    bool takes = false;
};

Step StopFor(Ending why, bool takes) {
    return {Step::Stop, why, ControlAction::Interrupt, 0, takes};
}
Step SignalOf(ControlAction action, uint32_t error) {
    return {Step::Signal, Ending::Exited, action, error, false};
}
const Step kProgramEnds{Step::ProgramEnds};

struct EndCase {
    const char* name;
    std::vector<Step> steps;
    Ending ending;
    uint32_t interruptError = 0;
    uint32_t breakError = 0;
};

class TreeEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(TreeEndTest, TheFirstReasonWhileTheProgramRunsIsKept) {
    RunState state;
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::Stop)
            EXPECT_EQ(state.TakeStop(step.why), step.takes) << static_cast<int>(step.why);
        else if (step.kind == Step::Signal)
            state.Signaled(step.action, step.error);
        else
            state.NoteProgramEnded();
    }
    RunFigures figures;
    figures.elapsedMs = 7;
    state.FillFigures(&figures);
    EXPECT_EQ(figures.ending, GetParam().ending);
    EXPECT_EQ(figures.interruptError, GetParam().interruptError);
    EXPECT_EQ(figures.breakError, GetParam().breakError);
    // The control's share alone.
    EXPECT_EQ(figures.elapsedMs, 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TreeEndTest,
    ::testing::Values(
        EndCase{"ByItself", {kProgramEnds}, Ending::Exited},
        EndCase{"Terminated", {StopFor(Ending::Terminated, true), kProgramEnds}, Ending::Terminated},
        EndCase{"FirstReasonKept",
                {StopFor(Ending::WedgeEnded, true), StopFor(Ending::ChannelEnded, false),
                 StopFor(Ending::ConsoleClosed, false), kProgramEnds},
                Ending::WedgeEnded},
        // The parent closing its channel after the program's end ends nothing.
        EndCase{"NothingEndsAfterTheProgram",
                {kProgramEnds, StopFor(Ending::ChannelEnded, false), StopFor(Ending::Terminated, false)},
                Ending::Exited},
        EndCase{
            "AfterAnInterrupt", {SignalOf(ControlAction::Interrupt, 0), kProgramEnds}, Ending::Interrupted},
        EndCase{"AfterABreak", {SignalOf(ControlAction::Break, 0), kProgramEnds}, Ending::Interrupted},
        EndCase{"StoppedAfterAnInterrupt",
                {SignalOf(ControlAction::Interrupt, 0), StopFor(Ending::ConsoleClosed, true), kProgramEnds},
                Ending::ConsoleClosed},
        // A signal that failed is no signal; each kind keeps its own code.
        EndCase{"FailedSignals",
                {SignalOf(ControlAction::Interrupt, 5), SignalOf(ControlAction::Break, 6), kProgramEnds},
                Ending::Exited,
                5,
                6},
        EndCase{"LastFailureKept",
                {SignalOf(ControlAction::Break, 6), SignalOf(ControlAction::Break, 50),
                 SignalOf(ControlAction::Interrupt, 0), kProgramEnds},
                Ending::Interrupted,
                0,
                50}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TreeEndTest, AClosingWindowEndsTheTreeAsCtrlCWould) {
    EXPECT_EQ(StatusOfStop(Ending::ConsoleClosed), 0xC000013Au);
    for (Ending why : {Ending::Terminated, Ending::ChannelEnded, Ending::WedgeEnded})
        EXPECT_EQ(StatusOfStop(why), kStatusTerminated) << static_cast<int>(why);
}

TEST(TreeEndTest, EndsAtOnceWithoutAReaderOrWithTheWedgeGone) {
    struct Case {
        bool controlAsked, controlRead, endsWithWedge, wedgeFound;
        std::optional<Ending> ending;
    };
    for (const Case& c :
         {Case{false, false, false, false, std::nullopt}, Case{true, true, true, true, std::nullopt},
          Case{true, false, false, false, Ending::ChannelEnded},
          Case{false, false, true, false, Ending::WedgeEnded},
          // Both: the channel's reason is taken first.
          Case{true, false, true, false, Ending::ChannelEnded},
          // Not asked for, the wedge's end counts for nothing.
          Case{false, false, false, true, std::nullopt}})
        EXPECT_EQ(EndingAtStart(c.controlAsked, c.controlRead, c.endsWithWedge, c.wedgeFound), c.ending)
            << c.controlAsked << c.controlRead << c.endsWithWedge << c.wedgeFound;
}

}  // namespace
}  // namespace wedge::wedge2
