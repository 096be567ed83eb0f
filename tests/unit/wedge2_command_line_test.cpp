// wedge2's reading of its command line, checked on lines of the wedge's
// shape and against the wedge's own builder, and the texts wedge2 writes.
#include "protocol/wedge2_command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/sim/sim.h"
#include "protocol/console_title.h"
#include "wedge/launch/launch.h"
#include "wedge/launch/wedge2_command.h"
#include "wedge2/program.h"

namespace wedge::wedge2 {
namespace {

using wedge::ToUtf8;

// Begins with a blank because it is appended straight to a command. The 812 has to agree with the
// process id in kPath: the parser takes the title off when both numbers match, and leaves one with
// another number in the command, as the case ending in (813) shows.
const std::u16string kTitle = u" \"Tolvek: Console - closing this window will kill your program. (812)\"";

struct LineCase {
    std::u16string line;
    int32_t flags;
    int32_t classpathAdditions;
    std::u16string message;
    std::u16string command;
    // True when the title was recognised and cut from the command, not merely when the text is
    // there: with flags 16 the same ending stays in the command and this is false.
    bool hadTitle;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LineCase. Without it a failed case would be shown as raw bytes instead of its line.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << ToUtf8(c.line);
}

class ParseLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLineTest, ReadsTheFields) {
    const LineCase& c = GetParam();
    Wedge2CommandLine parsed;
    std::u16string error;
    ASSERT_TRUE(ParseWedge2CommandLine(c.line, &parsed, &error)) << ToUtf8(error);
    EXPECT_EQ(ToUtf8(parsed.wedge2Path), "C:\\app\\bin\\wedge2.exe");
    EXPECT_EQ(parsed.wedgeProcessId, 812);
    EXPECT_EQ(parsed.flags, c.flags);
    EXPECT_EQ(parsed.classpathAdditions, c.classpathAdditions);
    EXPECT_EQ(ToUtf8(parsed.notFoundMessage), ToUtf8(c.message));
    EXPECT_EQ(ToUtf8(parsed.command), ToUtf8(c.command));
    EXPECT_EQ(parsed.hadTitle, c.hadTitle);
}

const std::u16string kPath = u"\"C:\\app\\bin\\wedge2.exe\" 812 ";

// In the first case the numbers read 4 and 2, each \" in the message turns into a plain quote, one
// blank is skipped, and the command runs up to the blank that opens the title. The command
// therefore ends at input.txt with no blank left behind.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLineTest,
    ::testing::Values(
        LineCase{kPath + u"4 2 \"Cannot find \\\"C:\\tools\\runner.exe\\\"\" C:\\work runner.exe input.txt" +
                     kTitle,
                 4, 2, u"Cannot find \"C:\\tools\\runner.exe\"", u"C:\\work runner.exe input.txt", true},
        // Cygwin mode: no title, and a command that ends like one keeps it.
        LineCase{kPath + u"16 0 \"\" C:\\work hello.exe", 16, 0, u"", u"C:\\work hello.exe", false},
        LineCase{kPath + u"16 0 \"\" C:\\work hello.exe" + kTitle, 16, 0, u"", u"C:\\work hello.exe" + kTitle,
                 false},
        // Every mode but cygwin has the title, -1 and hidden modes included.
        LineCase{kPath + u"-1 3 \"\" C:\\w x.exe" + kTitle, -1, 3, u"", u"C:\\w x.exe", true},
        LineCase{kPath + u"68 1 \"\" C:\\w x.exe" + kTitle, 68, 1, u"", u"C:\\w x.exe", true},
        // An empty command: the message's space, then the title's.
        LineCase{kPath + u"4 0 \"\" " + kTitle, 4, 0, u"", u"", true},
        LineCase{kPath + u"16 0 \"\" ", 16, 0, u"", u"", false},
        LineCase{kPath + u"16 0 \"\"", 16, 0, u"", u"", false},
        // A title with another pid belongs to the program.
        LineCase{kPath + u"4 0 \"\" C:\\w x.exe \"Tolvek: Console - closing this window will kill your "
                         u"program. (813)\"",
                 4, 0, u"",
                 u"C:\\w x.exe \"Tolvek: Console - closing this window will kill your program. (813)\"",
                 false},
        // Started by hand: no title at all.
        LineCase{kPath + u"4 0 \"\" C:\\w x.exe", 4, 0, u"", u"C:\\w x.exe", false},
        // A trailing backslash, doubled by the wedge, and left single.
        LineCase{kPath + u"4 0 \"Cannot find C:\\tools\\\\\" C:\\w x.exe" + kTitle, 4, 0,
                 u"Cannot find C:\\tools\\", u"C:\\w x.exe", true},
        LineCase{kPath + u"4 0 \"Cannot find C:\\tools\\\" C:\\w x.exe" + kTitle, 4, 0,
                 u"Cannot find C:\\tools\\", u"C:\\w x.exe", true},
        LineCase{kPath + u"16 0 \"C:\\tools\\\" \"C:\\my dir\" x.exe \"a b\"", 16, 0, u"C:\\tools\\",
                 u"\"C:\\my dir\" x.exe \"a b\"", false},
        // The command is raw: quotes, backslashes and blanks stay as they are.
        LineCase{kPath + u"4 0 \"\" \"C:\\my dir\"  x.exe  \"a \\\"b\\\"\" \\\\ \u00e9\u0416\t" + kTitle, 4,
                 0, u"", u"\"C:\\my dir\"  x.exe  \"a \\\"b\\\"\" \\\\ \u00e9\u0416\t", true},
        // Blanks between the fields are allowed to repeat.
        LineCase{u"\"C:\\app\\bin\\wedge2.exe\"  812\t4  0   \"m\" C:\\w x.exe", 4, 0, u"m", u"C:\\w x.exe",
                 false},
        // The line ends at a NUL.
        LineCase{kPath + u"4 0 \"\" C:\\w x.exe" + kTitle + std::u16string(1, u'\0') + u"junk", 4, 0, u"",
                 u"C:\\w x.exe", true}));

