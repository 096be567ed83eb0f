/*
 * Derives wedge2's path from the wedge's own and builds wedge2's command line. The path is
 * rewritten in place by one of three endings, picked by mode and base name. The line builder
 * copies path, message and command as they come, so the path must be rewritten and the message put
 * through QuoteArgument beforehand.
 */
#include "launch/wedge2_command.h"

#include "common/wide_text.h"
#include "platform/platform.h"

namespace wedge {
namespace {

// Must stay in lower case: the comparison folds the path's units, not these.
constexpr std::u16string_view kSpecialBaseName = u"plomtarix";

char16_t FoldAsciiCase(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
}

}  // namespace

// `lastDot` must lie within the path, or replace throws. For C:\t\wedge.exe it is 10, and outside
// Cygwin mode the result is C:\t\wedge2.exe.
void BuildWedge2Path(std::u16string* modulePath, size_t lastDot, bool cygwinMode) {
    std::u16string& path = *modulePath;
    if (!cygwinMode) {
        path.replace(lastDot, std::u16string::npos, u"2.exe");
        return;
    }
    const size_t n = kSpecialBaseName.size();
    // Keeps lastDot - n from wrapping below zero when fewer than nine units precede the dot.
    if (lastDot >= n) {
        bool special = true;
        for (size_t k = 0; k < n && special; ++k)
            special = FoldAsciiCase(path[lastDot - n + k]) == kSpecialBaseName[k];
        if (special) {
            path.replace(lastDot - n, std::u16string::npos, u"grevodak.exe");
            return;
        }
    }
    path.replace(lastDot, std::u16string::npos, u"c.exe");
}

std::u16string QuoteArgument(const std::u16string* text) {
    std::u16string_view input = text ? std::u16string_view(*text) : std::u16string_view();
    std::u16string quoted;
    // A unit becomes two at most and the outer quotes add two more, so the text never outgrows
    // this.
    quoted.reserve(2 * input.size() + 3);
    quoted.push_back(u'"');
    for (size_t i = 0; i < input.size(); ++i) {
        char16_t unit = input[i];
        if (unit == u'"') {
            quoted.append(u"\\\"");
        } else if (unit == u'\\') {
            // The unit after a backslash is copied unexamined, so a quote that is already escaped
            // does not get a second backslash.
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

std::u16string BuildWedge2CommandLine(const std::u16string& wedge2Path, int32_t flags,
                                      bool addAppletviewerClasspath, bool addEmulatorClasspath,
                                      const std::u16string& quotedMessage, const char16_t* command) {
    // Two bits in one number: 3 asks for both additions, 0 for neither.
    const int32_t classpathAdditions = (addAppletviewerClasspath ? 1 : 0) + (addEmulatorClasspath ? 2 : 0);
    const std::u16string_view commandText(command, WideLength(command));
    // "\"%s\" %d %d %d %s %s", built in one buffer of its final size: the
    // command may be most of a 32,767-unit tail.
    std::u16string line;
    // The fixed parts need at most 40 of the 55: three units around the path, four spaces and
    // three numbers of up to 11 units.
    line.reserve(wedge2Path.size() + quotedMessage.size() + commandText.size() + 55);
    line += u'"';
    line += wedge2Path;
    line += u"\" ";
    line += DecimalText(static_cast<int32_t>(platform::GetCurrentProcessId()));
    line += u' ';
    line += DecimalText(flags);
    line += u' ';
    line += DecimalText(classpathAdditions);
    line += u' ';
    line += quotedMessage;
    line += u' ';
    line += commandText;
    return line;
}

}  // namespace wedge
