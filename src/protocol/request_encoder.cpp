/*
 * Assembles a request's tail in layers, each with its own quoting. BuildCommand joins directory,
 * program and arguments into the command text; BuildDecodedTail puts the escaped directives and
 * the flags in front of it; EncodeRequest checks for NULs and percent-encodes the whole. The
 * layers must stay in this order, because the percent escapes cover the output of the other two.
 */
#include "protocol/request_encoder.h"

#include "common/wide_text.h"
#include "protocol/percent_escapes.h"

namespace wedge {
namespace {

bool HoldsNul(std::u16string_view text) {
    return text.find(u'\0') != std::u16string_view::npos;
}

}  // namespace

// Works unit by unit, so a backslash in the input is doubled and cannot join the unit after it: \d
// in a value leaves as \\d, not as an escaped quote.
std::u16string EscapeDirectiveText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        switch (unit) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'"':
                out += u"\\d";
                break;
            case u'\'':
                out += u"\\q";
                break;
            default:
                out.push_back(unit);
        }
    }
    return out;
}

// The \n and \e here are two units each, a backslash and a letter. A Set directive A with value b,
// flags 4 and command x y give A\rb\n\e4 x y. The command goes in unescaped, as it stands behind
// the end flag.
std::u16string BuildDecodedTail(const Request& request) {
    std::u16string tail;
    for (const Directive& directive : request.directives) {
        tail += EscapeDirectiveText(directive.name);
        tail.push_back(u'\\');
        tail.push_back(static_cast<char16_t>(directive.kind));
        tail += EscapeDirectiveText(directive.value);
        tail += u"\\n";
    }
    tail += u"\\e";
    tail += DecimalText(request.flags);
    // The space keeps a command that begins with a digit apart from the flags.
    if (!request.command.empty()) {
        tail.push_back(u' ');
        tail += request.command;
    }
    return tail;
}

std::optional<std::u16string> EncodeRequest(const Request& request) {
    if (HoldsNul(request.command)) return std::nullopt;
    for (const Directive& directive : request.directives)
        if (HoldsNul(directive.name) || HoldsNul(directive.value)) return std::nullopt;
    return PercentEncode(BuildDecodedTail(request));
}

std::u16string QuoteToken(std::u16string_view token) {
    // The wedge skips white space in front of the command, and above U+00FF
    // the system decides what that is: a quote keeps the first unit safe.
    const bool plainStart = !token.empty() && token[0] > 0x20 && token[0] < 0x7F;
    if (plainStart && token.find_first_of(u" \t\"") == std::u16string_view::npos)
        return std::u16string(token);
    std::u16string out = u"\"";
    for (char16_t unit : token) {
        if (unit == u'"') out.push_back(u'"');
        out.push_back(unit);
    }
    out.push_back(u'"');
    return out;
}

std::u16string QuoteProgramArgument(std::u16string_view argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(argument);
    // Backslashes are escaped only if the run is followed by a quote, the
    // closing one included.
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t unit : argument) {
        if (unit == u'\\') {
            ++backslashes;
            continue;
        }
        // Doubles the run and adds one backslash for the quote itself: two backslashes and a quote
        // leave as five backslashes and a quote. In front of any other unit the run goes out at
        // its own length.
        if (unit == u'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, u'\\');
        backslashes = 0;
        out.push_back(unit);
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

std::u16string BuildCommand(std::u16string_view directory, std::u16string_view program,
                            const std::vector<std::u16string>& arguments) {
    // An empty directory still yields a pair of quotes, so the program stays the second token.
    std::u16string command = QuoteToken(directory);
    command.push_back(u' ');
    command += QuoteToken(program);
    for (const std::u16string& argument : arguments) {
        command.push_back(u' ');
        command += QuoteProgramArgument(argument);
    }
    return command;
}

}  // namespace wedge
