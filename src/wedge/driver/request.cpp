/*
 * Reads the two parts of the tail that steer the driver: where the directive section ends, and the
 * flags number after it. Neither function reports an error itself; the caller sees -1 or ok left
 * false and writes the message.
 */
#include "wedge/driver/request.h"

#include "platform/platform.h"

namespace wedge {

int32_t FindEndFlag(std::u16string_view tail) {
    const int64_t last = static_cast<int64_t>(tail.size()) - 1;
    int64_t i = 0;
    while (i < last) {
        if (tail[static_cast<size_t>(i)] == u'\\') {
            // In a\\e the first backslash pairs with the second, so the e stands alone and the
            // result is -1.
            if (tail[static_cast<size_t>(i) + 1] == u'e') return static_cast<int32_t>(i);
            // The unit after a backslash is never a pair's start.
            i += 2;
        } else {
            i += 1;
        }
    }
    return -1;
}

bool IsFlagsWhiteSpace(char16_t unit) {
    if ((unit >= 0x09 && unit <= 0x0D) || unit == 0x20) return true;
    // Only units above U+00FF are asked: U+0085 and U+00A0 must not count.
    if (unit <= 0xFF) return false;
    return (platform::GetStringTypeW(unit) & platform::kC1Space) != 0;
}

FlagsArgument ConvertFlagsArgument(std::u16string_view text) {
    FlagsArgument result;
    size_t i = 0;
    while (i < text.size() && IsFlagsWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
        ++digits;
        ++i;
    }
    if (digits == 0) return result;
    while (i < text.size() && IsFlagsWhiteSpace(text[i])) ++i;
    // Unsigned arithmetic wraps where signed would be undefined: "-1" becomes 4294967295 here and
    // is returned as -1.
    if (negative) value = 0u - value;
    result.ok = true;
    result.value = static_cast<int32_t>(value);
    result.consumed = static_cast<int32_t>(i);
    return result;
}

}  // namespace wedge
