/*
 * Turns the request's flag bits and variables into the run's channels and settings, and works out
 * how the run ended. The two choosers only decide: a request they cannot use comes back as a
 * refusal in the result, for the caller to report. During the run, threads share a RunState:
 * ActionNow filters commands, TakeStop lets one reason for ending the tree win, and
 * NoteProgramEnded shuts both off. FillFigures then turns that shared state into the ending and
 * the signal errors.
 */
#include "wedge2/run_control.h"

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "protocol/flags.h"

namespace wedge::wedge2 {

// The pipe's variables are checked as name, client, then key, and pipePath is set only after all
// three pass, so a refusal never comes with a pipe to open.
RunChannels ChooseRunChannels(std::optional<int32_t> flags, const ChannelVariables& variables,
                              HandleFactsOf factsOf) {
    RunChannels choice;
    if (!flags || (*flags & WEDGE_FLAG_CHANNELS) == 0) return choice;
    if ((*flags & WEDGE_FLAG_CHANNEL_PIPE) == 0) {
        choice.status = ChooseChannel(kStatusHandleVariable, variables.statusHandle, flags, factsOf);
        choice.control = ChooseChannel(kControlHandleVariable, variables.controlHandle, flags, factsOf);
        // The report needs a status handle to go to; given one, a control handle turns it on even
        // without WEDGE_FLAG_REPORT.
        choice.report = choice.status.handle && (choice.control.handle || (*flags & WEDGE_FLAG_REPORT) != 0);
        return choice;
    }
    const std::u16string notStarted = u"; the program was not started.\r\n";
    // A missing name shares this refusal with an unusable one and shows as empty quotes.
    if (!variables.pipeName || !IsUsablePipeName(*variables.pipeName)) {
        choice.refusal = u"wedge2: the channel pipe name \"" + variables.pipeName.value_or(u"") +
                         u"\" cannot be used: it must be 1 to " +
                         DecimalText(static_cast<uint32_t>(kLongestPipeName)) +
                         u" characters without \\, / or control characters.\r\n";
        return choice;
    }
    // Absent and unreadable ids both leave no client; the refusal's text tells the two apart.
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
    // The key is optional: without the variable this check passes and pipeKey stays empty.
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

namespace {

// The refusal's status and its record take the same constant, so the two cannot disagree. The text
// needs its own full stop, since another sentence follows it.
Refusal RefuseSettings(std::u16string text) {
    return {kStatusBadRunSettings,
            u"wedge2: " + std::move(text) + u" The program was not started.\r\n",
            {Outcome::Refused, kStatusBadRunSettings}};
}

// Shows a value inside a message: a value of 45 units appears as its first 40 and "...". Units
// below the space become "?", so a line break in the value cannot split the message.
std::u16string Setting(std::u16string_view variable, const std::u16string& value) {
    constexpr size_t kShownUnits = 40;
    std::u16string shown;
    for (char16_t unit : std::u16string_view(value).substr(0, kShownUnits))
        shown.push_back(unit < u' ' ? u'?' : unit);
    if (value.size() > kShownUnits) shown += u"...";
    return std::u16string(variable) + u"=" + shown;
}

}  // namespace

// The time limit is checked first, then the held start, then standard error, and the first failure
// returns. Settings read before it stay filled in beside the refusal, so a caller must look at the
// refusal first.
RunSettings ChooseRunSettings(std::optional<int32_t> flags, const RunSettingVariables& variables,
                              bool pseudoConsole, HandleFactsOf factsOf,
                              const std::vector<uint32_t>& channelHandles) {
    RunSettings settings;
    if (!flags || (*flags & WEDGE_FLAG_CHANNELS) == 0) return settings;
    if (variables.timeLimit) {
        settings.limit = ReadTimeLimit(*variables.timeLimit);
        if (!settings.limit) {
            settings.refusal = RefuseSettings(
                Setting(kTimeLimitVariable, *variables.timeLimit) +
                u" is not understood: it takes <milliseconds> or <milliseconds>,<kill-after milliseconds>, "
                u"each 1 to 4294967295.");
            return settings;
        }
    }
    if (variables.suspended) {
        // Leaving the variable out is the way to ask for an ordinary start; a value other than
        // kSuspendedValue is refused, not read as "no".
        if (*variables.suspended != kSuspendedValue) {
            settings.refusal = RefuseSettings(Setting(kSuspendedVariable, *variables.suspended) +
                                              u" is not understood: a held start is asked for with 1.");
            return settings;
        }
        settings.suspended = true;
    }
    // Returning here lets a pseudo console run that asks for no separate standard error past the
    // next check.
    if (!variables.errorHandle && !variables.errorPipe) return settings;
    if (pseudoConsole) {
        settings.refusal = RefuseSettings(
            u"a pseudo console has one output: the program's standard error cannot be kept apart in it.");
        return settings;
    }
    if (variables.errorHandle && variables.errorPipe) {
        settings.refusal = RefuseSettings(std::u16string(kErrorHandleVariable) + u" and " +
                                          kErrorPipeVariable + u" were both given: give one of them.");
        return settings;
    }
    // The name is only checked and made into a path here; ErrorPipeRefusal covers a failure to
    // open it.
    if (variables.errorPipe) {
        if (!IsUsablePipeName(*variables.errorPipe)) {
            settings.refusal = RefuseSettings(Setting(kErrorPipeVariable, *variables.errorPipe) +
                                              u" cannot be used: the name must be 1 to " +
                                              DecimalText(static_cast<uint32_t>(kLongestPipeName)) +
                                              u" characters without \\, / or control characters.");
            return settings;
        }
        settings.errorPipePath = PipePathFor(*variables.errorPipe);
        return settings;
    }
    // An unreadable value gives an empty optional, which equals no channel number, so it passes
    // the loop and is refused below as an unknown file type, without a call to factsOf.
    const std::optional<uint32_t> value = ReadStatusHandleText(*variables.errorHandle);
    for (uint32_t channel : channelHandles)
        if (value == channel) {
            settings.refusal = RefuseSettings(Setting(kErrorHandleVariable, *variables.errorHandle) +
                                              u" is one of the run's channels.");
            return settings;
        }
    const uint32_t type = value ? factsOf(*value).fileType : platform::kFileTypeUnknown;
    if (type != platform::kFileTypePipe && type != platform::kFileTypeDisk &&
        type != platform::kFileTypeChar) {
        settings.refusal = RefuseSettings(Setting(kErrorHandleVariable, *variables.errorHandle) +
                                          u" names no pipe, file or character device that wedge2 holds.");
        return settings;
    }
    settings.errorHandle = value;
    return settings;
}

Refusal ErrorPipeRefusal(std::u16string_view path, uint32_t code) {
    return RefuseSettings(u"the standard error pipe \"" + std::u16string(path) + u"\" cannot be opened: " +
                          platform::SystemReason(code) + u".");
}

ControlAction ActionFor(ControlCommand command) {
    switch (command) {
        case ControlCommand::Interrupt:
            return ControlAction::Interrupt;
        case ControlCommand::Break:
            return ControlAction::Break;
        case ControlCommand::Resize:
            return ControlAction::Resize;
        case ControlCommand::Resume:
            return ControlAction::Resume;
        // Terminate shares the return after the switch. Without a default label, compilers can
        // warn when a new command has no case.
        case ControlCommand::Terminate:
            break;
    }
    return ControlAction::EndTree;
}

// A stop reason outranks a delivered signal: a run that was interrupted and then stopped for
// Terminated ends as Terminated, not Interrupted.
Ending EndingOf(std::optional<Ending> stoppedBy, bool signalDelivered) {
    if (stoppedBy) return *stoppedBy;
    return signalDelivered ? Ending::Interrupted : Ending::Exited;
}

uint32_t StatusOfStop(Ending why) {
    // STATUS_CONTROL_C_EXIT.
    return why == Ending::ConsoleClosed ? 0xC000013Au : kStatusTerminated;
}

// The control channel is looked at first, so ChannelEnded is the answer when both conditions hold.
std::optional<Ending> EndingAtStart(bool controlAsked, bool controlRead, bool endsWithWedge,
                                    bool wedgeFound) {
    if (controlAsked && !controlRead) return Ending::ChannelEnded;
    if (endsWithWedge && !wedgeFound) return Ending::WedgeEnded;
    return std::nullopt;
}

// The answer holds for the moment of the call: another thread may note the program's end right
// after it.
std::optional<ControlAction> RunState::ActionNow(const ControlMessage& message, bool consoleHasSize) const {
    if (programEnded_) return std::nullopt;
    const ControlAction action = ActionFor(message.command);
    if (action == ControlAction::Resize && !consoleHasSize) return std::nullopt;
    return action;
}

// One delivered signal keeps delivered_ true, whatever fails later. Each error field holds the
// latest failure of its kind, and an action other than Break counts as an interrupt.
void RunState::Signaled(ControlAction action, uint32_t error) {
    if (error == 0)
        delivered_ = true;
    else
        (action == ControlAction::Break ? breakError_ : interruptError_) = error;
}

bool RunState::TakeStop(Ending why) {
    if (programEnded_) return false;
    int none = -1;
    // The exchange succeeds only from -1, so of two threads arriving together one gets true and
    // the other's reason is dropped. This relies on the values of Ending not being negative.
    return stoppedBy_.compare_exchange_strong(none, static_cast<int>(why));
}

void RunState::NoteProgramEnded() {
    programEnded_ = true;
}

void RunState::FillFigures(RunFigures* figures) const {
    // Read once, so that the test for a negative value and the cast below see the same number.
    const int stopped = stoppedBy_;
    figures->ending = EndingOf(
        stopped < 0 ? std::nullopt : std::optional<Ending>(static_cast<Ending>(stopped)), delivered_);
    figures->interruptError = interruptError_;
    figures->breakError = breakError_;
}

// Rounds down: 19999 units give 1 ms, and 9999 give 0.
uint64_t MillisecondsOf(uint64_t hundredsOfNanoseconds) {
    return hundredsOfNanoseconds / 10000;
}

// 1025 bytes give 2 and 0 gives 0. Testing the remainder avoids the overflow that adding 1023
// first could cause near the type's limit.
uint64_t KibibytesOf(uint64_t bytes) {
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

bool KeepsConsoleOpen(int32_t flags, uint32_t status, Ending ending) {
    // An ending from outside counts as a failure even with status 0.
    const bool failed = status != 0 || WasEndedFromOutside(ending);
    const bool asked =
        (flags & WEDGE_FLAG_PAUSE) != 0 || ((flags & WEDGE_FLAG_PAUSE_ON_FAILURE) != 0 && failed);
    return asked && !ConsoleIsHidden(flags);
}

}  // namespace wedge::wedge2
