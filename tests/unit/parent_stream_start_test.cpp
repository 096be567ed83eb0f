// The hold on a stream's start: held until wedge2 is known to run, and
// dropped for a new start only when the wedge's last framed report names
// the transient code 1359 and wedge2 never started; everything else reaches
// the parent whole, in order, once.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parent/stream_start.h"

namespace wedge::parent {
namespace {

// A command line with quotes, blanks and bare numbers of its own. 4242 and 132 stand ahead of the
// code in a frame, so the first number after the head is not the one to read.
const std::string kLine = "\"C:\\app\\wedge2.exe\" 4242 132 0 \"\" C:\\work prog.exe \"a b\"";
// Ends at the open bracket: Frame adds the line and the rest, and two cases below add their own
// tail to get a frame that is cut short or far too long.
const std::string kFrameHead = "\r\n ----Tolvek wedge error: could not run (";

// The default text carries its own line end, CR CR LF, so the closing quote and full stop fall on
// a line after the code's. A reader therefore cannot take the last line of the bytes for the one
// with the number.
std::string Frame(const std::string& line, const std::string& code,
                  const std::string& text = "Internal error.\r\r\n") {
    return kFrameHead + line + ").\r\n     error # " + code + " \"" + text + "\".\r\n";
}

// No code means that nothing is to be read, which differs from a code of 0. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct CodeCase {
    const char* name;
    std::string bytes;
    std::optional<uint32_t> code;
};

class LastReportedErrorCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LastReportedErrorCodeTest, ReadsTheFramesNumber) {
    EXPECT_EQ(LastReportedErrorCode(GetParam().bytes), GetParam().code);
}

// The frame must end the bytes: "more" after it gives nothing, while a text that breaks off inside
// its quotes still gives 1359. Where a command line holds a false frame with 1359 and the true one
// says 5, the result is 5. 4294967295 is the largest code that fits, and one more gives nothing
// instead of wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastReportedErrorCodeTest,
    ::testing::Values(
        CodeCase{"Nothing", "", std::nullopt}, CodeCase{"TheOpeningAlone", "  \r\n", std::nullopt},
        CodeCase{"TheTransientFailure", "  \r\n" + Frame(kLine, "1359"), 1359u},
        CodeCase{"AnotherCode", "  \r\n" + Frame(kLine, "206"), 206u},
        CodeCase{"AfterThePidLine",
                 "  \r\n ----Tolvek wedge: pid for wedge is 12.\r\n" + Frame(kLine, "1359"), 1359u},
        // A command line may hold anything; the last code line is the wedge's.
        CodeCase{"ALineThatShowsAnotherFrame",
                 "  \r\n" + Frame(kLine + ").\r\n     error # 1359 \"x\".\r\n", "5"), 5u},
        CodeCase{"ATextThatTheWedgeCut", "  \r\n" + kFrameHead + kLine + ").\r\n     error # 1359 \"Intern",
                 1359u},
        CodeCase{"BytesAfterTheFrame", "  \r\n" + Frame(kLine, "1359") + "more \"x\"", std::nullopt},
        CodeCase{"NoNumber", "  \r\n" + Frame(kLine, ""), std::nullopt},
        CodeCase{"NotANumber", "  \r\n" + Frame(kLine, "13x9"), std::nullopt},
        CodeCase{"PastThirtyTwoBits", "  \r\n" + Frame(kLine, "4294967296"), std::nullopt},
        CodeCase{"TheLargest", "  \r\n" + Frame(kLine, "4294967295"), 4294967295u},
        CodeCase{"AProgramThatWritesAFrame", "  \r\nhello\r\n" + Frame(kLine, "1359"), 1359u}),
    [](const auto& param) { return std::string(param.param.name); });

// Everything that goes in comes out exactly once, in order, however it is cut.
std::string Through(StreamStart* start, const std::string& bytes, size_t piece, bool wedge2Started) {
    // Holds only what Take let go. Bytes still held stay in start, so a caller that wants them
    // must call Release afterwards.
    std::string out;
    // The last piece may be shorter, as substr stops at the end. A piece of 0 would never advance.
    for (size_t at = 0; at < bytes.size(); at += piece)
        start->Take(std::string_view(bytes).substr(at, piece), wedge2Started, &out);
    return out;
}

