// Small helpers over NUL-terminated UTF-16 text shared by the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wedge {

inline size_t WideLength(const char16_t* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Decimal text of a signed or unsigned 32-bit number.
std::u16string DecimalText(int32_t value);
std::u16string DecimalText(uint32_t value);

// A system text as a reason in a sentence: "<text> (error <code>)", the
// text without its line end and closing full stop ("system error" when the
// system has none). The caller ends the sentence.
std::u16string ReasonText(std::u16string_view systemText, uint32_t code);

// UTF-16 to UTF-8 and back, for the host side of tests and tools. Unpaired
// surrogates become U+FFFD in UTF-8.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace wedge
