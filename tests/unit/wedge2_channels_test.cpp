/*
 * Checks three things wedge2 does around its channels: choosing whether to use a handle given as
 * text, reading the start of its own command line even when the rest is malformed, and wording the
 * refusal when a channel pipe fails. The choice takes flags such as the leading fields yield, and
 * an empty optional stands for flags that could not be read. Facts about handles come in through a
 * function, so a small table here takes the place of real handles. Refusals are compared as whole
 * texts, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"
#include "wedge2/channels.h"

namespace wedge::wedge2 {
namespace {

// The cases leave out or vary the second part to show that this bit alone does the asking.
constexpr int32_t kAsked = WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_CHANNELS;

// Handle 12 is a pipe, 16 a file, 20 wedge2's standard error.
HandleFacts Facts(uint32_t value) {
    switch (value) {
        case 12:
            return {false, platform::kFileTypePipe};
        case 16:
            return {false, platform::kFileTypeDisk};
        case 20:
            // A pipe as well, so the refusal of 20 can only come from its being a standard handle.
            return {true, platform::kFileTypePipe};
        default:
            // 24 lands here: it is well formed as a number, but its type is unknown, so it is
            // refused as not a pipe.
            return {false, platform::kFileTypeUnknown};
    }
}

struct Case {
    const char* name;
    // Absent and empty differ: without the variable nothing is said, while an empty text is
    // refused with a message once channels are asked for.
    std::optional<std::u16string> text;
    // Nothing when the flags could not be read, which counts as not asking.
    std::optional<int32_t> flags;
    std::optional<uint32_t> handle;
    // Empty both when the handle is used and when it is passed over in silence.
    std::u16string refusal;
};

class ChooseChannelTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseChannelTest, UsesOnlyAnAskedForPipe) {
    const ChannelChoice choice =
        ChooseChannel(u"WEDGE_STATUS_HANDLE", GetParam().text, GetParam().flags, Facts);
    EXPECT_EQ(choice.handle, GetParam().handle);
    EXPECT_EQ(choice.refusal, GetParam().refusal);
}

const std::u16string kDoesNotUse = u"; wedge2 does not use it.\r\n";

// The asking bit decides before the text does, so "x" without it draws no message. 4294967308 is
// 2^32 + 12: cut to 32 bits it would be 12, the good pipe, so it has to be refused and not
// truncated. In a message each control unit turns into one "?", and a text of 50 units is cut to
// 40 with "..." behind it. The last argument names the cases; gtest needs those names to be unique
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseChannelTest,
    ::testing::Values(Case{"AskedPipe", u"12", kAsked, 12u, u""},
                      Case{"NoVariable", std::nullopt, kAsked, std::nullopt, u""},
                      // Inherited, not asked for: silently unused, whatever it holds.
                      Case{"NotAskedPipe", u"12", WEDGE_MODE_DOS_SHELL, std::nullopt, u""},
                      Case{"NotAskedGarbage", u"x", WEDGE_MODE_DOS_SHELL, std::nullopt, u""},
                      Case{"FlagsUnread", u"12", std::nullopt, std::nullopt, u""},
                      // The other bits do not ask.
                      Case{"OtherBitsOnly", u"12", ~WEDGE_FLAG_CHANNELS, std::nullopt, u""},
                      Case{"AllBits", u"12", -1, 12u, u""},
                      Case{"File", u"16", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=16 is not a pipe" + kDoesNotUse},
                      Case{"StandardHandle", u"20", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=20 is one of wedge2's standard handles" +
                               kDoesNotUse},
                      Case{"Unknown", u"24", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=24 is not a pipe" + kDoesNotUse},
                      Case{"Zero", u"0", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=0 names no handle" + kDoesNotUse},
                      Case{"Empty", u"", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE= names no handle" + kDoesNotUse},
                      Case{"Sign", u"+12", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=+12 names no handle" + kDoesNotUse},
                      Case{"PastThirtyTwoBits", u"4294967308", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=4294967308 names no handle" + kDoesNotUse},
                      // Shown on one line, and not at any length.
                      Case{"ControlUnits", u"1\r\n2", kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=1??2 names no handle" + kDoesNotUse},
                      Case{"Long", std::u16string(50, u'x'), kAsked, std::nullopt,
                           u"wedge2: WEDGE_STATUS_HANDLE=" + std::u16string(40, u'x') +
                               u"... names no handle" + kDoesNotUse}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReadWedge2LeadingFieldsTest, ReadsAsFarAsTheFlags) {
    struct LineCase {
        std::u16string line;
        // The process id and then the flags, or nothing when the line ends or goes wrong before
        // both are read.
        std::optional<std::pair<int32_t, int32_t>> read;
    };
    // The flags are signed, so -1 is an ordinary value. The zero unit is joined on as a character,
    // because a string built from a plain literal would end there; a line that holds one before
    // the flags must give nothing.
    for (const LineCase& c : {
             LineCase{u"\"C:\\w\\wedge2.exe\" 812 516 0 \"\" . p", std::pair{812, 516}},
             // Malformed after the flags: still read.
             LineCase{u"\"C:\\w\\wedge2.exe\" 812 -1 x", std::pair{812, -1}},
             LineCase{u"\"C:\\w\\wedge2.exe\" 812 516", std::pair{812, 516}},
             LineCase{u"\"C:\\w\\wedge2.exe\" 812", std::nullopt},
             LineCase{u"\"C:\\w\\wedge2.exe\" 812 x 0", std::nullopt},
             LineCase{u"", std::nullopt},
             LineCase{std::u16string(u"\"C:\\w\\wedge2.exe\" 812 ") + u'\0' + u"516", std::nullopt},
         }) {
        const std::optional<Wedge2CommandLine> read = ReadWedge2LeadingFields(c.line);
        // This has to stop the test on a mismatch: the lines below dereference both optionals and
        // rely on the two agreeing.
        ASSERT_EQ(read.has_value(), c.read.has_value()) << ToUtf8(c.line);
        if (!read) continue;
        EXPECT_EQ(read->wedge2Path, u"C:\\w\\wedge2.exe");
        EXPECT_EQ(read->wedgeProcessId, c.read->first);
        EXPECT_EQ(read->flags, c.read->second);
    }
}

TEST(ChannelPipeRefusalTest, SaysWhichStepFailedAndWhy) {
    sim::ResetWorld();
    const std::u16string path = u"\\\\.\\pipe\\p";
    const std::string notStarted = "; the program was not started.\r\n";
    struct PipeCase {
        PipeStep step;
        uint32_t code;
        std::string text;
    };
    // The hint needs both the step and the code: 5 draws it at Create but not at Secure, and 87
    // does not draw it even at Create. The number is printed in each of these texts, also where
    // the words are only "system error".
    for (const PipeCase& c : {
             PipeCase{PipeStep::Secure, 5, "cannot be made: Access is denied (error 5)"},
             // Only the pipe's own creation hints at a name that is taken.
             PipeCase{PipeStep::Create, 5,
                      "cannot be made (is the name in use?): Access is denied (error 5)"},
             PipeCase{PipeStep::Create, 231,
                      "cannot be made (is the name in use?): system error (error 231)"},
             PipeCase{PipeStep::Create, 87, "cannot be made: The parameter is incorrect (error 87)"},
             PipeCase{PipeStep::Connect, 232, "could not be connected: The pipe is being closed (error 232)"},
         })
        EXPECT_EQ(ToUtf8(ChannelPipeRefusal(path, c.step, c.code)),
                  "wedge2: the channel pipe \"\\\\.\\pipe\\p\" " + c.text + notStarted);
    // Here time ran out and no call failed, so the code is 0 and the text shows none. The expected
    // text spells out the limit of 10 s, so a change to that wording has to be carried over here.
    EXPECT_EQ(ToUtf8(ChannelPipeRefusal(path, PipeStep::Wait, 0)),
              "wedge2: nobody opened the channel pipe \"\\\\.\\pipe\\p\" within 10 s" + notStarted);
}

}  // namespace
}  // namespace wedge::wedge2
