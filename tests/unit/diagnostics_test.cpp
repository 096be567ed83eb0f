// The standard error stream as the parent sees it: bytes, line ends,
// buffering, and the framed diagnostics.
#include "wedge/driver/diagnostics.h"

#include <gtest/gtest.h>

#include "fixtures/sim_fixture.h"

namespace wedge {
namespace {

// Checks the exact bytes and write sizes that reach a simulated standard error sink. A test first
// resets the world and puts its handle in place, and only then binds the streams; after that it
// writes plain, formatted or error-code messages and compares what the sink recorded. Pipes and
// disk files hold text until a flush or until 4096 bytes have gathered, so those tests flush
// before reading the bytes. A character device gets its text at the end of each message, so its
// tests need no flush.
sim::Object* BindWithError(uint32_t fileType) {
    auto& world = sim::ResetWorld();
    auto* sink = world.NewSink("stderr", fileType);
    world.stdError = sink;
    world.stdOutput = sink;
    BindStandardStreams();
    return sink;
}

// The expected bytes cover the text alone; the test adds the marker message itself.
struct ConversionCase {
    std::u16string text;
    std::string bytes;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// The second message must appear whole after whatever the first one left, so a cut that outlived
// its own message would show here.
TEST_P(ConversionTest, ConvertsOneMessage) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    WriteStandardError(GetParam().text);
    WriteStandardError(u"|next");
    FlushStandardError();
    EXPECT_EQ(sink->bytes, GetParam().bytes + "|next");
}

// A line feed gains a carriage return whatever stands before it, so "\r\n" comes out as "\r\r\n",
// while a lone "\r" passes unchanged. Units up to U+00FF become one byte each. The emoji is a
// surrogate pair whose first unit, 0xD83D, is already above that limit, so nothing of it is
// written.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionTest,
    ::testing::Values(ConversionCase{u"plain", "plain"}, ConversionCase{u"a\nb", "a\r\nb"},
                      ConversionCase{u"a\r\nb", "a\r\r\nb"}, ConversionCase{u"\n\n", "\r\n\r\n"},
                      ConversionCase{u"\r", "\r"}, ConversionCase{u"\u0080\u00e9\u00ff", "\x80\xe9\xff"},
                      // The cut ends only this message, silently.
                      ConversionCase{u"ab\u0416cd\n", "ab"}, ConversionCase{u"\u20ac", ""},
                      ConversionCase{u"x\u0100", "x"}, ConversionCase{u"\U0001F600", ""}));

// The arguments sit at the edges of their types: 4294967295 would read as -1 if taken as signed,
// and INT32_MIN has no positive counterpart in 32 bits, so its sign can't simply be flipped before
// printing.
TEST(FormatTest, PlaceholdersTakeTheirArguments) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    WriteStandardErrorFormatted(u"[%s|%d|%u|%d]", {u"t", int32_t{-5}, uint32_t{4294967295u}, INT32_MIN});
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "[t|-5|4294967295|-2147483648]");
}

// Inserted text is not scanned again, so its "%d" takes no argument and its final "%" does not
// pair with the ">" that follows. The unformatted writer copies "%d" as it stands.
TEST(FormatTest, OutsideTextIsNeverAFormat) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    WriteStandardErrorFormatted(u"<%s>", {u"100%d %s %"});
    WriteStandardError(u"%d");
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "<100%d %s %>%d");
}

// The cut belongs to the whole message, not to the argument: the closing quote, " after 2" and the
// line end are lost along with the rest of the path.
TEST(FormatTest, CutInsideAnArgumentDropsTheRestOfTheFormat) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    WriteStandardErrorFormatted(u"before \"%s\" after %d\n", {u"C:\\\u0416\\x", int32_t{2}});
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "before \"C:\\");
}

// The result stays in 16-bit units, so U+0416 survives; the cut comes with the conversion to
// bytes.
TEST(FormatTest, FormatTextKeepsEveryUnit) {
    EXPECT_EQ(FormatText(u"\"%s\" %d %u", {u"\u0416", int32_t{-1}, uint32_t{7}}), u"\"\u0416\" -1 7");
}

