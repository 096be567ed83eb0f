#include "cygwin/cygwin_decision.h"

namespace wedge {

// Placeholder until the cygwin decision lands.
void DecideCygwinMode(const char16_t*, int32_t*, const std::optional<std::u16string>&) {}

std::optional<std::u16string> ReadPathVariable() {
    return std::nullopt;
}

}  // namespace wedge
