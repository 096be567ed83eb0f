#include "wedge2/run_control.h"

#include "common/wide_text.h"
#include "protocol/flags.h"

namespace wedge::wedge2 {

RunChannels ChooseRunChannels(std::optional<int32_t> flags, const ChannelVariables& variables,
                              HandleFactsOf factsOf) {
    RunChannels choice;
    if (!flags || (*flags & WEDGE_FLAG_CHANNELS) == 0) return choice;
    if ((*flags & WEDGE_FLAG_CHANNEL_PIPE) == 0) {
        choice.status = ChooseChannel(kStatusHandleVariable, variables.statusHandle, flags, factsOf);
        choice.control = ChooseChannel(kControlHandleVariable, variables.controlHandle, flags, factsOf);
        choice.report = choice.status.handle && (choice.control.handle || (*flags & WEDGE_FLAG_REPORT) != 0);
        return choice;
    }
    const std::u16string notStarted = u"; the program was not started.\r\n";
    if (!variables.pipeName || !IsUsablePipeName(*variables.pipeName)) {
        choice.refusal = u"wedge2: the channel pipe name \"" + variables.pipeName.value_or(u"") +
                         u"\" cannot be used: it must be 1 to " +
                         DecimalText(static_cast<uint32_t>(kLongestPipeName)) +
                         u" characters without \\, / or control characters.\r\n";
        return choice;
    }
    const std::optional<uint32_t> client =
        variables.pipeClient ? ReadChannelClient(*variables.pipeClient) : std::nullopt;
    if (!client) {
        choice.refusal =
            std::u16string(u"wedge2: the channel pipe needs ") + kChannelClientVariable +
            u", the id of the process that opens it (" +
            (variables.pipeClient ? u"\"" + *variables.pipeClient + u"\" is none" : u"it is not set") + u")" +
            notStarted;
        return choice;
    }
    if (variables.pipeKey && !IsUsableChannelKey(*variables.pipeKey)) {
        choice.refusal = std::u16string(u"wedge2: ") + kChannelKeyVariable + u" must be " +
                         DecimalText(static_cast<uint32_t>(kShortestChannelKey)) + u" to " +
                         DecimalText(static_cast<uint32_t>(kLongestChannelKey)) + u" lowercase hex digits" +
                         notStarted;
        return choice;
    }
    choice.pipePath = PipePathFor(*variables.pipeName);
    choice.pipeClient = *client;
    if (variables.pipeKey) choice.pipeKey = ToUtf8(*variables.pipeKey);
    choice.report = true;
    return choice;
}

ControlAction ActionFor(ControlCommand command) {
    switch (command) {
        case ControlCommand::Interrupt:
            return ControlAction::Interrupt;
        case ControlCommand::Break:
            return ControlAction::Break;
        case ControlCommand::Resize:
            return ControlAction::Resize;
        case ControlCommand::Terminate:
            break;
    }
    return ControlAction::EndTree;
}

Ending EndingOf(std::optional<Ending> stoppedBy, bool signalDelivered) {
    if (stoppedBy) return *stoppedBy;
    return signalDelivered ? Ending::Interrupted : Ending::Exited;
}

uint32_t StatusOfStop(Ending why) {
    // STATUS_CONTROL_C_EXIT.
    return why == Ending::ConsoleClosed ? 0xC000013Au : kStatusTerminated;
}

std::optional<Ending> EndingAtStart(bool controlAsked, bool controlRead, bool endsWithWedge,
                                    bool wedgeFound) {
    if (controlAsked && !controlRead) return Ending::ChannelEnded;
    if (endsWithWedge && !wedgeFound) return Ending::WedgeEnded;
    return std::nullopt;
}

std::optional<ControlAction> RunState::ActionNow(const ControlMessage& message, bool consoleHasSize) const {
    if (programEnded_) return std::nullopt;
    const ControlAction action = ActionFor(message.command);
    if (action == ControlAction::Resize && !consoleHasSize) return std::nullopt;
    return action;
}

void RunState::Signaled(ControlAction action, uint32_t error) {
    if (error == 0)
        delivered_ = true;
    else
        (action == ControlAction::Break ? breakError_ : interruptError_) = error;
}

bool RunState::TakeStop(Ending why) {
    if (programEnded_) return false;
    int none = -1;
    return stoppedBy_.compare_exchange_strong(none, static_cast<int>(why));
}

void RunState::NoteProgramEnded() {
    programEnded_ = true;
}

void RunState::FillFigures(RunFigures* figures) const {
    const int stopped = stoppedBy_;
    figures->ending = EndingOf(
        stopped < 0 ? std::nullopt : std::optional<Ending>(static_cast<Ending>(stopped)), delivered_);
    figures->interruptError = interruptError_;
    figures->breakError = breakError_;
}

uint64_t MillisecondsOf(uint64_t hundredsOfNanoseconds) {
    return hundredsOfNanoseconds / 10000;
}

uint64_t KibibytesOf(uint64_t bytes) {
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

bool KeepsConsoleOpen(int32_t flags, uint32_t status, Ending ending) {
    const bool failed = status != 0 || WasEndedFromOutside(ending);
    const bool asked =
        (flags & WEDGE_FLAG_PAUSE) != 0 || ((flags & WEDGE_FLAG_PAUSE_ON_FAILURE) != 0 && failed);
    return asked && !ConsoleIsHidden(flags);
}

}  // namespace wedge::wedge2
