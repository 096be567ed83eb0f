// Reading the decimal numbers that the programs write with %d.
#pragma once

#include <cstdint>
#include <string_view>

namespace wedge {

enum class DecimalParse { Ok, NotANumber, OutOfRange };

// The whole text is an optional '-' and one or more ASCII digits, within the
// range of a signed 32-bit number. Nothing else is taken: no '+', no blanks.
DecimalParse ParseDecimal32(std::u16string_view text, int32_t* value);

// The same for an unsigned 32-bit number, without a sign.
DecimalParse ParseUnsignedDecimal32(std::u16string_view text, uint32_t* value);

}  // namespace wedge
