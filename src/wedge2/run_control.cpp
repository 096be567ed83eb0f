#include "wedge2/run_control.h"

#include "common/wide_text.h"
#include "protocol/flags.h"

namespace wedge::wedge2 {

RunChannels ChooseRunChannels(std::optional<int32_t> flags, const ChannelVariables& variables,
                              const std::function<HandleFacts(uint32_t)>& factsOf) {
    RunChannels choice;
    if (!flags || (*flags & WEDGE_FLAG_CHANNELS) == 0) return choice;
    if (variables.pipeName) {
        if (!IsUsablePipeName(*variables.pipeName)) {
            choice.refusal = u"wedge2: the channel pipe name \"" + *variables.pipeName +
                             u"\" cannot be used: it must be 1 to " +
                             DecimalText(static_cast<uint32_t>(kLongestPipeName)) +
                             u" characters without \\, / or control characters.\r\n";
            return choice;
        }
        choice.pipePath = PipePathFor(*variables.pipeName);
        choice.report = true;
        return choice;
    }
    choice.status = ChooseChannel(kStatusHandleVariable, variables.statusHandle, flags, factsOf);
    choice.control = ChooseChannel(kControlHandleVariable, variables.controlHandle, flags, factsOf);
    choice.report = choice.status.handle && (choice.control.handle || (*flags & WEDGE_FLAG_REPORT) != 0);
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
