/*
 * Writes 32-bit numbers as decimal text, the signed overload relying on the unsigned one for its
 * digits.
 */
#include "common/wide_text.h"

namespace wedge {

std::u16string DecimalText(uint32_t value) {
    // Ten units hold the longest value, 4294967295; digits arrive lowest first and are copied out
    // backwards.
    char16_t digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::u16string text;
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

std::u16string DecimalText(int32_t value) {
    if (value >= 0) return DecimalText(static_cast<uint32_t>(value));
    // Negate in unsigned arithmetic so INT32_MIN is exact.
    std::u16string text(1, u'-');
    text.append(DecimalText(0u - static_cast<uint32_t>(value)));
    return text;
}

}  // namespace wedge
