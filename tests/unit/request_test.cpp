// The driver's reading of a request: end flag, flags argument, the early
// returns and the texts it writes itself.
#include "wedge/driver/request.h"

#include <gtest/gtest.h>

#include "fixtures/sim_fixture.h"

namespace wedge {
namespace {

using testing::RunWedgeProgram;

struct EndFlagCase {
    std::u16string tail;
    // Position of the backslash that begins the \e pair, or -1 when there is none.
    int32_t index;
};

class FindEndFlagTest : public ::testing::TestWithParam<EndFlagCase> {};

TEST_P(FindEndFlagTest, FindsTheFirstPairedFlag) {
    EXPECT_EQ(FindEndFlag(GetParam().tail), GetParam().index);
}

// The scan steps over both units of a pair. In A\rB\n\e16 the pairs begin at 1, 4 and 6, so the
// answer is 6. In \\e4 the first two units are a pair and the e is plain, so nothing is found. The
// pair is also case sensitive: \E does not count.
INSTANTIATE_TEST_SUITE_P(
    Tails, FindEndFlagTest,
    ::testing::Values(EndFlagCase{u"", -1}, EndFlagCase{u"\\", -1}, EndFlagCase{u"e", -1},
                      EndFlagCase{u"\\e", 0}, EndFlagCase{u"\\e4 C:\\work hello.exe", 0},
                      EndFlagCase{u"A\\rB\\n\\e16 C:\\w x.exe", 6}, EndFlagCase{u"\"A\\rB\\n\\e\" 4 x", 7},
                      // An escaped backslash followed by a plain e.
                      EndFlagCase{u"\\\\e4 x", -1}, EndFlagCase{u"\\\\\\e", 2}, EndFlagCase{u"\\E4 x", -1},
                      // A backslash as the last unit is never examined.
                      EndFlagCase{u"abc\\", -1}, EndFlagCase{u"ab\\e", 2},
                      // The unit after a backslash never starts a pair.
                      EndFlagCase{u"\\\\e\\e", 3}, EndFlagCase{u"x\\ne", -1}));

struct FlagsCase {
    std::u16string text;
    // When this is false, the value and the count below are not compared.
    bool ok;
    int32_t value;
    // Counts the white space in front, the sign, the digits and the white space behind them. For "
    // +132   x" that is 2 + 1 + 3 + 3 = 9.
    int32_t consumed;
};

class ConvertFlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(ConvertFlagsTest, Converts) {
    sim::ResetWorld();
    FlagsArgument flags = ConvertFlagsArgument(GetParam().text);
    EXPECT_EQ(flags.ok, GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(flags.value, GetParam().value);
        EXPECT_EQ(flags.consumed, GetParam().consumed);
    }
}

// Reading stops at the first unit that is not a decimal digit, so 0x10 gives 0 and consumes one
// unit. A sign with no digit straight after it fails. Large numbers keep their low 32 bits:
// 99999999999 leaves 1215752191, since 23 times 2^32 is taken away.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ConvertFlagsTest,
    ::testing::Values(
        FlagsCase{u"4 C:\\work hello.exe", true, 4, 2}, FlagsCase{u"  +132   x", true, 132, 9},
        FlagsCase{u"-1", true, -1, 2}, FlagsCase{u"12abc", true, 12, 2}, FlagsCase{u"0x10 y", true, 0, 1},
        FlagsCase{u"", false, 0, 0}, FlagsCase{u"- 4 z", false, 0, 0}, FlagsCase{u"   ", false, 0, 0},
        FlagsCase{u"+", false, 0, 0}, FlagsCase{u"0000016 x", true, 16, 8},
        FlagsCase{u"\t\n\v\f\r7\r\n", true, 7, 8},
        // Wraps modulo 2^32 without an overflow check.
        FlagsCase{u"4294967296", true, 0, 10}, FlagsCase{u"4294967295", true, -1, 10},
        FlagsCase{u"2147483648", true, INT32_MIN, 10}, FlagsCase{u"-2147483648", true, INT32_MIN, 11},
        FlagsCase{u"99999999999 x", true, static_cast<int32_t>(99999999999ull & 0xFFFFFFFFu), 12},
        // U+0085 and U+00A0 are not white space; U+3000 and U+2003 are.
        FlagsCase{u"\u00a04", false, 0, 0}, FlagsCase{u"\u00854", false, 0, 0},
        FlagsCase{u"\u30004\u2003x", true, 4, 3}, FlagsCase{u"4\u00a0x", true, 4, 1},
        // Only ASCII digits count.
        FlagsCase{u"\u0664", false, 0, 0}, FlagsCase{u"4\uff15", true, 4, 1}));

struct TailCase {
    std::u16string tail;
    const char* bytes;
};

class EarlyReturnTest : public ::testing::TestWithParam<TailCase> {};

// The comparison covers the complete output, and the empty list of created processes shows that
// the wedge stopped before it launched anything.
TEST_P(EarlyReturnTest, WritesExactBytes) {
    sim::ResetWorld();
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe " + GetParam().tail), GetParam().bytes);
    EXPECT_TRUE(sim::TheWorld().created.empty());
}

constexpr const char* kNoEndFlag = "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n";
constexpr const char* kBadFlags = "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n";

// The first five tails contain no \e pair. The others contain one, but no number can be read
// behind it: the text ends, holds only white space, or has a sign parted from its digit.
INSTANTIATE_TEST_SUITE_P(
    Tails, EarlyReturnTest,
    ::testing::Values(TailCase{u"", kNoEndFlag}, TailCase{u"4 x", kNoEndFlag},
                      TailCase{u"\\\\e4 x", kNoEndFlag}, TailCase{u"\\E4 x", kNoEndFlag},
                      TailCase{u"x\\", kNoEndFlag}, TailCase{u"\\e", kBadFlags},
                      TailCase{u"\\e- 4 z", kBadFlags}, TailCase{u"\\e   ", kBadFlags},
                      // Quoted form whose end flag ends the tail: nothing past it is read.
                      TailCase{u"\"\\e", kBadFlags}, TailCase{u"\"A\\rB\\n\\e", kBadFlags},
                      TailCase{u"\"A\\rB\\n\\e\"", kBadFlags}));

// The request itself is valid, so the only failure is the simulated module query. The expected
// bytes include a doubled carriage return inside the quotation marks, which belongs to the exact
// output.
TEST(ModulePathTest, FailedQueryIsReportedWithItsCode) {
    sim::ResetWorld();
    sim::TheWorld().moduleError = 5;
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e4 x"),
              "  \r\n ----Tolvek wedge error: could not get module filename.\r\n     error # 5 \"Access is "
              "denied.\r\r\n\".\r\n");
}

