/*
 * Takes the wedge's one-line request apart and builds the texts and the program's command line
 * that come out of it. ParseWedge2CommandLine moves a Reader over the fixed fields from left to
 * right, cuts the console title off the end, and leaves the message to ReadQuotedMessage; what
 * follows the message is the raw command. SplitProgramCommand then takes that command apart, and
 * BuildProgramCommandLine puts the program and its arguments together again without changing the
 * arguments. The parsing functions fill their results only on success, so a caller must look at
 * the returned bool first.
 */
#include "wedge2/command_line.h"

#include "common/target_tokens.h"
#include "common/wide_text.h"
#include "driver/flags.h"
#include "launch/launch.h"

namespace wedge2 {
namespace {

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

// A cursor over the line. A successful read leaves position_ on the first unit it did not take; a
// failed one may leave it inside the field, so the caller gives up instead of trying again. It
// holds only a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::u16string_view text) : text_(text) {}

    bool AtEnd() const {
        return position_ >= text_.size();
    }
    size_t position() const {
        return position_;
    }
    std::u16string_view Rest() const {
        return text_.substr(position_);
    }

    // The program-name rule of Windows: a quoted name runs to the next quote,
    // with no escapes; an unquoted one to the first blank.
    bool ReadPath(std::u16string* path, std::u16string* error) {
        if (!AtEnd() && text_[position_] == u'"') {
            const size_t close = text_.find(u'"', position_ + 1);
            if (close == std::u16string_view::npos) {
                *error = u"the wedge2 path has no closing quote";
                return false;
            }
            path->assign(text_.substr(position_ + 1, close - position_ - 1));
            position_ = close + 1;
            return true;
        }
        const size_t start = position_;
        while (!AtEnd() && !IsBlank(text_[position_])) ++position_;
        path->assign(text_.substr(start, position_ - start));
        if (path->empty()) {
            *error = u"the line is empty";
            return false;
        }
        return true;
    }

    // At least one blank, as between the wedge's fields.
    bool SkipSeparator(std::u16string_view nextField, std::u16string* error) {
        // The field before may end without a blank, as a quoted path does: "w.exe"12 is refused
        // here, while a line that stops after the path is told which field is missing.
        if (AtEnd() || !IsBlank(text_[position_])) {
            *error = AtEnd() ? u"the " + std::u16string(nextField) + u" is missing"
                             : u"no blank in front of the " + std::u16string(nextField);
            return false;
        }
        while (!AtEnd() && IsBlank(text_[position_])) ++position_;
        return true;
    }

    // A decimal number as the wedge writes it with %d.
    bool ReadNumber(std::u16string_view field, int32_t* value, std::u16string* error) {
        const bool negative = !AtEnd() && text_[position_] == u'-';
        if (negative) ++position_;
        int64_t magnitude = 0;
        size_t digits = 0;
        while (!AtEnd() && text_[position_] >= u'0' && text_[position_] <= u'9') {
            magnitude = magnitude * 10 + (text_[position_] - u'0');
            // Checked after each digit, so magnitude is at most 2147483648 before the next
            // multiplication and cannot overflow 64 bits. The one extra above INT32_MAX lets
            // -2147483648 through.
            if (magnitude > int64_t{INT32_MAX} + 1) {
                *error = u"the " + std::u16string(field) + u" is out of range";
                return false;
            }
            ++position_;
            ++digits;
        }
        // The number must fill its field: a lone "-" has no digits, and "12x" stops at the x.
        if (digits == 0 || (!AtEnd() && !IsBlank(text_[position_]))) {
            *error = u"the " + std::u16string(field) + u" is not a decimal number";
            return false;
        }
        // 2147483648 passed the check in the loop and is valid only behind a minus sign.
        if (!negative && magnitude > INT32_MAX) {
            *error = u"the " + std::u16string(field) + u" is out of range";
            return false;
        }
        *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
        return true;
    }

private:
    std::u16string_view text_;
    size_t position_ = 0;
};

// The blank in front belongs to the title, so that removing it leaves the command as it was. The
// text has to match the wedge's unit for unit, or the title stays in the command.
std::u16string AppendedTitle(int32_t wedgeProcessId) {
    return u" \"" + std::u16string(wedge::kConsoleTitle) + u" (" + wedge::DecimalText(wedgeProcessId) +
           u")\"";
}

std::u16string Hex(uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"0x";
    // Goes from the highest four bits to the lowest, which always gives eight digits: 5 becomes
    // 0x00000005.
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 0xF]);
    return text;
}

}  // namespace

