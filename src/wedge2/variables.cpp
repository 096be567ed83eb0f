/*
 * Reads environment variables through a buffer that grows to fit, and deletes the ones wedge2
 * takes for itself. The two group functions fill their structs by calling TakeVariable for each
 * name, so a repeated call finds those variables absent.
 */
#include "wedge2/variables.h"

#include "common/growing_buffer.h"
#include "platform/platform.h"
#include "protocol/control_channel.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"

namespace wedge::wedge2 {

std::optional<std::u16string> ReadVariable(const char16_t* name) {
    std::u16string value;
    // A not-found code left by an earlier lookup would make an empty variable look unset, as the
    // empty read itself need not set any code.
    platform::SetLastError(0);
    const GrowingRead read = ReadGrowing(
        SizeRule::ReturnsNeededSize,
        [&](char16_t* buffer, uint32_t size) {
            return platform::GetEnvironmentVariableW(name, buffer, size);
        },
        &value);
    // An empty variable reads as 0 too, without the not-found code.
    const bool set =
        read == GrowingRead::Done ||
        (read == GrowingRead::Failed && platform::GetLastError() != platform::kErrorEnvVarNotFound);
    if (!set) return std::nullopt;
    // A failed read of a variable that exists still counts as set, and gives an empty string
    // instead of whatever the buffer held.
    if (read != GrowingRead::Done) value.clear();
    return value;
}

std::optional<std::u16string> TakeVariable(const char16_t* name) {
    std::optional<std::u16string> value = ReadVariable(name);
    // A null value deletes the variable. An empty one is deleted too, since the test is on the
    // optional and not on the text.
    if (value) platform::SetEnvironmentVariableW(name, nullptr);
    return value;
}

ChannelVariables TakeChannelVariables() {
    ChannelVariables variables;
    variables.statusHandle = TakeVariable(kStatusHandleVariable);
    variables.controlHandle = TakeVariable(kControlHandleVariable);
    variables.pipeName = TakeVariable(kChannelPipeVariable);
    variables.pipeClient = TakeVariable(kChannelClientVariable);
    variables.pipeKey = TakeVariable(kChannelKeyVariable);
    return variables;
}

RunSettingVariables TakeRunSettingVariables() {
    RunSettingVariables variables;
    variables.timeLimit = TakeVariable(kTimeLimitVariable);
    variables.suspended = TakeVariable(kSuspendedVariable);
    variables.errorHandle = TakeVariable(kErrorHandleVariable);
    variables.errorPipe = TakeVariable(kErrorPipeVariable);
    return variables;
}

}  // namespace wedge::wedge2
