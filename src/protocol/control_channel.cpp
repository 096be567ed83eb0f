/*
 * Turns control commands into text lines and back, and checks the pipe name, client id and key of
 * a named-pipe channel. Incoming bytes gather in the reader until an LF completes a line, which is
 * then matched against the plain command names or parsed as a resize with two sizes. A line that
 * fits neither yields no message, and reading goes on with the next one.
 */
#include "protocol/control_channel.h"

#include "common/decimal.h"
#include "common/wide_text.h"

namespace wedge {
namespace {

struct CommandName {
    ControlCommand command;
    std::string_view name;
};

// Writing and reading share this table; Resize is absent because it carries sizes, so
// WriteControlCommand returns an empty string for it.
constexpr CommandName kCommands[] = {
    {ControlCommand::Interrupt, "interrupt"},
    {ControlCommand::Break, "break"},
    {ControlCommand::Terminate, "terminate"},
    {ControlCommand::Resume, "resume"},
};

constexpr std::string_view kResize = "resize ";

// 1 to kLargestPseudoConsoleSide in plain decimal digits, no sign, no leading zero.
std::optional<uint16_t> SideOf(std::string_view text) {
    // Five digits at most keep the value at or below 99999, so the sum cannot overflow; 40000
    // passes here and is refused by the limit below.
    if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
    uint32_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(digit - '0');
    }
    if (value > kLargestPseudoConsoleSide) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<ControlMessage> MessageOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const CommandName& entry : kCommands)
        if (entry.name == line) return ControlMessage(entry.command);
    if (line.substr(0, kResize.size()) != kResize) return std::nullopt;
    line.remove_prefix(kResize.size());
    // The first space splits the sizes, so a second space in a row would begin the rows, and
    // SideOf refuses them.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto columns = SideOf(line.substr(0, space));
    const auto rows = SideOf(line.substr(space + 1));
    if (!columns || !rows) return std::nullopt;
    return ControlMessage(ControlCommand::Resize, *columns, *rows);
}

}  // namespace

std::string WriteControlCommand(ControlCommand command) {
    for (const CommandName& entry : kCommands)
        if (entry.command == command) return std::string(entry.name) + '\n';
    return {};
}

std::string WriteResizeCommand(uint16_t columns, uint16_t rows) {
    return std::string(kResize) + ToUtf8(DecimalText(columns)) + ' ' + ToUtf8(DecimalText(rows)) + '\n';
}

std::vector<ControlMessage> ControlReader::Feed(std::string_view bytes) {
    std::vector<ControlMessage> commands;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong_) {
            // The length counts what earlier calls left: 40 bytes kept and a piece of 30 make 70,
            // over 64, so the line is dropped and its remainder skipped up to the next LF.
            if (line_.size() + piece.size() > kLongestControlLine) {
                overlong_ = true;
                line_.clear();
            } else {
                line_.append(piece);
            }
        }
        // Without an LF the partial line stays in line_ for the next call.
        if (end == std::string_view::npos) break;
        if (!overlong_)
            if (const auto message = MessageOf(line_)) commands.push_back(*message);
        line_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
    return commands;
}

bool IsUsablePipeName(std::u16string_view name) {
    if (name.empty() || name.size() > kLongestPipeName) return false;
    for (char16_t unit : name)
        if (unit == u'\\' || unit == u'/' || unit < 0x20 || unit == 0x7F) return false;
    return true;
}

std::u16string PipePathFor(std::u16string_view name) {
    return u"\\\\.\\pipe\\" + std::u16string(name);
}

std::optional<uint32_t> ReadChannelClient(std::u16string_view text) {
    uint32_t value = 0;
    // A lone "0" passes this test and is refused below as zero.
    if (text.size() > 1 && text[0] == u'0') return std::nullopt;
    if (ParseUnsignedDecimal32(text, &value) != DecimalParse::Ok || value == 0) return std::nullopt;
    return value;
}

bool IsUsableChannelKey(std::u16string_view key) {
    if (key.size() < kShortestChannelKey || key.size() > kLongestChannelKey) return false;
    for (char16_t unit : key)
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) return false;
    return true;
}

std::string WriteKeyRecord(std::string_view key) {
    return "key " + std::string(key) + "\n";
}

}  // namespace wedge