// Wedge2's path is made from the module path up to its last dot, so a path without a dot gives
// nothing to build on.
TEST(ModulePathTest, WithoutDotStopsWithoutLineEnd) {
    sim::ResetWorld();
    sim::TheWorld().modulePath = u"C:\\app\\bin\\wedge";
    EXPECT_EQ(RunWedgeProgram(u"wedge \\e4 x"), "   ----Tolvek wedge error: unexpected module filename.");
}

TEST(ModulePathTest, PathLongerThanTheBufferIsReadWhole) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    // 300 units: GetModuleFileNameW would cut it in a 260-unit buffer.
    world.modulePath = u"C:\\" + std::u16string(286, u'a') + u"\\wedge.exe";
    RunWedgeProgram(u"wedge.exe \\e4 C:\\w x.exe");
    // An assertion, because the next check reads the first entry.
    ASSERT_EQ(world.created.size(), 1u);
    // The long path must come back complete, with only the part from the last dot replaced by
    // 2.exe.
    std::u16string expected = u"\"C:\\" + std::u16string(286, u'a') + u"\\wedge2.exe\" ";
    EXPECT_EQ(world.created[0].commandLine.substr(0, expected.size()), expected);
}

// The search for the last dot does not stop at a backslash. In C:\tools.d\wedge it finds the
// folder's dot, keeps C:\tools and adds 2.exe. This test pins that result.
TEST(ModulePathTest, DotOnlyInAFolderNameNamesWedge2FromThere) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    world.modulePath = u"C:\\tools.d\\wedge";
    RunWedgeProgram(u"wedge \\e4 C:\\w x.exe");
    ASSERT_EQ(world.created.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // line begins with the text.
    EXPECT_EQ(world.created[0].commandLine.rfind(u"\"C:\\tools2.exe\" 812 4 0 \"\" C:\\w x.exe", 0), 0u);
}

struct FlagsRunCase {
    std::u16string tail;
    std::u16string wedge2Start;  // start of wedge2's command line after the path
    // What standard error held at the moment the process was created, so output written later does
    // not disturb the comparison.
    const char* bytesBeforeLaunch;
};

class FlagsRunTest : public ::testing::TestWithParam<FlagsRunCase> {};

