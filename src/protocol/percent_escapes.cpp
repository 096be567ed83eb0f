/*
 * Rebuilds text from its escaped form in one pass, without scanning decoded units again for
 * escapes.
 */
#include "protocol/percent_escapes.h"

namespace wedge {

std::u16string DecodePercentEscapes(std::u16string_view tail) {
    std::u16string decoded;
    decoded.reserve(tail.size());
    const size_t n = tail.size();
    size_t j = 0;
    while (j < n) {
        if (tail[j] != u'%') {
            decoded.push_back(tail[j]);
            ++j;
            continue;
        }
        // All three digits must be present: in "ab%1" the escape is dropped, and the step of 4
        // below moves past the end and stops the loop.
        if (j + 3 < n) {
            // Digits are unit values minus 32, unchecked; the sum wraps to 16 bits.
            uint32_t x = static_cast<uint32_t>(tail[j + 1]) - 32u;
            uint32_t y = static_cast<uint32_t>(tail[j + 2]) - 32u;
            uint32_t z = static_cast<uint32_t>(tail[j + 3]) - 32u;
            decoded.push_back(static_cast<char16_t>((x * 4096u + y * 64u + z) & 0xFFFFu));
        }
        j += 4;
    }
    return decoded;
}

}  // namespace wedge
