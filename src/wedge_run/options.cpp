/*
 * Reads wedge-run's command line into an Options value and turns that into the flags value for the
 * chain. ParseOptions walks the arguments once, up to "--" or the first one that is no option,
 * then checks which options go together, and last takes the directory, the program and its
 * arguments from where the walk stopped. It fills a local result and hands it over at the end, so
 * a failure leaves the caller's options as they were and gives the reason in the error text.
 * FlagsFor expects options that have passed those checks.
 */
#include "wedge_run/options.h"

#include <iterator>
#include <string_view>

#include "common/decimal.h"
#include "protocol/flags.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/wedge2_command_line.h"

namespace wedge::run {
namespace {

using std::u16string;
using std::u16string_view;

// A signed decimal number, or 0x and up to eight hex digits taken as the
// 32 bits of the value.
bool ParseFlagsValue(u16string_view text, int32_t* value) {
    // More than two characters are needed, so a bare "0x" goes to the decimal parser instead of
    // counting as zero. The hex form covers the sign bit too: 0xFFFFFFFF gives -1 and 0x80000000
    // the lowest 32-bit number, which is why it is gathered unsigned and converted at the end.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        uint64_t bits = 0;
        for (char16_t unit : text.substr(2)) {
            int digit;
            if (unit >= u'0' && unit <= u'9')
                digit = unit - u'0';
            else if (unit >= u'a' && unit <= u'f')
                digit = unit - u'a' + 10;
            else if (unit >= u'A' && unit <= u'F')
                digit = unit - u'A' + 10;
            else
                return false;
            bits = bits * 16 + static_cast<uint64_t>(digit);
            // Tested after each digit, so the 64-bit sum cannot overflow however long the text is.
            // The value counts and not the number of digits: leading zeros do no harm.
            if (bits > 0xFFFFFFFFu) return false;
        }
        *value = static_cast<int32_t>(static_cast<uint32_t>(bits));
        return true;
    }
    return ParseDecimal32(text, value) == DecimalParse::Ok;
}

// `takes` chooses the case in ParseOptions that checks and stores the value. `kind` is read for
// NameValue alone; the Text case names its kind itself, and the other cases store into fields of
// Options.
struct ValueOption {
    u16string_view name;
    enum class Takes { NameValue, Text, Flags, Path, Duration, Size } takes;
    DirectiveKind kind;
};

// A new NameValue option needs just its row here. The other cases store into fixed places: a
// further Duration option, for one, would land in killAfterMs, since that case tells just
// --timeout apart by name.
constexpr ValueOption kValueOptions[] = {
    {u"--set", ValueOption::Takes::NameValue, DirectiveKind::Set},
    {u"--prepend", ValueOption::Takes::NameValue, DirectiveKind::Prepend},
    {u"--append", ValueOption::Takes::NameValue, DirectiveKind::Append},
    {u"--not-found-message", ValueOption::Takes::Text, DirectiveKind::Information},
    {u"--flags", ValueOption::Takes::Flags, DirectiveKind::Set},
    {u"--wedge", ValueOption::Takes::Path, DirectiveKind::Set},
    {u"--timeout", ValueOption::Takes::Duration, DirectiveKind::Set},
    {u"--kill-after", ValueOption::Takes::Duration, DirectiveKind::Set},
    {u"--pty-size", ValueOption::Takes::Size, DirectiveKind::Set},
};

// Options that take no value: --name=VALUE is a mistake, said as such.
constexpr u16string_view kSwitches[] = {
    u"--cygwin",
    u"--hide",
    u"--announce",
    u"--utf8",
    u"--preserve-status",
    u"--report",
    u"--wait-for-debugger",
    u"--separate-stderr",
    u"--add-appletviewer-classpath",
    u"--add-emulator-classpath",
    u"--help",
    u"--version",
};

// A control unit shows as \xHH, so that the reason stays on one line.
u16string Quoted(u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    u16string quoted = u"\"";
    for (char16_t unit : text) {
        // Two hex digits are enough, as the units escaped here all lie below 0x80: a line feed
        // shows as \x0A. Quotation marks and backslashes stay as they are, so the result is for
        // reading and not for parsing back.
        if (unit < 0x20 || unit == 0x7F) {
            quoted += u"\\x";
            quoted.push_back(kHex[unit >> 4]);
            quoted.push_back(kHex[unit & 15]);
        } else {
            quoted.push_back(unit);
        }
    }
    quoted.push_back(u'"');
    return quoted;
}

}  // namespace

