// wedge-run's options as a request of the library for parents, made with
// the calls of wedge/parent.h alone.
#pragma once

#include <string>

#include "wedge/parent.h"
#include "wedge_run/options.h"

namespace wedge::run {

// WEDGE_OK, or a WEDGE_E_* code and its message.
struct Built {
    int code = WEDGE_OK;
    std::u16string message;
};

// Fills `request` (a fresh one) from `options`: the directives in the order
// given, the flags, the pseudo console, the time limit, the wedge, the
// working directory, the program and its arguments; or the first call's
// failure. A text that holds a NUL, which no call can carry, is
// WEDGE_E_INVALID_TEXT.
Built BuildRequest(const Options& options, wedge_request* request);

}  // namespace wedge::run
