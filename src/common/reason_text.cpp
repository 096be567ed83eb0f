/*
 * Builds the reason part of a message by trimming the system's text from its end and appending the
 * code in decimal.
 */
#include "common/wide_text.h"

namespace wedge {

std::u16string ReasonText(std::u16string_view systemText, uint32_t code) {
    while (!systemText.empty() && (systemText.back() == u'\r' || systemText.back() == u'\n' ||
                                   systemText.back() == u' ' || systemText.back() == u'.'))
        systemText.remove_suffix(1);
    // Text made up only of trimmed characters also gets the fallback wording.
    std::u16string text = systemText.empty() ? std::u16string(u"system error") : std::u16string(systemText);
    return text + u" (error " + DecimalText(code) + u")";
}

}  // namespace wedge