TEST(StreamStartTest, BytesGoThroughWholeAndInOrderOnceWedge2IsKnownToRun) {
    const std::string stream =
        "  \r\n ----Tolvek wedge: pid for wedge is 12.\r\nhello\r\n" + std::string(5000, 'z');
    // Size 1 parts every CR from its LF, and the stream's own size makes a single Take.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, stream.size()}) {
        StreamStart start;
        std::string out = Through(&start, stream, piece, true);
        EXPECT_FALSE(start.holding()) << piece;
        // Asked with false although Take was told true: a stream that has been let through can no
        // longer be taken for a failed start.
        EXPECT_FALSE(start.TransientFailure(false));
        // Nothing is held by now, so Release must add nothing. A second copy of the start would
        // show in the comparison below.
        start.Release(&out);
        EXPECT_EQ(out, stream) << piece;
    }
}

TEST(StreamStartTest, UntilWedge2IsKnownToRunTheStartIsHeld) {
    StreamStart start;
    std::string out = Through(&start, "  \r\n", 1, false);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(start.holding());
    // The held bytes must come out ahead of the new ones in the same call.
    start.Take("hello", true, &out);
    EXPECT_EQ(out, "  \r\nhello");
    EXPECT_FALSE(start.holding());
}

// Only the facts decide: the number, no status, and no wedge2 in the job.
TEST(StreamStartTest, TheTransientFailureIsTheReportsCodeWithoutWedge2) {
    const struct {
        std::string stream;
        bool wedge2Started;
        bool transient;
    } cases[] = {
        {"  \r\n" + Frame(kLine, "1359"), false, true},
        {"  \r\n" + Frame(kLine, "1359"), true, false},
        {"  \r\n" + Frame(kLine, "2"), false, false},
        {"  \r\n", false, false},
    };
    for (const auto& c : cases) {
        StreamStart start;
        // Fed with false in each case, so the stream stays held. The first two cases differ only
        // in what TransientFailure is told afterwards.
        std::string out = Through(&start, c.stream, 7, false);
        EXPECT_EQ(out, "");
        EXPECT_EQ(start.TransientFailure(c.wedge2Started), c.transient) << c.stream;
        // Asking about the failure drops nothing: even a transient report is still there to be
        // released. Only Restart discards it.
        start.Release(&out);
        EXPECT_EQ(out, c.stream);
    }
}

TEST(StreamStartTest, MoreThanAnyReportIsLetThrough) {
    StreamStart start;
    // The x's alone reach the limit, so the opening and the frame's head put the stream past it.
    const std::string stream = "  \r\n" + kFrameHead + std::string(kLongestStartReport, 'x');
    // Wedge2 is never reported as started, so length alone ends the hold. Release is not called
    // either: Take itself must have handed out the held part and the rest.
    std::string out = Through(&start, stream, 4096, false);
    EXPECT_FALSE(start.holding());
    EXPECT_FALSE(start.TransientFailure(false));
    EXPECT_EQ(out, stream);
}

TEST(StreamStartTest, ARestartHoldsTheNextStreamAnew) {
    StreamStart start;
    std::string out = Through(&start, "  \r\n" + Frame(kLine, "1359"), 100, false);
    ASSERT_TRUE(start.TransientFailure(false));
    // Discards the held frame and holds again. Without that the first stream's 1359 report would
    // come out ahead of the second stream.
    start.Restart();
    out += Through(&start, "  \r\nrun\r\n", 2, false);
    EXPECT_EQ(out, "");
    start.Release(&out);
    EXPECT_EQ(out, "  \r\nrun\r\n");
    // Release ends the hold for good, so these bytes pass at once although wedge2 is still not
    // known to run.
    start.Take("after", false, &out);
    EXPECT_EQ(out, "  \r\nrun\r\nafter");
}

}  // namespace
}  // namespace wedge::parent
