// The wedge's side of wedge2's command line; the reader is beside it in
// wedge2_command_line.cpp, apart so that the wedge links only what it writes.
#include "common/wide_text.h"
#include "protocol/console_title.h"
#include "protocol/wedge2_command_line.h"

namespace wedge {

std::u16string QuoteArgument(const std::u16string* text) {
    std::u16string_view input = text ? std::u16string_view(*text) : std::u16string_view();
    std::u16string quoted;
    quoted.reserve(2 * input.size() + 3);
    quoted.push_back(u'"');
    for (size_t i = 0; i < input.size(); ++i) {
        char16_t unit = input[i];
        if (unit == u'"') {
            quoted.append(u"\\\"");
        } else if (unit == u'\\') {
            quoted.push_back(u'\\');
            if (i + 1 < input.size()) {
                quoted.push_back(input[++i]);
            } else {
                // Alone before the closing quote it would escape it.
                quoted.push_back(u'\\');
            }
        } else {
            quoted.push_back(unit);
        }
    }
    quoted.push_back(u'"');
    return quoted;
}

std::u16string WriteWedge2CommandLine(std::u16string_view wedge2Path, int32_t wedgeProcessId, int32_t flags,
                                      int32_t classpathAdditions, std::u16string_view quotedMessage,
                                      std::u16string_view command) {
    // One buffer of its final size: the command may be most of a 32,767-unit tail.
    std::u16string line;
    line.reserve(wedge2Path.size() + quotedMessage.size() + command.size() + 55);
    line += u'"';
    line += wedge2Path;
    line += u"\" ";
    line += DecimalText(wedgeProcessId);
    line += u' ';
    line += DecimalText(flags);
    line += u' ';
    line += DecimalText(classpathAdditions);
    line += u' ';
    line += quotedMessage;
    line += u' ';
    line += command;
    return line;
}

std::u16string AppendedConsoleTitle(int32_t wedgeProcessId) {
    return u" \"" + ConsoleTitleWithProcessId(wedgeProcessId) + u"\"";
}

}  // namespace wedge
