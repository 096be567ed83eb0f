/*
 * The pseudo console is tested first, so it decides the start when both flags are set; the UTF-8
 * flag then only makes the end wait.
 */
#include "wedge2/console_reading.h"

#include "protocol/flags.h"

namespace wedge::wedge2 {

ConsoleReading ChooseConsoleReading(int32_t flags) {
    const bool pseudoConsole = (flags & WEDGE_FLAG_PSEUDO_CONSOLE) != 0;
    const bool utf8 = (flags & WEDGE_FLAG_UTF8_CONSOLE) != 0;
    if (pseudoConsole) return {ConsoleReadingStart::OnceHostRuns, false, utf8};
    if (utf8) return {ConsoleReadingStart::BeforeProgram, true, true};
    return {ConsoleReadingStart::AtResume, false, false};
}

}  // namespace wedge::wedge2
