// Program-name skipping, percent escapes and the ending of a run.
#include "wedge/driver/entry.h"

#include <gtest/gtest.h>

#include "fixtures/sim_fixture.h"
#include "protocol/percent_escapes.h"

namespace wedge {
namespace {

using testing::Latin1;

// Checks how a raw command line becomes the text a run works on, and how that run ends. The
// program name is skipped, percent escapes in the remaining tail are decoded, and the flags are
// looked for only afterwards, so an escape can supply part of a flag or end the tail. The first
// two steps are tested directly from tables. The run tests reset the simulated world and set its
// handles or hooks before starting, then read the error bytes and the call log.
struct SkipCase {
    std::u16string commandLine;
    std::u16string tail;
};

class SkipProgramNameTest : public ::testing::TestWithParam<SkipCase> {};

// A string is built straight from the result, so even an empty command line must give a pointer to
// a terminator, not null.
TEST_P(SkipProgramNameTest, LeavesTheTail) {
    sim::ResetWorld();
    EXPECT_EQ(std::u16string(SkipProgramName(GetParam().commandLine.c_str())), GetParam().tail);
}

// A leading quote makes the name run to the next quote, and the tail may follow it without a
// space; with no closing quote the name takes everything. Otherwise the name ends at the first
// space, so leading spaces mean an empty name and the path itself becomes the tail. Control
// characters before the tail are skipped like spaces.
INSTANTIATE_TEST_SUITE_P(CommandLines, SkipProgramNameTest,
                         ::testing::Values(SkipCase{u"wedge.exe \\e4 x", u"\\e4 x"},
                                           SkipCase{u"\"C:\\x\\wedge.exe\" \\e4", u"\\e4"},
                                           SkipCase{u"\"C:\\x\\wedge.exe\"abc def", u"abc def"},
                                           SkipCase{u"\"C:\\x\\wedge.exe abc", u""},
                                           SkipCase{u"   C:\\x\\wedge.exe abc", u"C:\\x\\wedge.exe abc"},
                                           SkipCase{u"wedge.exe", u""}, SkipCase{u"\"wedge.exe\"", u""},
                                           SkipCase{u"wedge.exe \t\r\n\x01\x1f x", u"x"},
                                           SkipCase{u"w\u00e9dge\u20ac.exe tail", u"tail"},
                                           SkipCase{u"", u""}));

struct EscapeCase {
    std::u16string tail;
    std::u16string decoded;
};

class DecodePercentEscapesTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(DecodePercentEscapesTest, Decodes) {
    EXPECT_EQ(DecodePercentEscapes(GetParam().tail), GetParam().decoded);
}

// The three units after "%" are base-64 digits, highest first, each less 32: "%\"\"L" gives 2, 2
// and 44, so 2*4096 + 2*64 + 44 = 8364, U+20AC. Digits above 63 are accepted and the sum keeps its
// low 16 bits: "%~~~" gives 391134, which wraps to 0xF7DE. With fewer than three units left, the
// "%" and what follows it are dropped.
INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodePercentEscapesTest,
    ::testing::Values(
        EscapeCase{u"%  E", u"%"}, EscapeCase{u"%  @", u" "}, EscapeCase{u"%  B", u"\""},
        EscapeCase{u"% !<", u"\\"}, EscapeCase{u"% #I", u"\u00e9"}, EscapeCase{u"%\"\"L", u"\u20ac"},
        EscapeCase{u"%/__", u"\uffff"}, EscapeCase{u"%~~~", u"\uf7de"},
        EscapeCase{u"%   ", std::u16string(1, u'\0')},
        // Units below U+0020 give negative digits; the sum wraps.
        EscapeCase{u"%\x01\x01\x01", std::u16string(1, static_cast<char16_t>(((1u - 32u) * 4096u +
                                                                              (1u - 32u) * 64u + (1u - 32u)) &
                                                                             0xFFFF))},
        EscapeCase{u"a%  Eb", u"a%b"}, EscapeCase{u"ab%!", u"ab"}, EscapeCase{u"ab%!!", u"ab"},
        EscapeCase{u"ab%!!!", u"ab\u1041"}, EscapeCase{u"%", u""},
        // A decoded '%' starts no escape; a '%' among the digits is a digit.
        EscapeCase{u"%  E  @", u"%  @"},
        EscapeCase{u"%%%%x", std::u16string(1, static_cast<char16_t>(5 * 4096 + 5 * 64 + 5)) + u"x"},
        EscapeCase{u"plain", u"plain"}));

// All four lines leave an empty tail, one of them through an unclosed quote. The exit code stays 0
// although an error is reported.
TEST(WedgeMainTest, EmptyTailReportsMissingEndFlagAndExitsZero) {
    sim::ResetWorld();
    for (std::u16string line :
         {u"wedge.exe", u"\"C:\\x\\wedge.exe\"", u"wedge.exe   ", u"\"C:\\x\\wedge.exe"}) {
        // Starts each line with a new world, so the bytes compared come from that run alone.
        sim::ResetWorld();
        sim::TheWorld().commandLine = line;
        EXPECT_EQ(WedgeMain(), 0);
        EXPECT_EQ(sim::ErrorBytes(),
                  "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n");
    }
}

// The digits 0, 1 and 28 make 64 + 28 = 92, the backslash, which joins the plain "e" after it.
TEST(WedgeMainTest, EscapedEndFlagIsAnEndFlag) {
    // "% !<" is a backslash; the end flag then has an empty flags argument.
    sim::ResetWorld();
    std::string bytes = testing::RunWedgeProgram(u"wedge.exe % !<e");
    EXPECT_EQ(bytes, "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n");
}

// The decoder itself keeps a NUL as an ordinary unit, as the table above shows; here the "4"
// behind it must not be taken as the flags argument.
TEST(WedgeMainTest, EscapeToNulEndsTheTail) {
    sim::ResetWorld();
    // "\e" then NUL by escape, then a flags argument that is never seen.
    std::string bytes = testing::RunWedgeProgram(u"wedge.exe \\e%   4 x");
    EXPECT_EQ(bytes, "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n");
}

TEST(WedgeMainTest, RunningOutOfMemoryIsReportedAndTheRunEnds) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    // Throws while the variable is being set, which is before any process has been created.
    world.onSetEnvironmentVariable = [] { throw std::bad_alloc(); };
    EXPECT_EQ(
        testing::RunWedgeProgram(u"wedge.exe A\\rb\\n\\e4 C:\\w x.exe"),
        "  \r\n\r\n ----Tolvek wedge error: out of memory.\r\n     error # 8 \"Not enough memory resources "
        "are available to process this command.\r\r\n\".\r\n");
    EXPECT_TRUE(world.created.empty());
    // The closing steps must still run after the exception.
    EXPECT_TRUE(sim::AsObject(world.stdError)->closed);
}

