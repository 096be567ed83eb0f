// The names of the well-known system status codes that a Windows program
// ends with when it crashes or is stopped, for the lines people read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wedge {

// "STATUS_ACCESS_VIOLATION" for 0xC0000005; empty for a status not in the
// table.
std::u16string_view StatusName(uint32_t status);

// "0xC0000005", eight upper-case hex digits.
std::u16string HexStatus(uint32_t status);

// "3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)": the decimal, then the
// hex form with the name for a status large enough to be a system code
// (above 0xFFFF) or known by name.
std::u16string DescribeStatus(uint32_t status);

}  // namespace wedge
