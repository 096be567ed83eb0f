/*
 * Takes apart the line that wedge2 is started with: path, process id, flags, classpath-additions
 * number, quoted message and raw command. Reader walks the plain fields from the left; the console
 * title is then cut from the right, and ReadQuotedMessage finds where the message ends so that the
 * remainder can be the command. The flags must be read before the title, because the mode decides
 * whether one is looked for. MessageForQuoting is the opposite direction for the message's
 * backslashes.
 */
#include "protocol/wedge2_command_line.h"

#include "common/decimal.h"
#include "common/wide_text.h"
#include "protocol/console_title.h"
#include "protocol/flags.h"

namespace wedge {
namespace {

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

// A cursor over text it does not own, so the text must outlive it and whatever Rest returns. The
// position only moves forward, and a successful read leaves it right behind the field, on a blank
// or at the end, except that a quoted path may have any unit next; SkipSeparator catches that.
class Reader {
public:
    explicit Reader(std::u16string_view text) : text_(text) {}

    bool AtEnd() const {
        return position_ >= text_.size();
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
            // The quotes are not part of the path. An empty pair is accepted as an empty path,
            // while an unquoted path of no units is an error.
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
        if (AtEnd() || !IsBlank(text_[position_])) {
            *error = AtEnd() ? u"the " + std::u16string(nextField) + u" is missing"
                             : u"no blank in front of the " + std::u16string(nextField);
            return false;
        }
        while (!AtEnd() && IsBlank(text_[position_])) ++position_;
        return true;
    }

    // A decimal number as the wedge writes it with %d, up to the next blank.
    bool ReadNumber(std::u16string_view field, int32_t* value, std::u16string* error) {
        // Takes everything up to the blank before parsing, so 12x is reported as no number instead
        // of being read as 12 with a remainder.
        const size_t start = position_;
        while (!AtEnd() && !IsBlank(text_[position_])) ++position_;
        switch (ParseDecimal32(text_.substr(start, position_ - start), value)) {
            case DecimalParse::Ok:
                return true;
            case DecimalParse::OutOfRange:
                *error = u"the " + std::u16string(field) + u" is out of range";
                return false;
            case DecimalParse::NotANumber:
                break;
        }
        *error = u"the " + std::u16string(field) + u" is not a decimal number";
        return false;
    }

private:
    std::u16string_view text_;
    size_t position_ = 0;
};

}  // namespace

std::u16string MessageForQuoting(std::u16string_view message) {
    std::u16string out;
    out.reserve(message.size());
    size_t run = 0;
    for (char16_t unit : message) {
        if (unit == u'\\') {
            ++run;
            continue;
        }
        out.append(unit == u'"' ? 2 * run : run, u'\\');
        run = 0;
        out.push_back(unit);
    }
    out.append(2 * run, u'\\');
    return out;
}

bool ReadQuotedMessage(std::u16string_view text, std::u16string* message, size_t* consumed) {
    if (text.empty() || text[0] != u'"') return false;
    const size_t n = text.size();
    // The end is tested first, since text[after] is out of range there. Callers pass at most n.
    auto endsField = [&](size_t after) { return after == n || IsBlank(text[after]); };

    // Two candidates for the closing quote: the first one that no backslash claims, and the first
    // claimed one that stands at the end of a field. The second is a fallback for a message whose
    // last backslash was not doubled.
    size_t bareQuote = std::u16string_view::npos;
    size_t pairedQuote = std::u16string_view::npos;
    size_t i = 1;
    while (i < n) {
        if (text[i] == u'\\' && i + 1 < n) {
            if (text[i + 1] == u'"' && pairedQuote == std::u16string_view::npos && endsField(i + 2))
                pairedQuote = i + 1;
            // Backslashes are taken in pairs with the unit behind them, so a quote after an even
            // run counts as bare and one after an odd run as claimed.
            i += 2;
        } else if (text[i] == u'"') {
            bareQuote = i;
            break;
        } else {
            ++i;
        }
    }
    size_t close;
    // A bare quote with text right behind it closes nothing. In "a\" b"c the bare quote is
    // followed by c, so the earlier claimed quote closes and the message is a\.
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
    // Decides how a run at the very end is read: before a bare quote it is halved, while before a
    // claimed one it stands for itself.
    const bool closedByBareQuote = close == bareQuote;
    for (size_t j = 0; j < content.size();) {
        if (content[j] != u'\\') {
            message->push_back(content[j++]);
            continue;
        }
        size_t run = 0;
        while (j + run < content.size() && content[j + run] == u'\\') ++run;
        j += run;
        if (j < content.size() && content[j] == u'"') {
            // Three backslashes and a quote give one backslash and a literal quote, as 3 / 2 is 1.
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

namespace {

// The path, the wedge's pid and the flags value: the fields that come first.
bool ReadLeadingFields(Reader& reader, Wedge2CommandLine* result, std::u16string* error) {
    return reader.ReadPath(&result->wedge2Path, error) &&
           reader.SkipSeparator(u"wedge's process id", error) &&
           reader.ReadNumber(u"wedge's process id", &result->wedgeProcessId, error) &&
           reader.SkipSeparator(u"flags value", error) &&
           reader.ReadNumber(u"flags value", &result->flags, error);
}

}  // namespace

std::optional<Wedge2CommandLine> ReadWedge2LeadingFields(std::u16string_view line) {
    // Text from the first NUL on is ignored; without one, find gives npos and the whole line
    // stays.
    line = line.substr(0, line.find(u'\0'));
    Wedge2CommandLine result;
    std::u16string error;
    Reader reader(line);
    // Stops after the flags and drops the error text, so the pid and flags can be had even from a
    // line whose later fields ParseWedge2CommandLine would refuse.
    if (!ReadLeadingFields(reader, &result, &error)) return std::nullopt;
    return result;
}

bool ParseWedge2CommandLine(std::u16string_view line, Wedge2CommandLine* parsed, std::u16string* error) {
    line = line.substr(0, line.find(u'\0'));
    // Filled locally and moved out at the very end, so *parsed is unchanged on failure.
    Wedge2CommandLine result;
    Reader reader(line);
    if (!ReadLeadingFields(reader, &result, error)) return false;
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
    if (ModeOf(result.flags) != WEDGE_MODE_CYGWIN) {
        const std::u16string title = AppendedConsoleTitle(result.wedgeProcessId);
        // The size is compared first, or the subtraction would wrap for a short rest. The title
        // must go before the message is read, as it would otherwise end up in the command.
        if (rest.size() >= title.size() && rest.substr(rest.size() - title.size()) == title) {
            rest.remove_suffix(title.size());
            result.hadTitle = true;
        }
    }

    // On success the unit at `consumed`, if there is one, is a blank, which is why the command can
    // start one unit later unchecked. Further blanks belong to the command, and with nothing
    // behind the message it stays empty.
    size_t consumed = 0;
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

}  // namespace wedge
