// When wedge2 reads its console for the report: never in the program's way
// unless the UTF-8 switch must come before the program's first text.
#include <gtest/gtest.h>

#include "protocol/flags.h"
#include "wedge2/console_reading.h"

namespace wedge::wedge2 {
namespace {

struct ReadingCase {
    const char* name;
    int32_t flags;
    ConsoleReadingStart start;
    bool holdsProgram;
    bool waitedForAtEnd;
};

class ConsoleReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ConsoleReadingTest, HoldsTheProgramOnlyForTheSwitchOfItsOwnConsole) {
    const ReadingCase& c = GetParam();
    const ConsoleReading reading = ChooseConsoleReading(c.flags);
    EXPECT_EQ(reading.start, c.start);
    EXPECT_EQ(reading.holdsProgram, c.holdsProgram);
    EXPECT_EQ(reading.waitedForAtEnd, c.waitedForAtEnd);
}

constexpr int32_t kUtf8 = WEDGE_FLAG_UTF8_CONSOLE;
constexpr int32_t kPty = WEDGE_FLAG_PSEUDO_CONSOLE;
constexpr int32_t kOthers =
    WEDGE_FLAG_CHANNELS | WEDGE_FLAG_REPORT | WEDGE_FLAG_PAUSE | WEDGE_FLAG_HIDE_CONSOLE;

constexpr ConsoleReadingStart kBefore = ConsoleReadingStart::BeforeProgram;
constexpr ConsoleReadingStart kAtResume = ConsoleReadingStart::AtResume;
constexpr ConsoleReadingStart kOnceHostRuns = ConsoleReadingStart::OnceHostRuns;

INSTANTIATE_TEST_SUITE_P(Flags, ConsoleReadingTest,
                         ::testing::Values(
                             // Nothing of the reading before the program's start.
                             ReadingCase{"Plain", 0, kAtResume, false, false},
                             ReadingCase{"OtherBitsChangeNothing", kOthers, kAtResume, false, false},
                             ReadingCase{"Utf8", kUtf8, kBefore, true, true},
                             ReadingCase{"Utf8AmongOthers", kUtf8 | kOthers, kBefore, true, true},
                             // The program's console is the pseudo console, not wedge2's.
                             ReadingCase{"PseudoConsole", kPty, kOnceHostRuns, false, false},
                             ReadingCase{"PseudoConsoleUtf8", kPty | kUtf8, kOnceHostRuns, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wedge::wedge2
