// wedge2's path from the wedge's own, the quoting of the not-found message
// and wedge2's command line.
#include "wedge/launch/wedge2_command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "fixtures/windows_arguments.h"
#include "protocol/wedge2_command_line.h"

namespace wedge {
namespace {

// --- Path derivation ------------------------------------------------------------

struct PathCase {
    std::u16string modulePath;
    // Chooses the suffix, c when true and 2 when false, except that in this mode a name ending in
    // the nine units plomtarix is replaced instead.
    bool cygwin;
    std::u16string wedge2Path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << ToUtf8(c.modulePath) << (c.cygwin ? " (cygwin)" : "");
}

class BuildWedge2PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(BuildWedge2PathTest, Derives) {
    // A copy, because the path is rewritten in place and the parameter is constant.
    std::u16string path = GetParam().modulePath;
    BuildWedge2Path(&path, path.rfind(u'.'), GetParam().cygwin);
    EXPECT_EQ(ToUtf8(path), ToUtf8(GetParam().wedge2Path));
}

// For plomtarix.exe in cygwin mode the nine units before the dot are compared without regard to
// ASCII case and replaced by grevodak, with no suffix. Otherwise one suffix unit and .exe follow
// the stem, so wedge.exe becomes wedge2.exe or wedgec.exe. The replacement is in lower case
// whatever the old name looked like.
INSTANTIATE_TEST_SUITE_P(
    Paths, BuildWedge2PathTest,
    ::testing::Values(PathCase{u"C:\\app\\bin\\wedge.exe", false, u"C:\\app\\bin\\wedge2.exe"},
                      PathCase{u"C:\\app\\bin\\wedge.exe", true, u"C:\\app\\bin\\wedgec.exe"},
                      PathCase{u"C:\\app\\bin\\plomtarix.exe", true, u"C:\\app\\bin\\grevodak.exe"},
                      PathCase{u"C:\\app\\bin\\PLOMTARIX.EXE", true, u"C:\\app\\bin\\grevodak.exe"},
                      PathCase{u"C:\\app\\bin\\Plomtarix.exe", true, u"C:\\app\\bin\\grevodak.exe"},
                      PathCase{u"C:\\app\\bin\\pLoMtArIx.exe", true, u"C:\\app\\bin\\grevodak.exe"},
                      // What stands before the nine units is not examined.
                      PathCase{u"C:\\app\\bin\\myPlomtarix.exe", true, u"C:\\app\\bin\\mygrevodak.exe"},
                      PathCase{u"C:\\app\\bin\\x-plomtarix.exe", true, u"C:\\app\\bin\\x-grevodak.exe"},
                      // Only A-Z fold: a dotted capital I is no i.
                      PathCase{u"C:\\app\\bin\\PLOMTAR\u0130X.exe", true,
                               u"C:\\app\\bin\\PLOMTAR\u0130Xc.exe"},
                      PathCase{u"C:\\app\\bin\\plomtarix.exe", false, u"C:\\app\\bin\\plomtarix2.exe"},
                      PathCase{u"C:\\app\\bin\\plomtari.exe", true, u"C:\\app\\bin\\plomtaric.exe"},
                      // Exactly nine units before the '.', then eight, then none.
                      PathCase{u"plomtarix.exe", true, u"grevodak.exe"},
                      PathCase{u"lomtarix.exe", true, u"lomtarixc.exe"}, PathCase{u"x.exe", true, u"xc.exe"},
                      PathCase{u".exe", true, u"c.exe"}, PathCase{u".exe", false, u"2.exe"},
                      // The last '.' of the whole path, whatever follows it.
                      PathCase{u"C:\\app\\wedge.exe.bak", false, u"C:\\app\\wedge.exe2.exe"},
                      PathCase{u"C:\\app\\wedge.a-very-long-extension", false, u"C:\\app\\wedge2.exe"},
                      PathCase{u"C:\\app\\wedge.", true, u"C:\\app\\wedgec.exe"},
                      PathCase{u"C:\\tools.d\\wedge", false, u"C:\\tools2.exe"},
                      PathCase{u"C:\\tools.d\\wedge", true, u"C:\\toolsc.exe"},
                      PathCase{u"C:\\plomtarix.d\\wedge", true, u"C:\\grevodak.exe"},
                      PathCase{u"C:\\\u0416\u00e9\\wedge.exe", false, u"C:\\\u0416\u00e9\\wedge2.exe"}));

// The driver holds the module path whole and grown to fit, so the derived
// path, one unit longer, is never cut: also at 259 units and beyond 260.
TEST(Wedge2PathFromDriverTest, LongModulePathsDeriveWhole) {
    // 259 units is the longest path that fits a MAX_PATH buffer with its NUL; the derived path
    // then has 260 units and would no longer fit.
    for (size_t length : {259u, 260u, 300u, 1000u}) {
        sim::World& world = sim::ResetWorld();
        world.modulePath = u"C:\\" + std::u16string(length - 7, u'a') + u".exe";
        ASSERT_EQ(world.modulePath.size(), length);
        // Goes through the whole program instead of calling BuildWedge2Path, so that the driver's
        // own handling of the module path is covered. The \e4 comes out as flags value 4.
        testing::RunWedgeProgram(u"wedge.exe \\e4 C:\\work x.exe");
        ASSERT_EQ(world.created.size(), 1u) << length;
        const std::u16string wedge2 = u"C:\\" + std::u16string(length - 7, u'a') + u"2.exe";
        // Ends with the quote that opens the title, so the check covers the fields and the start
        // of the title but not its wording. 812 is the process id of a freshly reset world.
        const std::u16string expected = u"\"" + wedge2 + u"\" 812 4 0 \"\" C:\\work x.exe \"";
        EXPECT_EQ(ToUtf8(world.created[0].commandLine.substr(0, expected.size())), ToUtf8(expected))
            << length;
    }
}

// --- Quoting --------------------------------------------------------------------

struct QuoteCase {
    std::u16string input;
    std::u16string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << ToUtf8(c.input);
}

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, Quotes) {
    EXPECT_EQ(ToUtf8(QuoteArgument(&GetParam().input)), ToUtf8(GetParam().quoted));
}

// A backslash takes the next unit with it unchanged, a quote on its own gets a backslash, and a
// backslash left alone at the end is doubled. Three backslashes are therefore one pair and one
// lone one, and come out as four between the quotes.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteArgumentTest,
    ::testing::Values(QuoteCase{u"", u"\"\""}, QuoteCase{u"plain text", u"\"plain text\""},
                      QuoteCase{u"say \"hi\"", u"\"say \\\"hi\\\"\""},
                      QuoteCase{u"C:\\tools\\bin", u"\"C:\\tools\\bin\""},
                      // A backslash and its follower pass as a pair, a quote included.
                      QuoteCase{u"a\\\"b", u"\"a\\\"b\""},
                      QuoteCase{u"two \\\\ slashes", u"\"two \\\\ slashes\""},
                      QuoteCase{u"a\\\"", u"\"a\\\"\""}, QuoteCase{u"\\\\", u"\"\\\\\""},
                      // A lone last backslash is doubled so that it cannot take the closing quote.
                      QuoteCase{u"ends with \\", u"\"ends with \\\\\""}, QuoteCase{u"\\", u"\"\\\\\""},
                      QuoteCase{u"\\\\\\", u"\"\\\\\\\\\""}, QuoteCase{u"\"", u"\"\\\"\""},
                      QuoteCase{u"\t\u00e9\u0416\U0001F600", u"\"\t\u00e9\u0416\U0001F600\""},
                      QuoteCase{u"Cannot find \"C:\\tools\\runner.exe\"",
                                u"\"Cannot find \\\"C:\\tools\\runner.exe\\\"\""}));

