#include "environment/directives.h"

namespace wedge {

// Placeholder until the directive interpreter lands: reads the leading quote only.
DirectiveResults ApplyEnvironmentDirectives(const char16_t* tail, int32_t endFlagIndex) {
    DirectiveResults results;
    if (endFlagIndex > 0 && tail[0] == u'"') results.leadingQuote = true;
    return results;
}

}  // namespace wedge