// A plain TEST may share the name, as the parameterised suite is registered as
// Lines/ParseLineTest. The fields are spaced by two blanks, a tab and three blanks, so the title
// has to be matched against the parsed number 812 and not against a fixed spelling of the line's
// start.
TEST(ParseLineTest, BlanksBetweenFieldsStillFindTheTitle) {
    Wedge2CommandLine parsed;
    std::u16string error;
    ASSERT_TRUE(ParseWedge2CommandLine(
        u"\"C:\\app\\bin\\wedge2.exe\"  812\t4  0   \"m\" C:\\w x.exe" + kTitle, &parsed, &error));
    EXPECT_TRUE(parsed.hadTitle);
    EXPECT_EQ(ToUtf8(parsed.command), "C:\\w x.exe");
}

// Reads wedge2 as the path, 7 as the process id, 16 and 0 as the numbers and an empty message; the
// rest is the command. With 16 no title is looked for, so the line needs none.
TEST(ParseLineTest, AnUnquotedPathIsReadToTheFirstBlank) {
    Wedge2CommandLine parsed;
    std::u16string error;
    ASSERT_TRUE(ParseWedge2CommandLine(u"wedge2 7 16 0 \"\" . x.exe", &parsed, &error)) << ToUtf8(error);
    EXPECT_EQ(ToUtf8(parsed.wedge2Path), "wedge2");
    EXPECT_EQ(parsed.wedgeProcessId, 7);
    EXPECT_EQ(ToUtf8(parsed.command), ". x.exe");
}

struct BadLine {
    std::u16string line;
    const char* error;
};

void PrintTo(const BadLine& c, std::ostream* os) {
    *os << ToUtf8(c.line);
}

class BadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLineTest, IsRefusedWithItsReason) {
    Wedge2CommandLine parsed;
    // A mark set beforehand shows that a refused line leaves the caller's result as it was, even
    // when earlier fields had already been read.
    parsed.command = u"untouched";
    std::u16string error;
    EXPECT_FALSE(ParseWedge2CommandLine(GetParam().line, &parsed, &error));
    EXPECT_EQ(ToUtf8(error), GetParam().error);
    EXPECT_EQ(ToUtf8(parsed.command), "untouched");
}

// Fields are read from left to right, so the reason names the first one that fails. 2147483648 is
// one above the largest int32_t, and the twenty-digit number does not even fit 64 bits, so it
// checks that the digits do not wrap round to a small value. A plus sign, a lone minus and a
// trailing letter make a value no decimal number, while -1 as classpath additions is a number
// outside 0 to 3 and gets the other reason.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    ::testing::Values(
        BadLine{u"", "the line is empty"}, BadLine{u"   ", "the line is empty"},
        BadLine{u"\"C:\\wedge2.exe", "the wedge2 path has no closing quote"},
        BadLine{u"\"C:\\wedge2.exe\"", "the wedge's process id is missing"},
        BadLine{u"\"C:\\wedge2.exe\"812 4 0 \"\"", "no blank in front of the wedge's process id"},
        BadLine{u"\"C:\\wedge2.exe\" x 4 0 \"\"", "the wedge's process id is not a decimal number"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4", "the classpath-additions number is missing"},
        BadLine{u"\"C:\\wedge2.exe\" 812 +4 0 \"\"", "the flags value is not a decimal number"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4x 0 \"\"", "the flags value is not a decimal number"},
        BadLine{u"\"C:\\wedge2.exe\" 812 - 0 \"\"", "the flags value is not a decimal number"},
        BadLine{u"\"C:\\wedge2.exe\" 812 2147483648 0 \"\"", "the flags value is out of range"},
        BadLine{u"\"C:\\wedge2.exe\" 812 99999999999999999999 0 \"\"", "the flags value is out of range"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 4 \"\" C:\\ x.exe",
                "the classpath-additions number is not 0, 1, 2 or 3"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 -1 \"\" C:\\ x.exe",
                "the classpath-additions number is not 0, 1, 2 or 3"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 0", "the not-found message is missing"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 0 ", "the not-found message is missing"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 0 msg C:\\ x.exe", "the not-found message is not in quotes"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 0 \"msg C:\\ x.exe", "the not-found message has no closing quote"},
        BadLine{u"\"C:\\wedge2.exe\" 812 4 0 \"msg\"x C:\\ x.exe",
                "the not-found message has no closing quote"}));

// Both ends of int32_t are inside the accepted range. A negative process id is a legal field,
// because the builder writes the id as a signed number and 0x80000000 comes out as -2147483648.
TEST(ParseLineTest, TakesTheExtremeNumbers) {
    Wedge2CommandLine parsed;
    std::u16string error;
    ASSERT_TRUE(ParseWedge2CommandLine(u"\"w\" -2147483648 2147483647 0 \"\"", &parsed, &error))
        << ToUtf8(error);
    EXPECT_EQ(parsed.wedgeProcessId, INT32_MIN);
    EXPECT_EQ(parsed.flags, INT32_MAX);
}

// --- The not-found message field -----------------------------------------------------

struct MessageCase {
    std::u16string field;  // from the opening quote on
    bool ok;
    std::u16string message;
    // Counted in UTF-16 units from the opening quote through the closing one: "plain text" has 10
    // units and two quotes, so 12, and the blank behind it is left to the caller.
    size_t consumed;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << ToUtf8(c.field);
}

class ReadQuotedMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReadQuotedMessageTest, Reads) {
    const MessageCase& c = GetParam();
    std::u16string message;
    size_t consumed = 0;
    ASSERT_EQ(ReadQuotedMessage(c.field, &message, &consumed), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(ToUtf8(message), ToUtf8(c.message));
    EXPECT_EQ(consumed, c.consumed);
}

// Two cases show how the closing quote is chosen. "say \"hi\" now" has a \" with a blank behind
// it, yet the field runs on, because an ordinary closing quote followed by a blank comes later. In
// "a\" b"x the later quote has x behind it and cannot close, so the field ends at the earlier \"
// with its backslash kept, 4 units in.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadQuotedMessageTest,
    ::testing::Values(MessageCase{u"\"\"", true, u"", 2},
                      MessageCase{u"\"plain text\" rest", true, u"plain text", 12},
                      MessageCase{u"\"say \\\"hi\\\" now\" C:\\ x", true, u"say \"hi\" now", 16},
                      MessageCase{u"\"C:\\tools\\bin\"", true, u"C:\\tools\\bin", 14},
                      MessageCase{u"\"two \\\\ slashes\"", true, u"two \\\\ slashes", 16},
                      // Two before the closing quote are one; three before a quote, one and a quote.
                      MessageCase{u"\"ends with \\\\\" x", true, u"ends with \\", 14},
                      MessageCase{u"\"a\\\\\\\"b\"", true, u"a\\\"b", 8},
                      // Left single, the trailing backslash is kept and the field still ends.
                      MessageCase{u"\"ends with \\\" C:\\w x.exe", true, u"ends with \\", 13},
                      MessageCase{u"\"ends with \\\"", true, u"ends with \\", 13},
                      MessageCase{u"\"x\\\\\\\" \"C:\\my dir\" p", true, u"x\\\\\\", 6},
                      // A closing quote behind text ends nothing; a \" behind a blank does.
                      MessageCase{u"\"a\\\" b\"x", true, u"a\\", 4}, MessageCase{u"\"open", false, u"", 0},
                      MessageCase{u"\"open\\", false, u"", 0}, MessageCase{u"\"a\"b", false, u"", 0},
                      MessageCase{u"noquote", false, u"", 0}, MessageCase{u"", false, u"", 0},
                      MessageCase{u"\"\t\u00e9\u0416\U0001F600\"", true, u"\t\u00e9\u0416\U0001F600", 7}));

// Random messages and commands through the wedge's own quoting and builder,
// with the title as the launch appends it, come back exactly. Left out: a
// backslash right before a quote and two or more at the end of a message,
// which the wedge's quoting makes indistinguishable from other texts.
TEST(WedgeBuiltLineTest, ComesBackExactly) {
    // Blank, tab, backslash and quote are what the reader splits on or unescapes. The two
    // surrogate halves are drawn singly, so unpaired ones can occur as well, and U+3000 checks
    // that a wide blank does not count as a separator. A NUL is left out because the line would
    // end there and the command is passed as a C string.
    const char16_t alphabet[] = {u'a',
                                 u'Z',
                                 u'0',
                                 u' ',
                                 u'\t',
                                 u'\\',
                                 u'"',
                                 u'\'',
                                 u'%',
                                 u'e',
                                 u'n',
                                 u'-',
                                 u'\u00e9',
                                 u'\u0416',
                                 char16_t{0xD83D},
                                 char16_t{0xDE00},
                                 u'\u3000',
                                 u'\uFFFF'};
    // The seed is fixed and the output of std::mt19937 is laid down by the C++ standard, so a
    // failing round comes up again in the next run.
    std::mt19937 random(20240611);
    auto text = [&](size_t longest) {
        std::u16string value;
        const size_t length = random() % (longest + 1);
        for (size_t i = 0; i < length; ++i) value.push_back(alphabet[random() % std::size(alphabet)]);
        return value;
    };
    // Mixes modes with and without a title, plus -1 with its bits all set. Which of them get the
    // title is asked of AppendTitleFor below rather than repeated here.
    const int32_t flagsValues[] = {4, 16, 0, -1, 0xC4, 0x10010, 8};
    for (int round = 0; round < 3000; ++round) {
        // The builder takes the process id from the simulated world, so it is set before the line
        // is built. Round 5 uses 105, and the title below must carry the same number or it would
        // be left in the command.
        wedge::sim::ResetWorld().processId = 100 + round;
        std::u16string message = text(12);
        // For example a\"b and a"b are both quoted as "a\"b", and one or two backslashes alone
        // both become "\\", so the reader cannot tell which was meant.
        if (message.find(u"\\\"") != std::u16string::npos ||
            (message.size() >= 2 && message.ends_with(u"\\\\")))
            continue;
        const std::u16string command = text(24);
        const int32_t flags = flagsValues[random() % std::size(flagsValues)];
        const bool applet = random() % 2 == 0;
        const bool emulator = random() % 2 == 0;
        const std::u16string quoted = wedge::QuoteArgument(&message);
        std::u16string line = wedge::BuildWedge2CommandLine(u"C:\\app\\bin\\wedge2.exe", flags, applet,
                                                            emulator, quoted, command.c_str());
        // Decides both the line's ending and the expected hadTitle, so parser and wedge must agree
        // on which modes have a title.
        const bool titled = wedge::AppendTitleFor(flags);
        if (titled)
            line += u" \"" + std::u16string(kConsoleTitle) + u" (" + wedge::DecimalText(100 + round) + u")\"";

        Wedge2CommandLine parsed;
        std::u16string error;
        ASSERT_TRUE(ParseWedge2CommandLine(line, &parsed, &error)) << ToUtf8(line) << ": " << ToUtf8(error);
        EXPECT_EQ(parsed.wedgeProcessId, 100 + round);
        EXPECT_EQ(parsed.flags, flags);
        EXPECT_EQ(parsed.classpathAdditions, (applet ? 1 : 0) + (emulator ? 2 : 0));
        EXPECT_EQ(ToUtf8(parsed.notFoundMessage), ToUtf8(message)) << ToUtf8(line);
        EXPECT_EQ(ToUtf8(parsed.command), ToUtf8(command)) << ToUtf8(line);
        EXPECT_EQ(parsed.hadTitle, titled);
    }
}