// The field still has to be written as two quotes, because the parser refuses a line whose message
// is missing.
TEST(QuoteArgumentTest, AbsentCountsAsEmpty) {
    EXPECT_EQ(ToUtf8(QuoteArgument(nullptr)), "\"\"");
}

// Every text of up to six units over the units that matter travels as one
// argument: the closing quote always closes, and what follows stays apart.
TEST(QuoteArgumentTest, StaysOneArgumentUnderTheWindowsRules) {
    const char16_t alphabet[] = {u'a', u' ', u'\\', u'"'};
    std::vector<std::u16string> inputs = {u""};
    // The list grows while it is walked, so the loop goes by index and rereads the size; push_back
    // could invalidate iterators. Texts of six units are not extended, which ends the loop after 1
    // + 4 + 16 + 64 + 256 + 1024 + 4096 = 5461 texts.
    for (size_t start = 0; start < inputs.size(); ++start) {
        if (inputs[start].size() == 6) continue;
        for (char16_t unit : alphabet) inputs.push_back(inputs[start] + unit);
    }
    for (const std::u16string& input : inputs) {
        const std::u16string quoted = QuoteArgument(&input);
        // The worst case is a text made of quotes: six of them grow to twelve units, and the two
        // outer quotes make 14.
        EXPECT_LE(quoted.size(), 2 * input.size() + 2);
        // The extra word shows where the argument ends: were the closing quote taken as an escaped
        // one, next would be drawn into the first argument.
        const std::vector<std::u16string> arguments = testing::SplitWindowsArguments(quoted + u" next");
        ASSERT_EQ(arguments.size(), 2u) << ToUtf8(quoted);
        EXPECT_EQ(ToUtf8(arguments[1]), "next") << ToUtf8(quoted);
        // Without backslashes the text comes back as it was.
        if (input.find(u'\\') == std::u16string::npos) {
            // Texts with a backslash are left out, since a\"b passes through the quoting unchanged
            // and is then read as a"b.
            EXPECT_EQ(ToUtf8(arguments[0]), ToUtf8(input));
        }
    }
}

