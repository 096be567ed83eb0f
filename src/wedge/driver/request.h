// Reading the request: the environment end flag and the flags argument.
#pragma once

#include <cstdint>
#include <string_view>

namespace wedge {

// Index of the backslash of the first "\e" met in backslash pairs from index
// 0, or -1 when the tail holds none.
int32_t FindEndFlag(std::u16string_view tail);

// White space of the flags argument: U+0009-U+000D, U+0020, and units above
// U+00FF that the system classes as spaces.
bool IsFlagsWhiteSpace(char16_t unit);

struct FlagsArgument {
    bool ok = false;
    int32_t value = 0;
    int32_t consumed = 0;
};

// Converts the flags argument at the start of `text`: white space, an
// optional sign, decimal digits (wrapping in 32 bits), white space.
FlagsArgument ConvertFlagsArgument(std::u16string_view text);

}  // namespace wedge
