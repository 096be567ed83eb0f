// wedge-run's refusals: the status it ends with and the text for standard
// error, for its options and for a start that the library refused.
#pragma once

#include <string>
#include <string_view>

#include "wedge/parent.h"

namespace wedge::run {

// wedge-run or the chain failed before the program.
inline constexpr int kStatusChainFailed = WEDGE_EXIT_CHAIN_FAILED;

struct Refusal {
    int status = 0;
    // Whole lines, "wedge-run: " in front, CR LF behind.
    std::u16string text;
};

// "wedge-run: <text>\r\n".
Refusal Fail(int status, std::u16string_view text);

// The refusal for arguments that ParseOptions rejected with `error`.
Refusal UsageRefusal(std::u16string_view error);

// A start that the library refused with `code` (a WEDGE_E_* code) and
// `message`; a missing wedge gets the option that names one.
Refusal StartRefusal(int code, std::u16string_view message);

}  // namespace wedge::run