// --- Command line ---------------------------------------------------------------

struct LineCase {
    int32_t flags;
    bool appletviewer;
    bool emulator;
    // Quoted beforehand, because the builder copies it into the line as it is.
    std::u16string quoted;
    std::u16string command;
    std::u16string line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << ToUtf8(c.line);
}

class BuildWedge2CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(BuildWedge2CommandLineTest, Formats) {
    // Sets the process id back to 812, which the expected lines contain.
    sim::ResetWorld();
    const LineCase& c = GetParam();
    EXPECT_EQ(ToUtf8(BuildWedge2CommandLine(u"C:\\app\\bin\\wedge2.exe", c.flags, c.appletviewer, c.emulator,
                                            c.quoted, c.command.c_str())),
              ToUtf8(c.line));
}

// The number before the message is 1 for the appletviewer plus 2 for the emulator. The case with
// %s and %d shows that the command is copied and not treated as a format string.
INSTANTIATE_TEST_SUITE_P(
    Fields, BuildWedge2CommandLineTest,
    ::testing::Values(
        // The worked example of the DOS shell connection.
        LineCase{
            4, false, true, u"\"Cannot find \\\"C:\\tools\\runner.exe\\\"\"",
            u"C:\\work runner.exe input.txt",
            u"\"C:\\app\\bin\\wedge2.exe\" 812 4 2 \"Cannot find \\\"C:\\tools\\runner.exe\\\"\" C:\\work "
            u"runner.exe input.txt"},
        LineCase{4, false, false, u"\"\"", u"x", u"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" x"},
        LineCase{4, true, false, u"\"\"", u"x", u"\"C:\\app\\bin\\wedge2.exe\" 812 4 1 \"\" x"},
        LineCase{4, true, true, u"\"\"", u"x", u"\"C:\\app\\bin\\wedge2.exe\" 812 4 3 \"\" x"},
        // An empty command leaves the line ending in a space.
        LineCase{4, false, false, u"\"\"", u"", u"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" "},
        LineCase{-1, false, false, u"\"\"", u"x", u"\"C:\\app\\bin\\wedge2.exe\" 812 -1 0 \"\" x"},
        LineCase{132, false, false, u"\"\"", u"x \"%s\" %d",
                 u"\"C:\\app\\bin\\wedge2.exe\" 812 132 0 \"\" x \"%s\" %d"},
        LineCase{4, false, false, u"\"\u0416\"", u"C:\\\u0416 y",
                 u"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\u0416\" C:\\\u0416 y"}));

TEST(BuildWedge2CommandLineTest, CygwinWorkedExample) {
    sim::ResetWorld();
    std::u16string path = u"C:\\app\\bin\\plomtarix.exe";
    BuildWedge2Path(&path, path.rfind(u'.'), true);
    const std::u16string quoted = QuoteArgument(nullptr);
    EXPECT_EQ(ToUtf8(BuildWedge2CommandLine(path, 16, false, false, quoted, u"C:\\work hello.exe")),
              "\"C:\\app\\bin\\grevodak.exe\" 812 16 0 \"\" C:\\work hello.exe");
}

TEST(BuildWedge2CommandLineTest, ProcessIdIsSignedDecimal) {
    // An id with the top bit set turns negative when written as a signed number; the parser reads
    // that same text back as INT32_MIN.
    sim::ResetWorld().processId = 0x80000000u;
    EXPECT_EQ(ToUtf8(BuildWedge2CommandLine(u"w2.exe", 4, false, false, u"\"\"", u"x")),
              "\"w2.exe\" -2147483648 4 0 \"\" x");
}

}  // namespace
}  // namespace wedge