// Reads digits with at most one point among them and an optional unit letter behind, without
// floating point, so that the result is exact. "1.5m" has a unit of 60000 ms, whole 1 and
// 500000000 billionths: 60000 + 30000 = 90000 ms. ".5" and "5." pass; an empty text, a lone "s", a
// sign or a space does not. A false return leaves *milliseconds alone.
bool ParseDuration(u16string_view text, uint64_t* milliseconds) {
    struct Unit {
        char16_t suffix;
        uint64_t milliseconds;
    };
    static constexpr Unit kUnits[] = {
        {u's', 1000}, {u'm', 60 * 1000}, {u'h', 60 * 60 * 1000}, {u'd', 24 * 60 * 60 * 1000}};
    // Seconds hold when no letter follows: "30" and "30s" both give 30000.
    uint64_t unitMs = 1000;
    for (const Unit& unit : kUnits)
        if (!text.empty() && text.back() == unit.suffix) {
            unitMs = unit.milliseconds;
            text.remove_suffix(1);
            // One letter at most comes off. Without this break "5ms" would lose its s and then its
            // m and pass as five minutes; as it is, the m left behind makes the loop below refuse
            // the text.
            break;
        }
    // Whole units and up to nine places of fraction, in billionths.
    uint64_t whole = 0;
    uint64_t billionths = 0;
    // The worth of the next decimal place in billionths. It starts at a tenth and reaches 0 after
    // nine places, so further digits are still checked but add nothing.
    uint64_t scale = 100000000;
    bool digits = false, point = false, huge = false;
    for (char16_t unit : text) {
        // A second point fails this test and the digit test as well, and so ends in the refusal
        // below.
        if (unit == u'.' && !point) {
            point = true;
        } else if (unit >= u'0' && unit <= u'9') {
            digits = true;
            const uint64_t digit = static_cast<uint64_t>(unit - u'0');
            if (point) {
                billionths += digit * scale;
                scale /= 10;
            } else if (whole > (UINT64_MAX - digit) / 10) {
                // The test above is made before multiplying, as the product could wrap round to a
                // small number. The loop goes on after it, so that a wrong character later in the
                // text is still refused.
                huge = true;
            } else {
                whole = whole * 10 + digit;
            }
        } else {
            return false;
        }
    }
    // Refuses what holds no digit at all, such as "." or "h", which would otherwise pass as 0, and
    // 0 means no limit.
    if (!digits) return false;
    // The billionths stay below this, so even with days (86400000 ms) the product in the fraction
    // is under 10^17 and fits 64 bits. Rounding up keeps a tiny duration from becoming 0:
    // "0.0001s" is 0.1 ms and gives 1.
    constexpr uint64_t kBillion = 1000000000;
    if (huge || whole > UINT64_MAX / unitMs / 2) {
        *milliseconds = UINT64_MAX;
        // A duration too long to count is no mistake: it becomes the largest value. The halved
        // bound above leaves room for adding the fraction, which is at most one unit.
        return true;
    }
    // Billionths of a unit to milliseconds, rounded up.
    const uint64_t fraction = (billionths * unitMs + kBillion - 1) / kBillion;
    *milliseconds = whole * unitMs + fraction;
    return true;
}

