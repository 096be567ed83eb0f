#include "wedge2/console_reading.h"

#include "protocol/flags.h"

namespace wedge::wedge2 {

ConsoleReading ChooseConsoleReading(int32_t flags) {
    const bool pseudoConsole = (flags & WEDGE_FLAG_PSEUDO_CONSOLE) != 0;
    const bool utf8 = (flags & WEDGE_FLAG_UTF8_CONSOLE) != 0;
    return {!pseudoConsole, utf8 && !pseudoConsole, utf8};
}

}  // namespace wedge::wedge2
