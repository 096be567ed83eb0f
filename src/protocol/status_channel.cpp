#include "protocol/status_channel.h"

#include "common/decimal.h"
#include "common/wide_text.h"

namespace wedge {
namespace {

struct OutcomeName {
    Outcome outcome;
    std::string_view name;
};

constexpr OutcomeName kNames[] = {
    {Outcome::Exit, "exit"},
    {Outcome::NotFound, "not-found"},
    {Outcome::CannotStart, "cannot-start"},
    {Outcome::Refused, "refused"},
};

}  // namespace

std::string WriteStatusRecord(const StatusRecord& record) {
    std::string text;
    for (const OutcomeName& entry : kNames)
        if (entry.outcome == record.outcome) text = entry.name;
    text += ' ';
    text += ToUtf8(DecimalText(record.value));
    text += '\n';
    return text;
}

std::optional<StatusRecord> ReadStatusRecord(std::string_view bytes) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    for (const OutcomeName& entry : kNames) {
        if (line.substr(0, space) != entry.name) continue;
        uint32_t value = 0;
        if (ParseUnsignedDecimal32(FromUtf8(line.substr(space + 1)), &value) != DecimalParse::Ok)
            return std::nullopt;
        return StatusRecord{entry.outcome, value};
    }
    return std::nullopt;
}

std::u16string StatusHandleText(uint32_t handleValue) {
    return DecimalText(handleValue);
}

std::optional<uint32_t> ReadStatusHandleText(std::u16string_view text) {
    uint32_t value = 0;
    if (ParseUnsignedDecimal32(text, &value) != DecimalParse::Ok || value == 0) return std::nullopt;
    return value;
}

Outcome OutcomeOfStartFailure(uint32_t code) {
    switch (code) {
        case 2:    // ERROR_FILE_NOT_FOUND
        case 3:    // ERROR_PATH_NOT_FOUND
        case 123:  // ERROR_INVALID_NAME
        case 267:  // ERROR_DIRECTORY
            return Outcome::NotFound;
        default:
            return Outcome::CannotStart;
    }
}

}  // namespace wedge