// Returns false with *error set and *options untouched, or true with *options filled and *error
// untouched. When an option is repeated the later value wins, except that directives pile up in
// the order given, which is the order they are applied in.
bool ParseOptions(const std::vector<u16string>& arguments, Options* options, u16string* error) {
    Options result;
    // Set by each option that FlagsFor turns into a part of the flags value; --flags is refused
    // beside them. A new option that adds a bit there has to set it too.
    bool modeOrBits = false;
    // Outlives the loop: where it stops is where the directory is expected.
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const u16string& argument = arguments[i];
        if (argument == u"--") {
            // Steps over the "--" itself. What follows is not looked at as options, so a directory
            // may begin with "-".
            ++i;
            break;
        }
        // Help acts at once and drops what was read before it, so no directory or program is asked
        // for. A mistake earlier on the line is still reported first, and after an option that
        // waits for its value, as in "--set --help", the word is that value.
        if (argument == u"--help" || argument == u"-h" || argument == u"/?") {
            *options = Options{};
            options->help = true;
            return true;
        }
        if (argument == u"--version") {
            *options = Options{};
            options->version = true;
            return true;
        }
        // An empty argument and a lone "-" are too short to be options and begin the command as
        // well.
        if (argument.size() < 2 || argument[0] != u'-') break;  // the command begins
        if (argument == u"--cygwin") {
            result.cygwin = modeOrBits = true;
        } else if (argument == u"--hide") {
            result.hide = modeOrBits = true;
        } else if (argument == u"--announce") {
            result.announce = modeOrBits = true;
        } else if (argument == u"--pause" || argument == u"--pause=always") {
            // The exact spellings are compared before the "--pause=" prefix further down, which
            // catches what is left over as a wrong value. --pty is handled in the same order.
            result.pause = Options::Pause::Always;
            modeOrBits = true;
        } else if (argument == u"--pause=on-failure") {
            result.pause = Options::Pause::OnFailure;
            modeOrBits = true;
        } else if (argument.starts_with(u"--pause=")) {
            *error = u"--pause takes always or on-failure, not " + Quoted(argument.substr(8));
            return false;
        } else if (argument == u"--utf8") {
            result.utf8 = modeOrBits = true;
        } else if (argument == u"--preserve-status") {
            // This and the three options after it leave modeOrBits alone: they add nothing in
            // FlagsFor, so they may stand beside --flags.
            result.preserveStatus = true;
        } else if (argument == u"--report") {
            result.report = true;
        } else if (argument == u"--wait-for-debugger") {
            result.waitForDebugger = true;
        } else if (argument == u"--separate-stderr") {
            result.separateStderr = true;
        } else if (argument == u"--pty" || argument == u"--pty=plain") {
            result.pseudoConsole =
                argument == u"--pty" ? Options::PseudoConsole::Terminal : Options::PseudoConsole::Plain;
            modeOrBits = true;
        } else if (argument.starts_with(u"--pty=")) {
            *error = u"--pty takes no value or \"=plain\", not " + Quoted(argument.substr(6));
            return false;
        } else if (argument == u"--add-appletviewer-classpath") {
            // A request without a value still joins the directives, and so keeps its place among
            // the --set and --append ones around it.
            result.directives.push_back({DirectiveKind::Information, kAddAppletviewerClasspathKeyword, {}});
        } else if (argument == u"--add-emulator-classpath") {
            result.directives.push_back({DirectiveKind::Information, kAddEmulatorClasspathKeyword, {}});
        } else {
            // --option VALUE or --option=VALUE.
            const size_t equals = argument.find(u'=');
            // The first "=" splits the argument; without one, npos makes the name the whole
            // argument. "--set=MODE=a=b" gives the name --set and the value "MODE=a=b", which the
            // NameValue case splits again at its first "=", into MODE and "a=b".
            const u16string_view name = u16string_view(argument).substr(0, equals);
            const ValueOption* option = nullptr;
            for (const ValueOption& candidate : kValueOptions)
                if (candidate.name == name) option = &candidate;
            if (option == nullptr) {
                // Reached by a switch just when "=" follows it, since its plain form was matched
                // above; the table turns "unknown option" into a clearer reason. --pause and --pty
                // are not in it, as they have "=" forms of their own.
                for (u16string_view switchName : kSwitches)
                    if (switchName == name && equals != u16string::npos) {
                        *error =
                            u16string(name) + u" takes no value, not " + Quoted(argument.substr(equals + 1));
                        return false;
                    }
                *error = u"unknown option " + Quoted(name);
                return false;
            }
            u16string value;
            // A value after "=" may be empty. Without "=" the next argument is taken whatever it
            // looks like, a leading "-" or even "--" included, and stepping i keeps the loop from
            // reading it again as an option.
            if (equals != u16string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                *error = u16string(name) + u" needs a value";
                return false;
            }
            switch (option->takes) {
                case ValueOption::Takes::NameValue: {
                    const size_t split = value.find(u'=');
                    // An empty name is refused, an empty value is not: "MODE=" is passed on with
                    // nothing behind the name.
                    if (split == u16string::npos || split == 0) {
                        *error = u16string(name) + u" needs NAME=VALUE, not " + Quoted(value);
                        return false;
                    }
                    result.directives.push_back(
                        {option->kind, value.substr(0, split), value.substr(split + 1)});
                    break;
                }
                case ValueOption::Takes::Text:
                    result.directives.push_back({DirectiveKind::Information, kNotFoundMessageKeyword, value});
                    break;
                case ValueOption::Takes::Flags: {
                    int32_t flags = 0;
                    if (!ParseFlagsValue(value, &flags)) {
                        *error = u"--flags needs a 32-bit number (decimal or 0x hex), not " + Quoted(value);
                        return false;
                    }
                    // Kept as an optional, so that "--flags 0" counts as given and is not mistaken
                    // for no --flags at all.
                    result.rawFlags = flags;
                    break;
                }
                // A duration of 0 is stored like any other, so "--timeout 0" counts as given when
                // --kill-after is checked below.
                case ValueOption::Takes::Duration: {
                    uint64_t milliseconds = 0;
                    if (!ParseDuration(value, &milliseconds)) {
                        *error = u16string(name) + u" needs a duration (a number with s, m, h or d), not " +
                                 Quoted(value);
                        return false;
                    }
                    (name == u"--timeout" ? result.timeoutMs : result.killAfterMs) = milliseconds;
                    break;
                }
                case ValueOption::Takes::Path:
                    if (value.empty()) {
                        *error = u"--wedge needs a path";
                        return false;
                    }
                    result.wedgePath = value;
                    break;
                case ValueOption::Takes::Size:
                    if (!ReadPseudoConsoleSize(value, &result.ptyColumns, &result.ptyRows)) {
                        *error = u"--pty-size needs COLUMNSxROWS, each 1 to 32767, not " + Quoted(value);
                        return false;
                    }
                    break;
            }
        }
    }
    // These checks wait until all options are read, so the order on the command line does not
    // matter. FlagsFor would take the raw value and drop the mode, hide, announce, pause and UTF-8
    // choices without a word, hence the refusal.
    if (result.rawFlags && modeOrBits) {
        *error =
            u"--flags gives the whole flags value; leave out --cygwin, --hide, --announce, --pause, --utf8 "
            u"and "
            u"--pty";
        return false;
    }
    if (result.killAfterMs && !result.timeoutMs) {
        *error = u"--kill-after needs --timeout";
        return false;
    }
    if (result.separateStderr && result.pseudoConsole != Options::PseudoConsole::None) {
        *error = u"--separate-stderr cannot be used with --pty: a pseudo console has one output";
        return false;
    }
    // Columns other than 0 stand for a given --pty-size, as an accepted size has at least one
    // column.
    if (result.ptyColumns != 0 && result.pseudoConsole == Options::PseudoConsole::None) {
        *error = u"--pty-size needs --pty";
        return false;
    }
    // The subtraction cannot wrap: i goes at most to the end of the list, even after "--" as the
    // last argument. Two arguments have to be left, so the reads of i and i + 1 below are in
    // range.
    if (arguments.size() - i < 2) {
        *error = i == arguments.size() ? u"the working directory and the program are missing"
                                       : u"the program is missing after the working directory";
        return false;
    }
    result.directory = arguments[i];
    result.program = arguments[i + 1];
    // Everything behind the program goes to it unread, with its own "-" options. When nothing
    // follows, both ends of the range are equal and the list is empty.
    result.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2, arguments.end());
    *options = std::move(result);
    return true;
}

