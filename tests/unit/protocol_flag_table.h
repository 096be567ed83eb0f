// The protocol's flag values by name, from a file that sees protocol/flags.h
// alone: the C header's macros of the same names cannot share a file with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wedge::testing {

std::map<std::string, int32_t> ProtocolFlagValues();

}  // namespace wedge::testing