TEST(PipeBufferingTest, NothingReachesThePipeBeforeAFlushUnlessTheBufferFills) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    // One byte short of a full buffer, so nothing may be written yet.
    WriteStandardError(std::u16string(4095, u'x'));
    EXPECT_TRUE(sink->writeSizes.empty());
    // The "y" completes the 4096 bytes that are handed over; the "z" stays behind until the flush.
    WriteStandardError(u"yz");
    ASSERT_EQ(sink->writeSizes, std::vector<uint32_t>{4096});
    EXPECT_EQ(sink->bytes, std::string(4095, 'x') + "y");
    FlushStandardError();
    EXPECT_EQ(sink->writeSizes, (std::vector<uint32_t>{4096, 1}));
    EXPECT_EQ(sink->bytes.back(), 'z');
    // An empty buffer hands nothing over.
    FlushStandardError();
    EXPECT_EQ(sink->writeSizes.size(), 2u);
}

// The line feed becomes two bytes after 4095 others: the carriage return is byte 4096 and the line
// feed opens the next buffer.
TEST(PipeBufferingTest, LineEndSplitsAcrossTheBufferBoundary) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    WriteStandardError(std::u16string(4095, u'x') + u"\n");
    FlushStandardError();
    EXPECT_EQ(sink->writeSizes, (std::vector<uint32_t>{4096, 1}));
    EXPECT_EQ(sink->bytes, std::string(4095, 'x') + "\r\n");
}

// The buffer fills at 4096 of the 5000 units and the write fails. Neither those bytes nor the
// remaining 904 may turn up later, so the failed buffer must be emptied and not retried before
// "next".
TEST(PipeBufferingTest, FailedHandOverLosesTheRestOfThatMessageOnly) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    sink->failWrites = true;
    WriteStandardError(std::u16string(5000, u'a'));
    sink->failWrites = false;
    WriteStandardError(u"next");
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "next");
}

TEST(PipeBufferingTest, DiskFileIsBufferedLikeAPipe) {
    auto* sink = BindWithError(platform::kFileTypeDisk);
    WriteStandardError(u"a");
    EXPECT_TRUE(sink->writeSizes.empty());
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "a");
}

