// The status channel's record, the handle's text, and the quoting of a
// not-found message through the wedge and back.
#include "protocol/status_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "common/wide_text.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/launch/launch.h"

namespace wedge {
namespace {

TEST(StatusRecordTest, WrittenAndReadBack) {
    for (const StatusRecord& record :
         {StatusRecord{Outcome::Exit, 0}, StatusRecord{Outcome::Exit, 1000000},
          StatusRecord{Outcome::Exit, 0xC0000005u}, StatusRecord{Outcome::Exit, 0xFFFFFFFFu},
          StatusRecord{Outcome::NotFound, 2}, StatusRecord{Outcome::CannotStart, 193},
          StatusRecord{Outcome::Refused, 2}}) {
        const std::string bytes = WriteStatusRecord(record);
        EXPECT_EQ(ReadStatusRecord(bytes), record) << bytes;
        EXPECT_EQ(ReadStatusRecord(bytes + "exit 9\n"), record);
    }
    EXPECT_EQ(WriteStatusRecord({Outcome::Exit, 3221225477u}), "exit 3221225477\n");
    EXPECT_EQ(WriteStatusRecord({Outcome::CannotStart, 5}), "cannot-start 5\n");
}

TEST(StatusRecordTest, OtherShapesReadAsNothing) {
    for (const char* bytes : {"", "exit 3", "exit\n", "exit \n", "exit -1\n", "exit 4294967296\n",
                              "exit 3 \n", "ended 3\n", "Exit 3\n", " exit 3\n", "exit  3\n", "exit 0x10\n"})
        EXPECT_FALSE(ReadStatusRecord(bytes)) << bytes;
}

TEST(StatusHandleTextTest, DecimalHandlesOnly) {
    EXPECT_EQ(ToUtf8(StatusHandleText(1234)), "1234");
    EXPECT_EQ(ReadStatusHandleText(u"1234"), 1234u);
    for (const char16_t* text : {u"", u"0", u"-4", u"0x10", u"12 ", u"4294967296"})
        EXPECT_FALSE(ReadStatusHandleText(text)) << ToUtf8(text);
}

TEST(ConsoleIsHiddenTest, MatchesTheWedgesShowValue) {
    for (int32_t flags = 0; flags < 0x200; ++flags)
        EXPECT_EQ(ConsoleIsHidden(flags), ShowValueFor(flags) == 0) << flags;
}

// Every text of up to eight units over {a, space, backslash, quote}: what
// the parent puts into the directive, quoted by the wedge, is read back by
// wedge2 as the text itself.
TEST(MessageForQuotingTest, EveryShortTextComesBackExactly) {
    const char16_t alphabet[] = {u'a', u' ', u'\\', u'"'};
    for (size_t length = 0; length <= 8; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i) count *= 4;
        for (size_t n = 0; n < count; ++n) {
            std::u16string message;
            for (size_t i = 0, v = n; i < length; ++i, v /= 4) message.push_back(alphabet[v % 4]);
            const std::u16string prepared = MessageForQuoting(message);
            const std::u16string quoted = QuoteArgument(&prepared);
            Wedge2CommandLine parsed;
            std::u16string error;
            ASSERT_TRUE(ParseWedge2CommandLine(
                WriteWedge2CommandLine(u"C:\\w2.exe", 812, 4, 0, quoted, u"C:\\w p.exe"), &parsed, &error))
                << ToUtf8(message) << ": " << ToUtf8(error);
            ASSERT_EQ(ToUtf8(parsed.notFoundMessage), ToUtf8(message)) << ToUtf8(quoted);
            ASSERT_EQ(ToUtf8(parsed.command), "C:\\w p.exe") << ToUtf8(quoted);
        }
    }
}

}  // namespace
}  // namespace wedge