// Starts from one of the two modes and adds a bit for each choice, so no options at all give
// WEDGE_MODE_DOS_SHELL alone. The pause is one enum value, so its two bits are not set together.
int32_t FlagsFor(const Options& options) {
    const int32_t pseudoConsole =
        options.pseudoConsole != Options::PseudoConsole::None ? WEDGE_FLAG_PSEUDO_CONSOLE : 0;
    // A raw value replaces everything but the pseudo console's bit. For options from ParseOptions
    // that bit is 0 here, since --flags with --pty was refused there.
    if (options.rawFlags) return *options.rawFlags | pseudoConsole;
    int32_t flags = options.cygwin ? WEDGE_MODE_CYGWIN : WEDGE_MODE_DOS_SHELL;
    if (options.hide) flags |= WEDGE_FLAG_HIDE_CONSOLE;
    if (options.announce) flags |= WEDGE_FLAG_ANNOUNCE;
    if (options.pause == Options::Pause::Always) flags |= WEDGE_FLAG_PAUSE;
    if (options.pause == Options::Pause::OnFailure) flags |= WEDGE_FLAG_PAUSE_ON_FAILURE;
    if (options.utf8) flags |= WEDGE_FLAG_UTF8_CONSOLE;
    return flags | pseudoConsole;
}

