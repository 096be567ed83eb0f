// The hold on a stream's start: only the wedge's report of a failed start of
// wedge2 with 1359 is held to the wedge's end and dropped; everything else
// reaches the parent whole, in order, once, as soon as it cannot be that
// report.
#include <gtest/gtest.h>

#include <string>

#include "parent/stream_start.h"

namespace wedge::parent {
namespace {

const std::string kLine = "\"C:\\app\\wedge2.exe\" 4242 132 0 \"\" C:\\work prog.exe \"a b\"";
const std::string kFrameHead = "\r\n ----Tolvek wedge error: could not run (";

std::string Frame(const std::string& line, const std::string& code,
                  const std::string& text = "Internal error.\r\r\n") {
    return kFrameHead + line + ").\r\n     error # " + code + " \"" + text + "\".\r\n";
}

struct ClassifyCase {
    const char* name;
    std::string bytes;
    StreamStartKind kind;
};

class ClassifyStreamStartTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyStreamStartTest, Kind) {
    EXPECT_EQ(ClassifyStreamStart(GetParam().bytes), GetParam().kind);
}

constexpr auto U = StreamStartKind::Undecided;
constexpr auto O = StreamStartKind::Other;
constexpr auto T = StreamStartKind::TransientFailure;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyStreamStartTest,
    ::testing::Values(
        ClassifyCase{"Nothing", "", U}, ClassifyCase{"PartOfTheOpening", "  \r", U},
        ClassifyCase{"TheOpening", "  \r\n", U}, ClassifyCase{"NotTheOpening", " x", O},
        ClassifyCase{"TheProgramsBytes", "  \r\nhello\r\n", O},
        ClassifyCase{"Wedge2sMessage", "  \r\nprog.exe: The system cannot find the file specified.\r\n", O},
        ClassifyCase{"PidLine", "  \r\n ----Tolvek wedge: pid for wedge is 12.\r\n", U},
        ClassifyCase{"PartOfAPidLine", "  \r\n ----Tolvek wedge: pid f", U},
        ClassifyCase{"PartOfTheFrameHead", "  \r\n\r\n ----Tolvek wedge err", U},
        ClassifyCase{"AnotherFrame", "  \r\n\r\n ----Tolvek wedge warning: could not set env var", O},
        ClassifyCase{"TheReport", "  \r\n" + Frame(kLine, "1359"), T},
        ClassifyCase{"TheReportAfterThePidLine",
                     "  \r\n ----Tolvek wedge: pid for wedge is 12.\r\n" + Frame(kLine, "1359"), T},
        ClassifyCase{"TheReportAfterTheRetiredModesNotice",
                     "  \r\n ----Tolvek wedge: debug connect mode is no longer supported\r\n"
                     "                    due to problems with virus blockers.\r\n"
                     "                    Switching to DOS shell connection.\r\n" +
                         Frame(kLine, "1359"),
                     T},
        ClassifyCase{"TheReportAfterTheCygwinWarning",
                     "  \r\n ----Tolvek wedge warning: could not find cygwin1.dll.\r\n"
                     " ----   If you are using Cygwin, you may need to add the\r\n"
                     " ----   directory containing cygwin1.dll to your path.\r\n"
                     " ----   DOS shell will be used instead of cygwin wedge.\r\n" +
                         Frame(kLine, "1359"),
                     T},
        ClassifyCase{"ALineWithLineEndsAndQuotes", "  \r\n" + Frame(kLine + " \"x\r\ny\" ", "1359"), T},
        ClassifyCase{"ATextThatTheWedgeCut",
                     "  \r\n" + kFrameHead + kLine + ").\r\n     error # 1359 \"Intern", T},
        ClassifyCase{"AnotherCode", "  \r\n" + Frame(kLine, "2"), U},
        ClassifyCase{"AnotherCodeAfterALineThatShowsTheTransientOne",
                     "  \r\n" + Frame(kLine + ").\r\n     error # 1359 \"x\".\r\n", "5"), U},
        ClassifyCase{"BytesAfterTheReport", "  \r\n" + Frame(kLine, "1359") + "more", U},
        ClassifyCase{"PartOfTheReport", "  \r\n" + kFrameHead + kLine, U},
        ClassifyCase{"LongerThanAnyReport", "  \r\n" + kFrameHead + std::string(kLongestStartReport, 'x'),
                     O}),
    [](const auto& param) { return std::string(param.param.name); });

// Everything that goes in comes out exactly once, in order, however it is cut.
std::string Through(StreamStart* start, const std::string& bytes, size_t piece) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        start->Take(std::string_view(bytes).substr(at, piece), &out);
    return out;
}

TEST(StreamStartTest, ARunsBytesGoThroughWholeAndInOrderOnceTheyCannotBeTheReport) {
    const std::string stream =
        "  \r\n ----Tolvek wedge: pid for wedge is 12.\r\nhello\r\n" + std::string(5000, 'z');
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, stream.size()}) {
        StreamStart start;
        std::string out = Through(&start, stream, piece);
        EXPECT_FALSE(start.holding()) << piece;
        EXPECT_FALSE(start.TransientFailure(false));
        start.Finish(&out);
        EXPECT_EQ(out, stream) << piece;
    }
}

TEST(StreamStartTest, TheReportIsHeldAndDroppedOnlyWhenNoStatusCame) {
    const std::string report = "  \r\n" + Frame(kLine, "1359");
    for (bool statusArrived : {false, true}) {
        StreamStart start;
        std::string out = Through(&start, report, 7);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(start.holding());
        // A status means that the program ran and wrote the same bytes.
        EXPECT_EQ(start.TransientFailure(statusArrived), !statusArrived);
        start.Finish(&out);
        EXPECT_EQ(out, report);
    }
}

TEST(StreamStartTest, ARestartHoldsTheNextStreamAnew) {
    StreamStart start;
    std::string out = Through(&start, "  \r\n" + Frame(kLine, "1359"), 100);
    ASSERT_TRUE(start.TransientFailure(false));
    start.Restart();
    out += Through(&start, "  \r\nrun\r\n", 2);
    start.Finish(&out);
    EXPECT_EQ(out, "  \r\nrun\r\n");
}

TEST(StreamStartTest, AnUndecidedStartGoesToTheParentAtTheEnd) {
    StreamStart start;
    std::string out = Through(&start, "  \r\n" + Frame(kLine, "2"), 5);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(start.TransientFailure(false));
    start.Finish(&out);
    EXPECT_EQ(out, "  \r\n" + Frame(kLine, "2"));
    start.Take("after", &out);
    EXPECT_EQ(out, "  \r\n" + Frame(kLine, "2") + "after");
}

}  // namespace
}  // namespace wedge::parent
