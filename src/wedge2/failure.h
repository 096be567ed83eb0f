// How wedge2 fails, one way per layer. Its portable decisions give a
// Refusal: the status wedge2 ends with, the text for the stream and the
// record for the status channel. Its Win32 executors capture the failing
// call's system code at once, as a SystemFailure, and translate it once, by
// a portable routine, into a Refusal (or, for a channel, its text).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/status_channel.h"

namespace wedge::wedge2 {

struct Refusal {
    uint32_t status = 0;
    std::u16string text;
    // What the status channel reports.
    StatusRecord record;
};

// A Win32 call that failed: its name as the text names it, and the code it
// left, read before any other call could change it.
struct SystemFailure {
    const char16_t* call = u"";
    uint32_t code = 0;
};

}  // namespace wedge::wedge2