// The option names and defaults below are written out by hand, so a change in ParseOptions or its
// tables has to be made here too. In the raw string backslashes stand for themselves, and a
// closing parenthesis directly before a quotation mark would end it early.
u16string UsageText() {
    // ASCII, kept 8-bit: half the room in the program.
    static constexpr char kUsage[] = R"(Usage: wedge-run [options] [--] DIRECTORY PROGRAM [ARGUMENT...]

Runs PROGRAM with its arguments in DIRECTORY through the wedge and wedge2, in
a console window of its own, and passes on everything the wedge and the
program write. What you type (or pipe) into wedge-run reaches the program.

Environment for the program (applied in the order given):
  --set NAME=VALUE           set NAME to VALUE
  --prepend NAME=VALUE       put VALUE in front of NAME's value (no separator
                             is added: write it into VALUE, as in "C:\bin;")
  --append NAME=VALUE        put VALUE behind NAME's value
Information for wedge2:
  --not-found-message TEXT   what to print when PROGRAM cannot be started
  --add-appletviewer-classpath, --add-emulator-classpath
                             pass the classpath requests on; wedge2 checks
                             them and adds nothing (set CLASSPATH with --set,
                             --prepend or --append)
Connection:
  --cygwin                   ask for the cygwin wedge (wedgec.exe); the wedge
                             keeps it only for a program that uses cygwin1.dll
                             when that DLL is on PATH (default: DOS shell)
  --hide                     hide the program's console window
  --announce                 have the wedge print its process id
  --pause[=always]           keep the console open after the program ends,
                             with its status shown, until a key is pressed
                             (no effect on a hidden console)
  --pause=on-failure         the same, only when the status is not 0 or the
                             program was ended from outside
  --utf8                     set the console's code pages to UTF-8 (65001)
                             before the program starts, so that programs that
                             write in the console's code page write UTF-8;
                             the run goes on if the console refuses
  --flags N                  the whole flags value, decimal or 0x hex, in
                             place of the options above
Pseudo console (Windows 10 version 1809 and later):
  --pty                      run PROGRAM in a pseudo console: it sees a
                             terminal (isatty, _getch, colours), its prompts
                             arrive at once, and the output carries the
                             console's VT sequences (UTF-8)
  --pty=plain                the same, with the VT sequences taken out: text,
                             tabs and line ends only
  --pty-size COLUMNSxROWS    the pseudo console's size (default 80x25)