TEST(WedgeMainTest, ClosesStandardHandlesOnceEach) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    testing::RunWedgeProgram(u"wedge.exe");
    auto* input = sim::AsObject(world.stdInput);
    auto* error = sim::AsObject(world.stdError);
    EXPECT_EQ(input->closeCount, 1);
    // Output shares the error handle, released once with error.
    EXPECT_EQ(error->closeCount, 1);
    // Stops the test on a short log, where size() - 3 would wrap around and index far outside it.
    ASSERT_GE(world.log.size(), 3u);  // flush, then the closes
    // The 67 bytes are the whole report in one write. It must come before the closes, or the
    // buffered text would have no handle left to go to.
    EXPECT_EQ(world.log[world.log.size() - 3], "WriteFile stderr 67");
    EXPECT_EQ(world.log[world.log.size() - 2], "CloseHandle stdin");
    EXPECT_EQ(world.log.back(), "CloseHandle stderr");
}

// With a handle of its own, output gets its own close. The list holds the closes of the whole log,
// so an extra or repeated one fails as well.
TEST(WedgeMainTest, SeparateOutputHandleIsClosedBetweenInputAndError) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    world.stdOutput = world.NewSink("stdout");
    testing::RunWedgeProgram(u"wedge.exe");
    std::vector<std::string> closes;
    for (const auto& entry : world.log)
        if (entry.rfind("CloseHandle", 0) == 0) closes.push_back(entry);
    EXPECT_EQ(closes,
              (std::vector<std::string>{"CloseHandle stdin", "CloseHandle stdout", "CloseHandle stderr"}));
}

// Null and the invalid handle both count as missing, and the run still exits with 0 though its
// report has nowhere to go.
TEST(WedgeMainTest, MissingStandardHandlesAreNotClosed) {
    sim::ResetWorld();
    auto& world = sim::TheWorld();
    world.stdInput = nullptr;
    world.stdOutput = platform::InvalidHandle();
    world.stdError = nullptr;
    world.commandLine = u"wedge.exe";
    EXPECT_EQ(WedgeMain(), 0);
    for (const auto& entry : world.log) EXPECT_EQ(entry.rfind("CloseHandle", 0), std::string::npos) << entry;
}

}  // namespace
}  // namespace wedge
