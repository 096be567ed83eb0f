/*
 * Copies printable ASCII as it is and splits other units, '%' and a leading space into three
 * printable digits.
 */
#include "protocol/percent_escapes.h"

namespace wedge {
namespace {

void AppendEscape(std::u16string* out, char16_t unit) {
    out->push_back(u'%');
    // The top digit holds 4 bits, the others 6: 0x20AC splits into 2, 2 and 44, written as '"',
    // '"' and 'L'.
    out->push_back(static_cast<char16_t>(0x20 + (unit >> 12)));
    out->push_back(static_cast<char16_t>(0x20 + ((unit >> 6) & 63)));
    out->push_back(static_cast<char16_t>(0x20 + (unit & 63)));
}

}  // namespace

std::u16string PercentEncode(std::u16string_view decodedTail) {
    std::u16string out;
    out.reserve(decodedTail.size());
    for (size_t i = 0; i < decodedTail.size(); ++i) {
        const char16_t unit = decodedTail[i];
        if (unit == u'%' || unit < 0x20 || unit > 0x7E || (i == 0 && unit == u' '))
            AppendEscape(&out, unit);
        else
            out.push_back(unit);
    }
    return out;
}

}  // namespace wedge