Run control:
  --timeout DURATION         interrupt the program (Ctrl+C) when DURATION has
                             passed, and end with 124; DURATION is a number,
                             fractions allowed, with s (default), m, h or d;
                             0 means no limit
  --kill-after DURATION      with --timeout: end the program and everything
                             it started this long after the interrupt (a
                             program that ignores Ctrl+C runs on without it)
  --preserve-status          after a timeout, end with the program's status
                             instead of 124
  --report                   after the run, write one line to standard error:
                             how the program ended, its status (with the name
                             of a well-known system status), the time it ran,
                             its CPU time and peak memory
  --wait-for-debugger        start PROGRAM held before its first instruction,
                             write its process and thread ids to standard
                             error, and let it run once a debugger has
                             attached to it
  --separate-stderr          keep the program's standard error on wedge-run's
                             standard error instead of merging it into the
                             output (not with --pty, which has one output)
Programs:
  --wedge PATH               the wedge to start (default: wedge.exe beside
                             wedge-run.exe)
  --help                     this text
  --version                  the version of wedge-run

A PROGRAM without an extension gets ".exe" (no other is guessed). A bare
name is looked for in DIRECTORY, then on PATH (relative entries such as "."
read against DIRECTORY); a name with a folder part (.\tool, ..\tool,
sub\tool, sub/tool, C:tool) in DIRECTORY only; an absolute name is itself.
The parent's folder and wedge2's are never searched. A batch file (.bat,
.cmd) runs through the system's cmd.exe with every argument quoted so that
none becomes a command or expands a variable; an argument with a line break
is refused. Options end at "--" or at the first argument that does not
begin with "-". A value may follow its option as the next argument or after
"=" (--timeout=5s).

Ctrl+C in wedge-run's console reaches the program as Ctrl+C, Ctrl+Break as
Ctrl+Break; a second Ctrl+C within 2 s ends the program and everything it
started, and so does ending wedge-run in any other way.

Output: the wedge's opening (two spaces and a line end), its own messages
(ISO 8859-1), then the program's standard output and standard error merged
(standard error apart with --separate-stderr), byte for byte. A Windows pipe
or a file as the output is handed down the chain, so the program writes
straight into it; a console, or a pipe of the host system (a Unix pipe under
Wine), is relayed. When the reader
of the output goes, the program's next write fails as if it wrote there
directly. With --pty, what the pseudo console writes instead; what you
type reaches the program as keys (a line end as Enter; the end of the input
as Ctrl+Z and Enter).

Exit status:
  N     the program's own status, whole (all 32 bits)
  124   --timeout ran out (without --preserve-status)
  125   wedge-run or the chain failed: bad options, the wedge or wedge2
        missing, a request too long, no report from wedge2, no pseudo
        console for --pty
  126   the program was found but cannot be started
  127   the program was not found
  141   the output that wedge-run relays failed (its reader went, or there
        is none), as a shell reports a program that a broken pipe ended

Examples:
  wedge-run -- C:\work hello.exe "two words" 42
  wedge-run --prepend "PATH=C:\tools;" --set MODE=test -- . runner.exe input.txt
  echo yes | wedge-run --not-found-message "runner.exe is missing" -- C:\work runner
  wedge-run --cygwin --hide -- C:\cygwin64\home\me ls.exe -l
  wedge-run --timeout=30s --kill-after=5s --report -- C:\work tests.exe
  wedge-run --pty --pty-size 120x40 -- C:\work quiz.exe
  wedge-run --wait-for-debugger -- C:\work game.exe
  wedge-run --separate-stderr -- C:\work build.exe 2>errors.txt
)";
    // Widens byte by byte, which is right for ASCII alone: a character of several bytes would come
    // out as several wrong ones. The last element is the literal's terminating zero and is left
    // out.
    return u16string(std::begin(kUsage), std::end(kUsage) - 1);
}

}  // namespace wedge::run