// --- Running the command -------------------------------------------------------------

struct SplitCase {
    std::u16string command;
    bool ok;
    std::u16string directory;
    std::u16string program;
    // What follows the program token, unparsed and with its leading blanks, so that the program
    // gets the spelling and quoting it was given.
    std::u16string arguments;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << ToUtf8(c.command);
}

class SplitProgramCommandTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitProgramCommandTest, Splits) {
    const SplitCase& c = GetParam();
    ProgramCommand split;
    ASSERT_EQ(SplitProgramCommand(c.command, &split), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(ToUtf8(split.directory), ToUtf8(c.directory));
    EXPECT_EQ(ToUtf8(split.program), ToUtf8(c.program));
    EXPECT_EQ(ToUtf8(split.arguments), ToUtf8(c.arguments));
}

// A quoted token ends at its closing quote even without a blank behind it; an unquoted one runs to
// the next blank. So "C:\w"x.exe"a b" gives C:\w, then x.exe"a, and leaves the blank and b".
// Inside a quoted token two quotes stand for one. An empty quoted directory is accepted, while a
// missing program token or an unclosed quote fails.
INSTANTIATE_TEST_SUITE_P(
    Commands, SplitProgramCommandTest,
    ::testing::Values(SplitCase{u"C:\\work runner.exe input.txt", true, u"C:\\work", u"runner.exe",
                                u" input.txt"},
                      SplitCase{u"C:\\work runner", true, u"C:\\work", u"runner", u""},
                      SplitCase{u"\"C:\\my dir\" \"my prog\"  \"a b\" \\\"c\\\" ", true, u"C:\\my dir",
                                u"my prog", u"  \"a b\" \\\"c\\\" "},
                      SplitCase{u"\t.\tx.exe\ta", true, u".", u"x.exe", u"\ta"},
                      // Text right behind a closing quote begins the next token.
                      SplitCase{u"\"C:\\w\"x.exe\"a b\"", true, u"C:\\w", u"x.exe\"a", u" b\""},
                      SplitCase{u"\"C:\\w\" \"x.exe\"arg", true, u"C:\\w", u"x.exe", u"arg"},
                      SplitCase{u"\"\" x.exe", true, u"", u"x.exe", u""},
                      SplitCase{u"\"say \"\"hi\"\"\" x.exe", true, u"say \"hi\"", u"x.exe", u""},
                      SplitCase{u"C:\\work", false, u"", u"", u""}, SplitCase{u"  ", false, u"", u"", u""},
                      SplitCase{u"", false, u"", u"", u""},
                      SplitCase{u"\"C:\\unclosed x.exe", false, u"", u"", u""}));

// Tokens of any length: wedge2 has no buffer of the wedge's size.
TEST(SplitProgramCommandTest, TakesLongTokens) {
    const std::u16string directory(5000, u'd');
    const std::u16string program(3000, u'p');
    ProgramCommand split;
    ASSERT_TRUE(SplitProgramCommand(directory + u" " + program + u" a", &split));
    EXPECT_EQ(split.directory.size(), 5000u);
    EXPECT_EQ(split.program.size(), 3000u);
    EXPECT_EQ(ToUtf8(split.arguments), " a");
}

TEST(BuildProgramCommandLineTest, QuotesThePathAndKeepsTheArgumentsRaw) {
    EXPECT_EQ(ToUtf8(BuildProgramCommandLine(u"C:\\my dir\\x.exe", u"")), "\"C:\\my dir\\x.exe\"");
    EXPECT_EQ(ToUtf8(BuildProgramCommandLine(u"C:\\x.exe", u"  \"a b\"\t")), "\"C:\\x.exe\"  \"a b\"\t");
    // Arguments can arrive without a blank in front, as from "x.exe"arg, and then one is put in so
    // that they do not stick to the quoted path.
    EXPECT_EQ(ToUtf8(BuildProgramCommandLine(u"C:\\x.exe", u"arg")), "\"C:\\x.exe\" arg");
}

// --- Texts ---------------------------------------------------------------------------

TEST(ClosingLineTest, GivesStatusAndTime) {
    // The second argument is milliseconds, written as whole seconds and three padded digits: 1234
    // gives 1.234 and 50 gives 0.050.
    EXPECT_EQ(ToUtf8(ClosingLine(0, 0)),
              "\r\n ----Tolvek: the program ended with exit status 0 after 0.000 s.\r\n");
    EXPECT_EQ(ToUtf8(ClosingLine(3, 1234)),
              "\r\n ----Tolvek: the program ended with exit status 3 after 1.234 s.\r\n");
    EXPECT_EQ(ToUtf8(ClosingLine(65535, 3600007)),
              "\r\n ----Tolvek: the program ended with exit status 65535 after 3600.007 s.\r\n");
    EXPECT_EQ(ToUtf8(ClosingLine(0xC0000005u, 50)),
              "\r\n ----Tolvek: the program ended with exit status 3221225477 (0xC0000005 "
              "STATUS_ACCESS_VIOLATION) after "
              "0.050 s.\r\n");
    // A large status without a known name gets the hexadecimal form alone. The longest time,
    // 18446744073709551615, splits into 18446744073709551 and 615; a double could not hold these
    // digits exactly.
    EXPECT_EQ(ToUtf8(ClosingLine(0xFFFFFFFFu, UINT64_MAX)),
              "\r\n ----Tolvek: the program ended with exit status 4294967295 (0xFFFFFFFF) after "
              "18446744073709551.615 s.\r\n");
}

TEST(StartFailureTextTest, NamesProgramDirectoryAndReason) {
    // The full stop and line break at the end of the system's text are removed, because the error
    // number and a full stop of wedge2's own follow.
    EXPECT_EQ(ToUtf8(StartFailureText(u"runner.exe", u"C:\\work", 2, u"File not found.\r\n")),
              "wedge2: could not start \"runner.exe\" in \"C:\\work\": File not found (error 2).\r\n");
    // An empty directory drops the part with "in", and an empty reason is replaced by "system
    // error".
    EXPECT_EQ(ToUtf8(StartFailureText(u"x.exe", u"", 267, u"")),
              "wedge2: could not start \"x.exe\": system error (error 267).\r\n");
}

}  // namespace
}  // namespace wedge::wedge2
