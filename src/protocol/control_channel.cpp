#include "protocol/control_channel.h"

namespace wedge {
namespace {

struct CommandName {
    ControlCommand command;
    std::string_view name;
};

constexpr CommandName kCommands[] = {
    {ControlCommand::Interrupt, "interrupt"},
    {ControlCommand::Break, "break"},
    {ControlCommand::Terminate, "terminate"},
};

std::optional<ControlCommand> CommandOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const CommandName& entry : kCommands)
        if (entry.name == line) return entry.command;
    return std::nullopt;
}

}  // namespace

std::string WriteControlCommand(ControlCommand command) {
    for (const CommandName& entry : kCommands)
        if (entry.command == command) return std::string(entry.name) + '\n';
    return {};
}

std::vector<ControlCommand> ControlReader::Feed(std::string_view bytes) {
    std::vector<ControlCommand> commands;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong_) {
            if (line_.size() + piece.size() > kLongestControlLine) {
                overlong_ = true;
                line_.clear();
            } else {
                line_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        if (!overlong_)
            if (const auto command = CommandOf(line_)) commands.push_back(*command);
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

}  // namespace wedge
