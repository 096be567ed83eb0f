/*
 * Writes a time limit as one or two decimal numbers and reads it back, refusing zeros in either
 * place.
 */
#include "protocol/run_settings.h"

#include "common/decimal.h"
#include "common/wide_text.h"

namespace wedge {
namespace {

// 1 to 4294967295 in plain digits, no leading zero.
bool ReadMilliseconds(std::u16string_view text, uint32_t* value) {
    if (text.empty() || text[0] == u'0') return false;
    return ParseUnsignedDecimal32(text, value) == DecimalParse::Ok;
}

}  // namespace

std::u16string WriteTimeLimit(const TimeLimit& limit) {
    // Without a limit the kill-after time is dropped too, since it has no form of its own.
    if (limit.limitMs == 0) return {};
    std::u16string text = DecimalText(limit.limitMs);
    if (limit.killAfterMs != 0) text += u"," + DecimalText(limit.killAfterMs);
    return text;
}

std::optional<TimeLimit> ReadTimeLimit(std::u16string_view text) {
    TimeLimit limit;
    const size_t comma = text.find(u',');
    if (!ReadMilliseconds(text.substr(0, comma), &limit.limitMs)) return std::nullopt;
    // The comma promises a second number, so "5000," is refused, while "5000" leaves killAfterMs
    // at 0.
    if (comma != std::u16string_view::npos && !ReadMilliseconds(text.substr(comma + 1), &limit.killAfterMs))
        return std::nullopt;
    return limit;
}

}  // namespace wedge