// "one\n" grows to 5 bytes, and "two-2" is also 5. The formatted message arrives as one write, not
// one for each piece of its format.
TEST(CharacterDeviceTest, EachMessageIsHandedOverWhenComplete) {
    auto* sink = BindWithError(platform::kFileTypeChar);
    WriteStandardError(u"one\n");
    WriteStandardErrorFormatted(u"%s-%d", {u"two", int32_t{2}});
    EXPECT_EQ(sink->writeSizes, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(sink->bytes, "one\r\ntwo-2");
}

// 9000 is 4096 + 4096 + 808; the last piece goes out at the end of the message without a flush.
TEST(CharacterDeviceTest, LongMessageGoesIn4096BytePieces) {
    auto* sink = BindWithError(platform::kFileTypeChar);
    WriteStandardError(std::u16string(9000, u'q'));
    EXPECT_EQ(sink->writeSizes, (std::vector<uint32_t>{4096, 4096, 808}));
    EXPECT_EQ(sink->bytes, std::string(9000, 'q'));
}

// A cut still counts as the end of the message, so the two bytes before it go out at once.
TEST(CharacterDeviceTest, CutMessageHandsOverWhatCameBefore) {
    auto* sink = BindWithError(platform::kFileTypeChar);
    WriteStandardError(u"ok\u0416gone");
    EXPECT_EQ(sink->writeSizes, std::vector<uint32_t>{2});
    EXPECT_EQ(sink->bytes, "ok");
}

TEST(MissingHandleTest, TextIsLostQuietly) {
    for (platform::Handle handle : {static_cast<platform::Handle>(nullptr), platform::InvalidHandle()}) {
        auto& world = sim::ResetWorld();
        world.stdError = handle;
        world.stdOutput = handle;
        BindStandardStreams();
        // Long enough to fill the 4096-byte buffer twice, so the full-buffer path is tried without
        // a handle too.
        WriteStandardError(std::u16string(10000, u'x'));
        ReportErrorCode(u" error: x.", 5);
        FlushStandardError();
        CloseStandardStreams();
        for (const auto& entry : world.log) EXPECT_EQ(entry.rfind("WriteFile", 0), std::string::npos);
        // The count must be back at zero, so a system text obtained for the report has to be
        // released even when the report goes nowhere.
        EXPECT_EQ(world.liveSystemTexts, 0);
    }
}

TEST(MissingHandleTest, HandleOfUnknownTypeIsUnusable) {
    auto& world = sim::ResetWorld();
    auto* sink = world.NewSink("stderr");
    sink->closed = true;  // GetFileType fails on it
    world.stdError = sink;
    BindStandardStreams();
    WriteStandardError(u"lost");
    FlushStandardError();
    EXPECT_TRUE(sink->writeSizes.empty());
}

struct ReportCase {
    uint32_t code;
    std::string bytes;
};

class ReportErrorCodeTest : public ::testing::TestWithParam<ReportCase> {};

// "before" has no line end, which shows that the report opens with its own. The live count also
// covers the code whose text is cut midway: its system text must still be released.
TEST_P(ReportErrorCodeTest, FramesTheMessage) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    auto& world = sim::TheWorld();
    world.systemTexts[0x80070005u] = u"Big code.\r\n";
    world.systemTexts[1000] = u"Has %1 insert and \u0416.\r\n";
    WriteStandardError(u"before");
    ReportErrorCode(u" error: wait for wedge2 failed.", GetParam().code);
    FlushStandardError();
    EXPECT_EQ(sink->bytes, "before" + GetParam().bytes);
    EXPECT_EQ(world.liveSystemTexts, 0);
}

// Code 0 leaves out the "error #" line. Other codes print as signed 32-bit numbers: 0x80070005 is
// 2147942405, less 4294967296 gives -2147024891. System texts end in "\r\n", which the line-end
// conversion turns into "\r\r\n" inside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReportErrorCodeTest,
    ::testing::Values(
        ReportCase{0, "\r\n ----Tolvek wedge error: wait for wedge2 failed.\r\n"},
        ReportCase{6,
                   "\r\n ----Tolvek wedge error: wait for wedge2 failed.\r\n     error # 6 \"The "
                   "handle is invalid.\r\r\n\".\r\n"},
        ReportCase{0x80070005u,
                   "\r\n ----Tolvek wedge error: wait for wedge2 failed.\r\n     error # "
                   "-2147024891 \"Big code.\r\r\n\".\r\n"},
        // No system text: the quotes stay empty.
        ReportCase{4242,
                   "\r\n ----Tolvek wedge error: wait for wedge2 failed.\r\n     error # 4242 "
                   "\"\".\r\n"},
        // Inserts stay unfilled; a unit above U+00FF cuts the rest.
        ReportCase{1000,
                   "\r\n ----Tolvek wedge error: wait for wedge2 failed.\r\n     error # 1000 \"Has "
                   "%1 insert and "}));

// Both reports are flushed together at the end, yet the first shows code 2 and the second has no
// code line, so the code must be read when the report is made.
TEST(ReportErrorTest, TakesTheLastErrorCodeAtTheCall) {
    auto* sink = BindWithError(platform::kFileTypePipe);
    platform::SetLastError(2);
    ReportError(u" error: could not get module filename.");
    platform::SetLastError(0);
    ReportError(u" warning: x.");
    FlushStandardError();
    EXPECT_EQ(
        sink->bytes,
        "\r\n ----Tolvek wedge error: could not get module filename.\r\n     error # 2 \"The system cannot "
        "find the file specified.\r\r\n\".\r\n\r\n ----Tolvek wedge warning: x.\r\n");
}

}  // namespace
}  // namespace wedge
