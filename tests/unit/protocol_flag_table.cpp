/*
 * Pairs the name of each listed protocol flag with its value, so that a test can look values up by
 * string without including the protocol header. The list is kept by hand: a flag that has no line
 * here is missing from the map.
 */
#include "protocol_flag_table.h"

#include "protocol/flags.h"

namespace wedge::testing {

std::map<std::string, int32_t> ProtocolFlagValues() {
    return {
        {"WEDGE_MODE_MASK", WEDGE_MODE_MASK},
        {"WEDGE_MODE_DOS_SHELL", WEDGE_MODE_DOS_SHELL},
        {"WEDGE_MODE_CYGWIN", WEDGE_MODE_CYGWIN},
        {"WEDGE_FLAG_HIDE_CONSOLE", WEDGE_FLAG_HIDE_CONSOLE},
        {"WEDGE_FLAG_ANNOUNCE", WEDGE_FLAG_ANNOUNCE},
        {"WEDGE_FLAG_PAUSE", WEDGE_FLAG_PAUSE},
        {"WEDGE_FLAG_CHANNELS", WEDGE_FLAG_CHANNELS},
        {"WEDGE_FLAG_ENDS_WITH_WEDGE", WEDGE_FLAG_ENDS_WITH_WEDGE},
        {"WEDGE_FLAG_PAUSE_ON_FAILURE", WEDGE_FLAG_PAUSE_ON_FAILURE},
        {"WEDGE_FLAG_UTF8_CONSOLE", WEDGE_FLAG_UTF8_CONSOLE},
        {"WEDGE_FLAG_REPORT", WEDGE_FLAG_REPORT},
        {"WEDGE_FLAG_PSEUDO_CONSOLE", WEDGE_FLAG_PSEUDO_CONSOLE},
    };
}

}  // namespace wedge::testing
