#include "common/decimal.h"

namespace wedge {
namespace {

// Digits into a magnitude no larger than `largest`; an overflow is seen at
// the digit that causes it.
DecimalParse ReadDigits(std::u16string_view text, uint64_t largest, uint64_t* magnitude) {
    if (text.empty()) return DecimalParse::NotANumber;
    uint64_t value = 0;
    for (char16_t unit : text) {
        if (unit < u'0' || unit > u'9') return DecimalParse::NotANumber;
        value = value * 10 + static_cast<uint64_t>(unit - u'0');
        if (value > largest) return DecimalParse::OutOfRange;
    }
    *magnitude = value;
    return DecimalParse::Ok;
}

}  // namespace

DecimalParse ParseDecimal32(std::u16string_view text, int32_t* value) {
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    // Malformed text is told apart first wherever the magnitude still fits
    // the negative range.
    const DecimalParse result = ReadDigits(text, uint64_t{INT32_MAX} + 1, &magnitude);
    if (result != DecimalParse::Ok) return result;
    if (!negative && magnitude > INT32_MAX) return DecimalParse::OutOfRange;
    *value =
        negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return DecimalParse::Ok;
}

DecimalParse ParseUnsignedDecimal32(std::u16string_view text, uint32_t* value) {
    uint64_t magnitude = 0;
    const DecimalParse result = ReadDigits(text, UINT32_MAX, &magnitude);
    if (result == DecimalParse::Ok) *value = static_cast<uint32_t>(magnitude);
    return result;
}

}  // namespace wedge