// Works in two passes: the first finds the closing quote, the second undoes the escapes in front
// of it. On failure neither message nor consumed is touched.
bool ReadQuotedMessage(std::u16string_view text, std::u16string* message, size_t* consumed) {
    if (text.empty() || text[0] != u'"') return false;
    const size_t n = text.size();
    auto endsField = [&](size_t after) { return after == n || IsBlank(text[after]); };

    size_t bareQuote = std::u16string_view::npos;
    size_t pairedQuote = std::u16string_view::npos;
    size_t i = 1;
    while (i < n) {
        if (text[i] == u'\\' && i + 1 < n) {
            // Only the first such quote is remembered, and the scan goes on, because a proper
            // closing quote found later takes precedence over it.
            if (text[i + 1] == u'"' && pairedQuote == std::u16string_view::npos && endsField(i + 2))
                pairedQuote = i + 1;
            // Stepping over a backslash together with the unit behind it keeps count of odd and
            // even runs: in \\" the two backslashes form a pair and the quote is bare, in \" the
            // quote is skipped.
            i += 2;
        } else if (text[i] == u'"') {
            bareQuote = i;
            break;
        } else {
            ++i;
        }
    }
    size_t close;
    if (bareQuote != std::u16string_view::npos && endsField(bareQuote + 1)) {
        close = bareQuote;
    } else if (pairedQuote != std::u16string_view::npos) {
        // The message ended in a backslash, which took the closing quote.
        close = pairedQuote;
    } else {
        return false;
    }

    // The standard rules inside: a run of backslashes is halved where a quote
    // follows it, and an odd run makes that quote a literal one.
    message->clear();
    const std::u16string_view content = text.substr(1, close - 1);
    const bool closedByBareQuote = close == bareQuote;
    for (size_t j = 0; j < content.size();) {
        if (content[j] != u'\\') {
            message->push_back(content[j++]);
            continue;
        }
        size_t run = 0;
        while (j + run < content.size() && content[j + run] == u'\\') ++run;
        j += run;
        // The first pass would have stopped at a bare quote, so a quote inside the content has an
        // odd run before it: \\\" gives one backslash and a quote.
        if (j < content.size() && content[j] == u'"') {
            message->append(run / 2, u'\\');
            message->push_back(u'"');
            ++j;
        } else if (j == content.size() && closedByBareQuote) {
            message->append(run / 2, u'\\');
        } else {
            message->append(run, u'\\');
        }
    }
    *consumed = close + 1;
    return true;
}

bool ParseWedge2CommandLine(std::u16string_view line, Wedge2CommandLine* parsed, std::u16string* error) {
    // Without a NUL, find gives npos and the whole line stays.
    line = line.substr(0, line.find(u'\0'));
    Wedge2CommandLine result;
    Reader reader(line);
    if (!reader.ReadPath(&result.wedge2Path, error)) return false;
    if (!reader.SkipSeparator(u"wedge's process id", error) ||
        !reader.ReadNumber(u"wedge's process id", &result.wedgeProcessId, error))
        return false;
    if (!reader.SkipSeparator(u"flags value", error) ||
        !reader.ReadNumber(u"flags value", &result.flags, error))
        return false;
    if (!reader.SkipSeparator(u"classpath-additions number", error) ||
        !reader.ReadNumber(u"classpath-additions number", &result.classpathAdditions, error))
        return false;
    if (result.classpathAdditions < 0 || result.classpathAdditions > kLargestClasspathAdditions) {
        *error = u"the classpath-additions number is not 0, 1, 2 or 3";
        return false;
    }
    if (!reader.SkipSeparator(u"not-found message", error)) return false;

    std::u16string_view rest = reader.Rest();
    // The title is the wedge's, not the program's, only outside cygwin mode
    // and only with the wedge's own pid in it.
    if (wedge::ModeOf(result.flags) != wedge::WEDGE_MODE_CYGWIN) {
        const std::u16string title = AppendedTitle(result.wedgeProcessId);
        // The size is compared first, as the subtraction would wrap around for a rest shorter than
        // the title.
        if (rest.size() >= title.size() && rest.substr(rest.size() - title.size()) == title) {
            rest.remove_suffix(title.size());
            result.hadTitle = true;
        }
    }

    size_t consumed = 0;
    // consumed is then either the whole rest, which leaves the command empty, or the index of the
    // blank behind the closing quote.
    if (!ReadQuotedMessage(rest, &result.notFoundMessage, &consumed)) {
        if (rest.empty())
            *error = u"the not-found message is missing";
        else if (rest[0] != u'"')
            *error = u"the not-found message is not in quotes";
        else
            *error = u"the not-found message has no closing quote";
        return false;
    }
    // One blank separates the message from the command, which is raw text.
    if (consumed < rest.size()) result.command.assign(rest.substr(consumed + 1));
    *parsed = std::move(result);
    return true;
}

