// wedge-run's command line: what each option puts into the request, and the
// refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "parent/request.h"
#include "wedge/parent.h"
#include "wedge_run/options.h"
#include "wedge_run/refusal.h"
#include "wedge_run/run_request.h"

namespace wedge::run {
namespace {

using wedge::ToUtf8;
using Arguments = std::vector<std::u16string>;

// What the library's request holds after wedge-run made it from `options`,
// before the library asks for its channels.
Request RequestFor(const Options& options) {
    // The request belongs to this function from its creation to the free below; the copy in `made`
    // has to be taken before that, since callers read it afterwards.
    wedge_request* request = nullptr;
    // Expectations rather than assertions, because a fatal gtest assertion cannot be used in a
    // function that returns a value.
    EXPECT_EQ(wedge_request_create(&request), WEDGE_OK);
    const Built built = BuildRequest(options, request);
    EXPECT_EQ(built.code, WEDGE_OK) << ToUtf8(built.message);
    Request made = parent::UserRequestOf(*request);
    wedge_request_free(request);
    return made;
}

// Writes directives as one line of text, so that their order is compared along with their content.
// Each is its kind's letter, the name and the value, closed by a semicolon: --set A=1 gives
// "r:A=1;", and a value that ends in a semicolon shows two, as in "p:PATH=C:\bin;;".
std::string Describe(const std::vector<Directive>& directives) {
    std::string text;
    for (const Directive& d : directives)
        text +=
            std::string(1, static_cast<char>(d.kind)) + ":" + ToUtf8(d.name) + "=" + ToUtf8(d.value) + ";";
    return text;
}

// One accepted command line and what must come of it. The directives are in Describe's form, and
// the command is the whole string for wedge2, with the working directory as its first token.
struct GoodCase {
    Arguments arguments;
    std::string directives;
    // Signed, so that -1 and 0xFFFFFFFF are the same expected value.
    int32_t flags;
    std::u16string wedge;  // empty: the default
    std::u16string command;
};

// gtest finds this by the argument's type and uses it to name a failing case. The brackets keep an
// empty argument visible and show where each one ends.
void PrintTo(const GoodCase& c, std::ostream* os) {
    for (const auto& argument : c.arguments) *os << "[" << ToUtf8(argument) << "]";
}

// The fixture holds no state; it only ties the case type to the tests.
class GoodOptionsTest : public ::testing::TestWithParam<GoodCase> {};

// Checks both stages, the options as parsed and the request built from them. The directives are
// compared on the options, since the request may gain settings of wedge-run's own: the case with
// --pty-size=100x30 expects none here, although its request carries one.
TEST_P(GoodOptionsTest, BuildTheRequest) {
    const GoodCase& c = GetParam();
    Options options;
    std::u16string error;
    ASSERT_TRUE(ParseOptions(c.arguments, &options, &error)) << ToUtf8(error);
    EXPECT_FALSE(options.help);
    EXPECT_EQ(Describe(options.directives), c.directives);
    EXPECT_EQ(FlagsFor(options), c.flags);
    // With no --wedge the path is absent, which compares equal to the case's empty string.
    EXPECT_EQ(ToUtf8(options.wedgePath.value_or(u"")), ToUtf8(c.wedge));
    const Request request = RequestFor(options);
    // The flags are computed once from the options and once more on the way into the request; both
    // must agree.
    EXPECT_EQ(request.flags, c.flags);
    EXPECT_EQ(ToUtf8(request.command), ToUtf8(c.command));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GoodOptionsTest,
    ::testing::Values(
        GoodCase{{u"--", u"C:\\work", u"hello.exe"}, "", 4, u"", u"C:\\work hello.exe"},
        // Options end at the first argument that is not one, too.
        GoodCase{{u"C:\\work", u"hello", u"--set", u"x"}, "", 4, u"", u"C:\\work hello --set x"},
        GoodCase{{u"--set", u"A=1", u"--prepend", u"PATH=C:\\bin;", u"--append=B==x=", u"--", u".", u"p"},
                 "r:A=1;p:PATH=C:\\bin;;a:B==x=;",
                 4,
                 u"",
                 u". p"},
        GoodCase{{u"--set", u"EMPTY=", u"--", u".", u"p"}, "r:EMPTY=;", 4, u"", u". p"},
        GoodCase{{u"--not-found-message", u"-no such \"program\"-", u"--add-emulator-classpath",
                  u"--add-appletviewer-classpath", u"--", u".", u"p"},
                 "i:NOT_FOUND_MESSAGE=-no such \"program\"-;i:ADD_EMULATOR_CLASSPATH=;"
                 "i:ADD_APPLETVIEWER_CLASSPATH=;",
                 4,
                 u"",
                 u". p"},
        GoodCase{{u"--not-found-message=", u"--", u".", u"p"}, "i:NOT_FOUND_MESSAGE=;", 4, u"", u". p"},
        GoodCase{{u"--cygwin", u"--", u".", u"p"}, "", 0x10, u"", u". p"},
        GoodCase{{u"--hide", u"--announce", u"--", u".", u"p"}, "", 0xC4, u"", u". p"},
        GoodCase{{u"--cygwin", u"--hide", u"--announce", u"--", u".", u"p"}, "", 0xD0, u"", u". p"},
        GoodCase{{u"--pause", u"--", u".", u"p"}, "", 0x104, u"", u". p"},
        GoodCase{{u"--pause=always", u"--", u".", u"p"}, "", 0x104, u"", u". p"},
        GoodCase{{u"--pause=on-failure", u"--utf8", u"--", u".", u"p"}, "", 0x1804, u"", u". p"},
        // The run's control is wedge-run's own and leaves the flags alone.
        GoodCase{
            {u"--timeout=5s", u"--kill-after", u"1", u"--preserve-status", u"--report", u"--", u".", u"p"},
            "",
            4,
            u"",
            u". p"},
        GoodCase{{u"--flags", u"12", u"--", u".", u"p"}, "", 12, u"", u". p"},
        GoodCase{{u"--flags=-1", u"--", u".", u"p"}, "", -1, u"", u". p"},
        GoodCase{{u"--flags", u"0xFFFFFFFF", u"--", u".", u"p"}, "", -1, u"", u". p"},
        GoodCase{{u"--flags", u"0x10010", u"--", u".", u"p"}, "", 0x10010, u"", u". p"},
        GoodCase{{u"--flags", u"-2147483648", u"--", u".", u"p"}, "", INT32_MIN, u"", u". p"},
        GoodCase{
            {u"--wedge", u"D:\\other\\wedge.exe", u"--", u".", u"p"}, "", 4, u"D:\\other\\wedge.exe", u". p"},
        // The command: quoted for wedge2's tokens and for the program.
        GoodCase{{u"--", u"C:\\my dir", u"my prog", u"two words", u"", u"say \"hi\"", u"C:\\x\\", u"-v"},
                 "",
                 4,
                 u"",
                 u"\"C:\\my dir\" \"my prog\" \"two words\" \"\" \"say \\\"hi\\\"\" C:\\x\\ -v"},
        GoodCase{{u"--", u"", u"p", u"--"}, "", 4, u"", u"\"\" p --"},
        // The pseudo console's bit; its settings are the request's (below).
        GoodCase{{u"--pty", u"--", u".", u"p"}, "", 0x4004, u"", u". p"},
        GoodCase{{u"--pty", u"--pty-size", u"80x25", u"--", u".", u"p"}, "", 0x4004, u"", u". p"},
        GoodCase{
            {u"--pty-size=100x30", u"--hide", u"--pty=plain", u"--", u".", u"p"}, "", 0x4044, u"", u". p"}));

// The pseudo console's settings go behind the user's directives, so that
// they win; the defaults need none.
TEST(PseudoConsoleOptionsTest, SettingsFollowTheUsersDirectives) {
    // A size of 80x25 is the default, so asking for it adds nothing, just as a bare --pty does.
    // Otherwise only what differs is written: "plain", "1x32767" or both as "plain,100x30",
    // whichever option came first.
    const struct {
        Arguments arguments;
        const char* directives;
    } cases[] = {
        {{u"--pty", u"--", u".", u"p"}, ""},
        {{u"--pty", u"--pty-size", u"80x25", u"--", u".", u"p"}, ""},
        {{u"--pty=plain", u"--", u".", u"p"}, "r:WEDGE_PSEUDO_CONSOLE=plain;"},
        {{u"--pty-size=100x30", u"--pty=plain", u"--", u".", u"p"}, "r:WEDGE_PSEUDO_CONSOLE=plain,100x30;"},
        {{u"--set", u"TERM=x", u"--pty", u"--pty-size", u"1x32767", u"--", u".", u"p"},
         "r:TERM=x;r:WEDGE_PSEUDO_CONSOLE=1x32767;"},
    };
    for (const auto& c : cases) {
        Options options;
        std::u16string error;
        ASSERT_TRUE(ParseOptions(c.arguments, &options, &error)) << ToUtf8(error);
        // Here the request's directives are compared, not the options', because the setting is
        // added only when the request is built.
        EXPECT_EQ(Describe(RequestFor(options).directives), c.directives) << ToUtf8(c.arguments[0]);
    }
}

// A directive that names one of the chain's own variables never reaches
// the wedge: wedge-run says why and ends as the chain's failure.
TEST(ChainVariableOptionsTest, AreRefusedWithTheLibrarysReason) {
    // The second case is in lower case: the chain's names are matched in any letter case, as
    // Windows treats variables. The third shows that one permitted directive before it does not
    // let a refused one through.
    for (const Arguments& arguments : {
             Arguments{u"--set", u"WEDGE_PSEUDO_CONSOLE_HOST=12 C:\\x.exe", u"--", u".", u"p"},
             Arguments{u"--prepend", u"wedge_status_handle=1", u"--", u".", u"p"},
             Arguments{u"--set", u"PATH=C:\\bin", u"--append", u"WEDGE_CHANNEL_PIPE=p", u"--", u".", u"p"},
         }) {
        Options options;
        std::u16string error;
        // Parsing accepts these lines, since they are well formed; the refusal comes only when the
        // request is built.
        ASSERT_TRUE(ParseOptions(arguments, &options, &error)) << ToUtf8(error);
        wedge_request* request = nullptr;
        ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
        const Built built = BuildRequest(options, request);
        // The request is freed before the result is looked at, so the message in `built` must be
        // its own and not point into the request.
        wedge_request_free(request);
        EXPECT_EQ(built.code, WEDGE_E_ARGUMENT) << ToUtf8(arguments[1]);
        // Turns the library's code and message into what wedge-run prints and the status it ends
        // with.
        const Refusal refusal = StartRefusal(built.code, built.message);
        EXPECT_EQ(refusal.status, kStatusChainFailed);
        // Each line ends with "--", "." and "p", so the refused NAME=VALUE is always fourth from
        // the end: with seven arguments that is index 3. A new case has to keep this shape.
        const std::string name = ToUtf8(arguments[arguments.size() - 4]);
        // The name is cut at its first equals sign and expected as the user typed it, so the
        // lower-case one is not rewritten in capitals.
        EXPECT_EQ(ToUtf8(refusal.text),
                  "wedge-run: \"" + name.substr(0, name.find('=')) +
                      "\" is a variable of the chain's own, which wedge2 reads for itself: "
                      "a request cannot set it.\r\n");
    }
}

// The time limit, a held start and standard error apart reach wedge2 as
// the run's settings, behind the user's directives and before the channels.
TEST(RunSettingsOptionsTest, ReachWedge2BehindTheUsersDirectives) {
    Options options;
    std::u16string error;
    // Durations without a unit are seconds, so 2.5 and 1 become 2500 and 1000 in the time limit's
    // directive.
    ASSERT_TRUE(ParseOptions({u"--set", u"A=1", u"--timeout=2.5", u"--kill-after", u"1",
                              u"--wait-for-debugger", u"--separate-stderr", u"--", u".", u"p"},
                             &options, &error))
        << ToUtf8(error);
    EXPECT_TRUE(options.waitForDebugger);
    EXPECT_TRUE(options.separateStderr);
    wedge_request* request = nullptr;
    ASSERT_EQ(wedge_request_create(&request), WEDGE_OK);
    ASSERT_EQ(BuildRequest(options, request).code, WEDGE_OK);
    // RequestOf adds the channels, which UserRequestOf leaves out. In the expected text the first
    // number is the status handle, the second the control handle and the third the error handle,
    // though the error handle is written ahead of the other two.
    const Request made = parent::RequestOf(*request, {12, 16, 20});
    wedge_request_free(request);
    // One comparison of the whole text fixes the order as well: the user's A=1 first, then the
    // run's settings, then the status and control handles.
    EXPECT_EQ(Describe(made.directives),
              "r:A=1;r:WEDGE_TIME_LIMIT=2500,1000;r:WEDGE_SUSPENDED=1;r:WEDGE_ERROR_HANDLE=20;"
              "r:WEDGE_STATUS_HANDLE=12;r:WEDGE_CONTROL_HANDLE=16;");
}

// One refused command line and its reason, complete and word for word.
struct BadCase {
    Arguments arguments;
    const char* error;
};

// gtest picks the printer by type, so this case type needs its own.
void PrintTo(const BadCase& c, std::ostream* os) {
    for (const auto& argument : c.arguments) *os << "[" << ToUtf8(argument) << "]";
}

class BadOptionsTest : public ::testing::TestWithParam<BadCase> {};

// A refusal is a false return with the reason in `error`. The reason is the bare text, without the
// program's name in front or a line end behind.
TEST_P(BadOptionsTest, AreRefusedWithTheirReason) {
    Options options;
    std::u16string error;
    EXPECT_FALSE(ParseOptions(GetParam().arguments, &options, &error));
    EXPECT_EQ(ToUtf8(error), GetParam().error);
}

// Cases sit on the edges of what is accepted. Decimal 2147483648 is one past the largest signed
// 32-bit number, while hex may use all 32 bits and fails only from 0x100000000. A pseudo console
// side of 0 or 32768 is just outside its range, and the x must be lower case. --flags clashes with
// the options that set flags whichever comes first. An unknown option is named without its value:
// --bogus=1 is reported as "--bogus". Control characters are written as \x and two hex digits, so
// a newline reads \x0A.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadOptionsTest,
    ::testing::Values(
        BadCase{{}, "the working directory and the program are missing"},
        BadCase{{u"--"}, "the working directory and the program are missing"},
        BadCase{{u"--", u"C:\\work"}, "the program is missing after the working directory"},
        BadCase{{u"--bogus", u"--", u".", u"p"}, "unknown option \"--bogus\""},
        BadCase{{u"--bogus=1", u".", u"p"}, "unknown option \"--bogus\""},
        BadCase{{u"-x", u".", u"p"}, "unknown option \"-x\""}, BadCase{{u"--set"}, "--set needs a value"},
        BadCase{{u"--set", u"NOEQUALS", u".", u"p"}, "--set needs NAME=VALUE, not \"NOEQUALS\""},
        BadCase{{u"--prepend", u"=x", u".", u"p"}, "--prepend needs NAME=VALUE, not \"=x\""},
        BadCase{{u"--not-found-message"}, "--not-found-message needs a value"},
        BadCase{{u"--flags", u"4x", u".", u"p"},
                "--flags needs a 32-bit number (decimal or 0x hex), not \"4x\""},
        BadCase{{u"--flags", u"2147483648", u".", u"p"},
                "--flags needs a 32-bit number (decimal or 0x hex), not \"2147483648\""},
        BadCase{{u"--flags", u"0x100000000", u".", u"p"},
                "--flags needs a 32-bit number (decimal or 0x hex), not \"0x100000000\""},
        BadCase{{u"--flags", u"", u".", u"p"}, "--flags needs a 32-bit number (decimal or 0x hex), not \"\""},
        BadCase{{u"--flags", u"4", u"--cygwin", u".", u"p"},
                "--flags gives the whole flags value; leave out --cygwin, --hide, --announce, --pause, "
                "--utf8 and --pty"},
        BadCase{{u"--hide", u"--flags=4", u".", u"p"},
                "--flags gives the whole flags value; leave out --cygwin, --hide, --announce, --pause, "
                "--utf8 and --pty"},
        BadCase{{u"--wedge=", u".", u"p"}, "--wedge needs a path"},
        BadCase{{u"--hide=1", u".", u"p"}, "--hide takes no value, not \"1\""},
        BadCase{{u"--report=yes", u".", u"p"}, "--report takes no value, not \"yes\""},
        BadCase{{u"--pause=sometimes", u".", u"p"}, "--pause takes always or on-failure, not \"sometimes\""},
        BadCase{{u"--flags", u"4", u"--utf8", u".", u"p"},
                "--flags gives the whole flags value; leave out --cygwin, --hide, --announce, --pause, "
                "--utf8 and --pty"},
        BadCase{{u"--timeout"}, "--timeout needs a value"},
        BadCase{{u"--timeout", u"5x", u".", u"p"},
                "--timeout needs a duration (a number with s, m, h or d), not \"5x\""},
        BadCase{{u"--kill-after=-1", u".", u"p"},
                "--kill-after needs a duration (a number with s, m, h or d), not \"-1\""},
        BadCase{{u"--kill-after", u"1", u".", u"p"}, "--kill-after needs --timeout"},
        BadCase{{u"--flags", u"4", u"--pty=plain", u".", u"p"},
                "--flags gives the whole flags value; leave out --cygwin, --hide, --announce, --pause, "
                "--utf8 and --pty"},
        BadCase{{u"--pty=vt", u".", u"p"}, "--pty takes no value or \"=plain\", not \"vt\""},
        BadCase{{u"--pty=", u".", u"p"}, "--pty takes no value or \"=plain\", not \"\""},
        BadCase{{u"--pty-size", u"120x40", u".", u"p"}, "--pty-size needs --pty"},
        BadCase{{u"--separate-stderr", u"--pty=plain", u".", u"p"},
                "--separate-stderr cannot be used with --pty: a pseudo console has one output"},
        BadCase{{u"--wait-for-debugger=1", u".", u"p"}, "--wait-for-debugger takes no value, not \"1\""},
        BadCase{{u"--pty", u"--pty-size"}, "--pty-size needs a value"},
        BadCase{{u"--pty", u"--pty-size", u"0x25", u".", u"p"},
                "--pty-size needs COLUMNSxROWS, each 1 to 32767, not \"0x25\""},
        BadCase{{u"--pty", u"--pty-size=32768x1", u".", u"p"},
                "--pty-size needs COLUMNSxROWS, each 1 to 32767, not \"32768x1\""},
        BadCase{{u"--pty", u"--pty-size=120X40", u".", u"p"},
                "--pty-size needs COLUMNSxROWS, each 1 to 32767, not \"120X40\""},
        BadCase{{u"--pty", u"--pty-size=120x", u".", u"p"},
                "--pty-size needs COLUMNSxROWS, each 1 to 32767, not \"120x\""},
        // The reason stays one line whatever the argument holds.
        BadCase{{u"--set", u"two\nlines\r\x7f", u".", u"p"},
                "--set needs NAME=VALUE, not \"two\\x0Alines\\x0D\\x7F\""},
        BadCase{{u"--bogus\n", u".", u"p"}, "unknown option \"--bogus\\x0A\""}));

// One and a half minutes are 90 s, thus 90000 ms; the 2 without a unit is 2000 ms.
TEST(RunControlOptionsTest, TimeLimitsAndReport) {
    Options options;
    std::u16string error;
    ASSERT_TRUE(ParseOptions(
        {u"--timeout", u"1.5m", u"--kill-after=2", u"--preserve-status", u"--report", u".", u"p"}, &options,
        &error))
        << ToUtf8(error);
    EXPECT_EQ(options.timeoutMs, 90000u);
    EXPECT_EQ(options.killAfterMs, 2000u);
    EXPECT_TRUE(options.preserveStatus);
    EXPECT_TRUE(options.report);
    // The same Options object is parsed into again on purpose: parsing must start from the
    // defaults, or the first line's limit and report would still be set.
    ASSERT_TRUE(ParseOptions({u".", u"p"}, &options, &error));
    EXPECT_FALSE(options.timeoutMs);
    EXPECT_FALSE(options.report);
}

// One duration as typed and the milliseconds it stands for.
struct DurationCase {
    const char16_t* text;
    std::optional<uint64_t> milliseconds;  // absent: refused
};

// The unit is optional and means seconds. Fractions of a millisecond round up, so a tiny duration
// does not turn into 0: 0.0001 s is 0.1 ms and becomes 1, and 0.000000001d is 0.0864 ms and
// becomes 1 as well. Too large a value is held at UINT64_MAX instead of wrapping, whether its
// digits alone exceed 64 bits or only the product with 86400000 for days does. Signs, spaces,
// exponents, capital units and a number without digits are refused.
TEST(DurationTest, ReadsGnuTimeoutsDurations) {
    for (const DurationCase& c : {
             DurationCase{u"0", 0u},
             DurationCase{u"1", 1000u},
             DurationCase{u"10s", 10000u},
             DurationCase{u"1.5", 1500u},
             DurationCase{u".5", 500u},
             DurationCase{u"5.", 5000u},
             DurationCase{u"2m", 120000u},
             DurationCase{u"0.5h", 1800000u},
             DurationCase{u"1d", 86400000u},
             DurationCase{u"0.0001", 1u},  // rounded up: still a limit
             DurationCase{u"0.000000001d", 1u},
             DurationCase{u"1.999999999999", 2000u},
             DurationCase{u"99999999999999999999999", UINT64_MAX},
             DurationCase{u"99999999999999999d", UINT64_MAX},
             DurationCase{u"", std::nullopt},
             DurationCase{u"s", std::nullopt},
             DurationCase{u".", std::nullopt},
             DurationCase{u"-1", std::nullopt},
             DurationCase{u"+1", std::nullopt},
             DurationCase{u"1..5", std::nullopt},
             DurationCase{u"1 s", std::nullopt},
             DurationCase{u"1ms", std::nullopt},
             DurationCase{u"1S", std::nullopt},
             DurationCase{u"1e3", std::nullopt},
             DurationCase{u"inf", std::nullopt},
         }) {
        uint64_t milliseconds = 0;
        const bool read = ParseDuration(c.text, &milliseconds);
        EXPECT_EQ(read, c.milliseconds.has_value()) << ToUtf8(c.text);
        // Both must hold before the value is compared: a refused text has no result, and reading
        // an absent optional is undefined. A mismatch between the two has already been reported
        // above.
        if (read && c.milliseconds) {
            EXPECT_EQ(milliseconds, *c.milliseconds) << ToUtf8(c.text);
        }
    }
}

// Help wins over what surrounds it: the unknown option after -h is not reached, and the --set
// before it is dropped, so the result holds no directives.
TEST(HelpTest, EndsTheReading) {
    for (const Arguments& arguments :
         {Arguments{u"--help"}, Arguments{u"--set", u"A=1", u"-h", u"--bogus"}, Arguments{u"/?"}}) {
        Options options;
        std::u16string error;
        ASSERT_TRUE(ParseOptions(arguments, &options, &error)) << ToUtf8(error);
        EXPECT_TRUE(options.help);
        EXPECT_TRUE(options.directives.empty());
    }
    // The order matters: an unknown option that comes before --help is met first and refuses the
    // line.
    Options options;
    std::u16string error;
    EXPECT_FALSE(ParseOptions(Arguments{u"--bogus", u"--help"}, &options, &error));
}

// As with help, --bogus behind it goes unread.
TEST(HelpTest, VersionEndsTheReadingToo) {
    Options options;
    std::u16string error;
    ASSERT_TRUE(ParseOptions(Arguments{u"--hide", u"--version", u"--bogus"}, &options, &error));
    EXPECT_TRUE(options.version);
    // The --hide in front was read, yet it leaves no trace in the result.
    EXPECT_FALSE(options.hide);
}

// Looks for each entry as plain text in the usage. The list is kept by hand, so a new option is
// covered only once it is added here. Besides the options it asks for wedge-run's own exit
// statuses, such as the 124 of a run-out time limit, and for the heading of the examples.
TEST(HelpTest, NamesEveryOption) {
    const std::string usage = ToUtf8(UsageText());
    for (const char* option : {"--set",
                               "--prepend",
                               "--append",
                               "--not-found-message",
                               "--add-appletviewer-classpath",
                               "--add-emulator-classpath",
                               "--cygwin",
                               "--hide",
                               "--announce",
                               "--flags",
                               "--wedge",
                               "--pause=on-failure",
                               "--utf8",
                               "--timeout",
                               "--kill-after",
                               "--preserve-status",
                               "--report",
                               "124",
                               "125",
                               "126",
                               "127",
                               "--pty",
                               "--pty=plain",
                               "--pty-size",
                               "Examples:"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace wedge::run