TEST_P(FlagsRunTest, PassesFlagsAndCommandOn) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    RunWedgeProgram(u"wedge.exe " + GetParam().tail);
    ASSERT_EQ(world.created.size(), 1u);
    const std::u16string prefix = u"\"C:\\app\\bin\\wedge2.exe\" ";
    const std::u16string& line = world.created[0].commandLine;
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    // Only as many units as the case gives are compared; whatever follows on wedge2's command line
    // is left open.
    EXPECT_EQ(line.substr(prefix.size(), GetParam().wedge2Start.size()), GetParam().wedge2Start);
    // The simulated process entry remembers how many error bytes existed when it was created, and
    // the output is cut to that length.
    EXPECT_EQ(sim::ErrorBytes().substr(0, world.created[0].errorBytesBefore), GetParam().bytesBeforeLaunch);
}

constexpr const char* kNotice =
    " ----Tolvek wedge: debug connect mode is no longer supported\r\n"
    "                    due to problems with virus blockers.\r\n"
    "                    Switching to DOS shell connection.\r\n";

// The numbers after the path begin with the wedge's process id, 812 here, and the flags passed on.
// Flags 12 arrive as 4, and 140 arrives as 132: the retired mode's 8 is gone, while 128, which
// asks for announcements, is kept. Flags of -1 pass unchanged and bring only the pid line. With an
// empty command the two spaces around it remain.
INSTANTIATE_TEST_SUITE_P(
    Tails, FlagsRunTest,
    ::testing::Values(
        FlagsRunCase{u"\\e4 C:\\work hello.exe", u"812 4 0 \"\" C:\\work hello.exe \"", "  \r\n"},
        // Cygwin mode without a runtime anywhere falls back with its warning.
        FlagsRunCase{u"A\\rB\\n\\e16 C:\\w x.exe", u"812 4 0 \"\" C:\\w x.exe \"",
                     "  \r\n ----Tolvek wedge warning: could not find cygwin1.dll.\r\n"
                     " ----   If you are using Cygwin, you may need to add the\r\n"
                     " ----   directory containing cygwin1.dll to your path.\r\n"
                     " ----   DOS shell will be used instead of cygwin wedge.\r\n"},
        FlagsRunCase{u"\"A\\rB\\n\\e\" 4 C:\\w x.exe", u"812 4 0 \"\" C:\\w x.exe \"", "  \r\n"},
        // The unit after a quoted form's end flag is skipped whatever it is.
        FlagsRunCase{u"\"A\\rB\\n\\eX4 y", u"812 4 0 \"\" y \"", "  \r\n"},
        // The retired mode becomes the DOS shell silently without the announce bit.
        FlagsRunCase{u"\\e12 x y", u"812 4 0 \"\" x y \"", "  \r\n"},
        FlagsRunCase{u"\\e140 x y", u"812 132 0 \"\" x y \"",
                     "  \r\n ----Tolvek wedge: debug connect mode is no longer supported\r\n"
                     "                    due to problems with virus blockers.\r\n"
                     "                    Switching to DOS shell connection.\r\n"
                     " ----Tolvek wedge: pid for wedge is 812.\r\n"},
        FlagsRunCase{u"\\e-1 x", u"812 -1 0 \"\" x \"", "  \r\n ----Tolvek wedge: pid for wedge is 812.\r\n"},
        FlagsRunCase{u"\\e0004x", u"812 4 0 \"\" x \"", "  \r\n"},
        FlagsRunCase{u"\\e4", u"812 4 0 \"\"  \"", "  \r\n"}));

TEST(AnnounceTest, DebugConnectNoticeIsFlushedAtOnceThenPidLine) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    // Larger than the greatest signed 32-bit number, so printing the id as signed would show a
    // negative value.
    world.processId = 4000000000u;
    RunWedgeProgram(u"wedge.exe \\e140 C:\\w x.exe");
    auto* error = sim::AsObject(world.stdError);
    ASSERT_GE(error->writeSizes.size(), 2u);
    // The notice reaches the handle in its own flush, ahead of the pid line.
    const std::string notice = std::string("  \r\n") + kNotice;
    // The first write must hold the opening line and the notice together and nothing else. If the
    // notice were held back until the pid line, the size would be larger.
    EXPECT_EQ(error->writeSizes[0], notice.size());
    EXPECT_EQ(error->bytes.substr(0, world.created.at(0).errorBytesBefore),
              notice + " ----Tolvek wedge: pid for wedge is 4000000000.\r\n");
}

// Flags 12 lack the 128 that 140 has, so the mode changes without a word and only the opening line
// is written.
TEST(AnnounceTest, RetiredModeWithoutAnnounceWritesNothing) {
    sim::ResetWorld();
    RunWedgeProgram(u"wedge.exe \\e12 C:\\w x.exe");
    EXPECT_EQ(sim::ErrorBytes(), "  \r\n");
}

}  // namespace
}  // namespace wedge