bool SplitProgramCommand(const std::u16string& command, ProgramCommand* split) {
    // TakeTargetToken moves this pointer along the command's own buffer, so command must stay
    // unchanged until the arguments are copied.
    const char16_t* position = command.c_str();
    ProgramCommand result;
    if (!wedge::TakeTargetToken(&position, &result.directory) ||
        !wedge::TakeTargetToken(&position, &result.program))
        return false;
    // Copies up to the terminator. A command from ParseWedge2CommandLine holds no NUL, so nothing
    // of it is lost here.
    result.arguments.assign(position);
    *split = std::move(result);
    return true;
}

std::u16string BuildProgramCommandLine(std::u16string_view programPath, std::u16string_view arguments) {
    std::u16string line = u"\"" + std::u16string(programPath) + u"\"";
    // Arguments that bring their own blanks keep them: two in front stay two.
    if (!arguments.empty() && !IsBlank(arguments[0])) line.push_back(u' ');
    line.append(arguments);
    return line;
}

std::u16string ClosingLine(uint32_t exitStatus, uint64_t elapsedMs) {
    std::u16string status = wedge::DecimalText(exitStatus);
    // Large values are mostly system status codes, known by their hex form.
    if (exitStatus > 0xFFFF) status += u" (" + Hex(exitStatus) + u")";
    // Padded to three digits, since 61005 ms has the remainder 5 and must read 61.005, not 61.5.
    std::u16string millis = wedge::DecimalText(static_cast<uint32_t>(elapsedMs % 1000));
    while (millis.size() < 3) millis.insert(millis.begin(), u'0');
    std::u16string seconds;
    uint64_t whole = elapsedMs / 1000;
    // Runs at least once, so that less than a second still shows a 0 before the point.
    do {
        seconds.insert(seconds.begin(), static_cast<char16_t>(u'0' + whole % 10));
        whole /= 10;
    } while (whole != 0);
    return u"\r\n ----Tolvek: the program ended with exit status " + status + u" after " + seconds + u"." +
           millis + u" s.\r\n";
}

std::u16string StartFailureText(std::u16string_view program, std::u16string_view directory, uint32_t code,
                                std::u16string_view systemText) {
    // The system's text usually ends in a full stop and a line break, which would split the
    // sentence before the error code. A text of nothing else ends up empty and is replaced below.
    while (!systemText.empty() && (systemText.back() == u'\r' || systemText.back() == u'\n' ||
                                   systemText.back() == u' ' || systemText.back() == u'.'))
        systemText.remove_suffix(1);
    std::u16string text = u"wedge2: could not start \"" + std::u16string(program) + u"\"";
    if (!directory.empty()) text += u" in \"" + std::u16string(directory) + u"\"";
    text += u": ";
    text += systemText.empty() ? u"system error" : std::u16string(systemText);
    text += u" (error " + wedge::DecimalText(code) + u").\r\n";
    return text;
}

}  // namespace wedge2
