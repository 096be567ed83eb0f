// The variables that reach wedge2 for wedge2 alone: its channels, the
// pseudo console's settings and the host's request. Each is taken out of
// the environment as it is read, before anything can start with it, so the
// program never sees one.
#pragma once

#include <optional>
#include <string>

#include "wedge2/run_control.h"

namespace wedge::wedge2 {

// Reads a variable; absent when it is not set (an empty one reads as
// empty).
std::optional<std::u16string> ReadVariable(const char16_t* name);
// Reads a variable and takes it out of the environment.
std::optional<std::u16string> TakeVariable(const char16_t* name);

// Takes the channel variables out, whatever the request asked for.
ChannelVariables TakeChannelVariables();
// Takes the run settings' four variables out, whatever the request asked for.
RunSettingVariables TakeRunSettingVariables();

}  // namespace wedge::wedge2
