/*
 * Turns PseudoConsoleSettings into comma-separated text and back. Both directions start from a
 * default-constructed object, so a size that the writer leaves out returns as that default on
 * reading. The reader takes one item at a time and gives up on the first it cannot place.
 */
#include "protocol/pseudo_console_settings.h"

#include "common/decimal.h"
#include "common/wide_text.h"

namespace wedge {
namespace {

bool ReadSide(std::u16string_view text, uint16_t* side) {
    uint32_t value = 0;
    // The range is checked before the narrowing cast: 65616 is refused here, where a bare cast
    // would turn it into 80.
    if (ParseUnsignedDecimal32(text, &value) != DecimalParse::Ok || value == 0 ||
        value > kLargestPseudoConsoleSide)
        return false;
    *side = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::u16string WritePseudoConsoleSettings(const PseudoConsoleSettings& settings) {
    std::u16string text;
    if (settings.plain) text = u"plain";
    const PseudoConsoleSettings defaults;
    // One changed side writes both: 100 columns with the default rows give "100x25".
    if (settings.columns != defaults.columns || settings.rows != defaults.rows) {
        if (!text.empty()) text += u',';
        text += DecimalText(settings.columns) + u"x" + DecimalText(settings.rows);
    }
    return text;
}

// On failure *columns may already hold a new value, since the left side is stored before the right
// one is read.
bool ReadPseudoConsoleSize(std::u16string_view text, uint16_t* columns, uint16_t* rows) {
    const size_t x = text.find(u'x');
    return x != std::u16string_view::npos && ReadSide(text.substr(0, x), columns) &&
           ReadSide(text.substr(x + 1), rows);
}

std::optional<PseudoConsoleSettings> ReadPseudoConsoleSettings(std::u16string_view text) {
    PseudoConsoleSettings settings;
    bool sized = false;
    while (!text.empty()) {
        const size_t comma = text.find(u',');
        const std::u16string_view item = text.substr(0, comma);
        // A second "plain" falls through to the size branch, which refuses it for want of an x.
        if (item == u"plain" && !settings.plain) {
            settings.plain = true;
        } else if (!sized && ReadPseudoConsoleSize(item, &settings.columns, &settings.rows)) {
            sized = true;
        } else {
            return std::nullopt;
        }
        if (comma == std::u16string_view::npos) break;
        text.remove_prefix(comma + 1);
        // A comma at the end leaves an empty item.
        if (text.empty()) return std::nullopt;
    }
    return settings;
}

}  // namespace wedge
