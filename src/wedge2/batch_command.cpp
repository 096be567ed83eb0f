/*
 * Turns a script path and a raw argument text into one cmd.exe command line, or into a problem
 * text when cmd.exe could not pass them on unchanged. The text is split into plain arguments
 * first, and each is then quoted anew for two readers: cmd.exe, which flips its quoting at every
 * quote mark, and the program behind it, for which a backslash escapes a quote. IsBatchFile is a
 * separate test on a path alone.
 */
#include "wedge2/batch_command.h"

#include "common/wide_text.h"

namespace wedge::wedge2 {
namespace {

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

char16_t Lower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

bool EndsWithFolded(std::u16string_view text, std::u16string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::u16string_view tail = text.substr(text.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i)
        if (Lower(tail[i]) != ending[i]) return false;
    return true;
}

bool IsCmdSyntax(char16_t unit) {
    return std::u16string_view(u"&|<>^()").find(unit) != std::u16string_view::npos;
}

bool IsControl(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Lists what may stand bare, so that an ASCII unit left out gets quotes, such as ',', ';' and '=',
// at which cmd.exe also splits a script's arguments.
bool IsSafeUnquoted(char16_t unit) {
    if (unit >= 0x80) return !IsControl(unit);
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9'))
        return true;
    return std::u16string_view(u"#$*+-./:?@\\_").find(unit) != std::u16string_view::npos;
}

bool NeedsQuotes(std::u16string_view argument) {
    if (argument.empty() || argument.back() == u'\\') return true;
    for (char16_t unit : argument)
        if (!IsSafeUnquoted(unit)) return true;
    return false;
}

std::u16string UnitName(char16_t unit) {
    switch (unit) {
        case u'\r':
            return u"a carriage return";
        case u'\n':
            return u"a line feed";
        default:
            return u"a NUL character";
    }
}

}  // namespace

// Windows drops trailing dots and spaces from a file name, so "run.BAT. " still names a batch
// file.
bool IsBatchFile(std::u16string_view path) {
    while (!path.empty() && (path.back() == u'.' || path.back() == u' ')) path.remove_suffix(1);
    return EndsWithFolded(path, u".bat") || EndsWithFolded(path, u".cmd");
}

std::vector<std::u16string> SplitRuntimeArguments(std::u16string_view text) {
    std::vector<std::u16string> arguments;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at == text.size()) return arguments;
        std::u16string argument;
        bool quoted = false;
        while (at < text.size() && (quoted || !IsBlank(text[at]))) {
            if (text[at] == u'\\') {
                size_t slashes = 0;
                while (at < text.size() && text[at] == u'\\') ++slashes, ++at;
                if (at == text.size() || text[at] != u'"') {
                    argument.append(slashes, u'\\');
                    continue;
                }
                // An even run leaves the quote to delimit; an odd one takes it.
                argument.append(slashes / 2, u'\\');
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash, and the quote is left for the next pass to toggle quoted.
                if (slashes % 2 == 1) argument.push_back(text[at++]);
                continue;
            }
            if (text[at] == u'"') {
                if (quoted && at + 1 < text.size() && text[at + 1] == u'"') {
                    argument.push_back(u'"');
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
                continue;
            }
            argument.push_back(text[at++]);
        }
        // An empty argument is kept too: "" toggles quoted twice and adds no unit.
        arguments.push_back(std::move(argument));
    }
}

std::u16string QuoteBatchArguments(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    // Whether cmd.exe's quoting is the opposite of the program's, which is
    // off between arguments.
    bool inverted = false;
    for (const std::u16string& argument : arguments) {
        line.push_back(u' ');
        if (argument.empty()) {
            line.append(u"\"\"");
            continue;
        }
        if (!NeedsQuotes(argument)) {
            line.append(argument);
            continue;
        }
        // cmd.exe's quoting is on when quoted and inverted differ, so this start has it on either
        // way; when inverted it is on already and no quote is written.
        bool quoted = !inverted;
        if (quoted) line.push_back(u'"');
        size_t slashes = 0;
        for (char16_t unit : argument) {
            if (unit == u'\\') {
                ++slashes;
                continue;
            }
            if (unit == u'"') {
                line.append(2 * slashes + 1, u'\\');
                line.push_back(u'"');
                slashes = 0;
                inverted = !inverted;
                continue;
            }
            // A blank must stand inside the program's quotes, syntax inside cmd.exe's.
            const bool blank = IsBlank(unit);
            const bool syntax = IsCmdSyntax(unit);
            // An unescaped quote flips both readers at once. For a"b&c the escaped quote has set
            // inverted while quoted is still true, so cmd.exe's quoting is off at the &; a quote
            // goes before it and the result is "a\"b"&c.
            if ((blank && !quoted) || (syntax && quoted == inverted)) {
                line.append(2 * slashes, u'\\');
                line.push_back(u'"');
                quoted = !quoted;
            } else {
                line.append(slashes, u'\\');
            }
            slashes = 0;
            // With the unit itself this writes %%cd:~,% for a percent sign. cmd.exe keeps the
            // first percent and expands the rest, an empty slice of its cd variable, to nothing,
            // so the argument's own text is not taken for a variable.
            if (unit == u'%') line.append(u"%%cd:~,");
            line.push_back(unit);
        }
        line.append(quoted ? 2 * slashes : slashes, u'\\');
        if (quoted) line.push_back(u'"');
    }
    return line;
}

BatchCommand BuildBatchCommandLine(std::u16string_view scriptPath, std::u16string_view argumentText) {
    BatchCommand command;
    for (char16_t unit : scriptPath)
        if (unit == u'"' || unit == u'^' || unit == u'%') {
            command.problem =
                u"its path holds '" + std::u16string(1, unit) + u"', which cmd.exe would read as syntax";
            return command;
        }
    if (!scriptPath.empty() && scriptPath.back() == u'\\') {
        command.problem = u"its path ends in '\\', which would escape the quote after it";
        return command;
    }
    const std::vector<std::u16string> arguments = SplitRuntimeArguments(argumentText);
    for (size_t i = 0; i < arguments.size(); ++i)
        for (char16_t unit : arguments[i])
            if (unit == u'\r' || unit == u'\n' || unit == 0) {
                command.problem = u"its argument " + DecimalText(static_cast<uint32_t>(i + 1)) + u" holds " +
                                  UnitName(unit) + u", which cmd.exe cannot pass on";
                return command;
            }
    // /c strips the first and last quote, which is why an outer pair surrounds the quoted path and
    // the arguments. /e:ON provides the slice syntax used for percent signs, /v:OFF keeps '!'
    // literal, and /d skips AutoRun commands.
    command.commandLine = u"cmd.exe /e:ON /v:OFF /d /c \"\"" + std::u16string(scriptPath) + u"\"" +
                          QuoteBatchArguments(arguments) + u"\"";
    return command;
}

}  // namespace wedge::wedge2
