// The title of wedge2's console. Outside cygwin mode it carries the wedge's
// process id, and the same text, quoted, ends wedge2's command line.
#pragma once

#include <cstdint>
#include <string>

#include "common/wide_text.h"

namespace wedge {

inline constexpr char16_t kConsoleTitle[] = u"Tolvek: Console - closing this window will kill your program.";

// "<title> (<pid>)", the pid as the wedge writes it with %d.
inline std::u16string ConsoleTitleWithProcessId(int32_t wedgeProcessId) {
    return kConsoleTitle + std::u16string(u" (") + DecimalText(wedgeProcessId) + u")";
}

}  // namespace wedge
