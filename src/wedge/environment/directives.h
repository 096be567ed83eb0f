// The environment directive section of a request: NAME\kVALUE\n items that
// set, prepend to or append to variables of this process, and information
// keywords forwarded to wedge2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wedge {

struct DirectiveResults {
    std::optional<std::u16string> notFoundMessage;
    bool addAppletviewerClasspath = false;
    bool addEmulatorClasspath = false;
    bool leadingQuote = false;
};

// Applies the directives of `tail` from its start up to and including the end
// flag at `endFlagIndex`, found by FindEndFlag. Failed sets are reported as
// warnings; nothing else is an error.
DirectiveResults ApplyEnvironmentDirectives(const char16_t* tail, int32_t endFlagIndex);

}  // namespace wedge
