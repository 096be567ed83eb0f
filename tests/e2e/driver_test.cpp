// The wedge's own texts for requests it refuses, byte for byte, with exit
// status 0.
#include <gtest/gtest.h>

#include "harness.h"
#include "spy_report.h"

namespace {

using e2e::RunProgram;

std::wstring Wedge() {
    return e2e::Join(e2e::DistDir(), L"wedge.exe");
}

// One run of the wedge: tail follows the program's path on the command line, and bytes is the
// whole stream expected back, with the leading spaces and each CR LF counted.
struct RefusedRequest {
    const wchar_t* tail;
    const char* bytes;
};

class RefusedRequestTest : public ::testing::TestWithParam<RefusedRequest> {};

TEST_P(RefusedRequestTest, WritesItsMessage) {
    auto result = RunProgram(Wedge(), GetParam().tail);
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(result.exited);
    // A refusal ends with 0 just as a good run may, so the byte comparison below is what tells
    // them apart.
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes, GetParam().bytes);
}

// The tails fall into two groups. Without a lower-case \e of a single backslash, the wedge reports
// a missing end flag: the tail is empty, a bare 4, \\e4 or \E4. Where \e is there but no digit
// follows it directly, as in \ex4, \e- 4 or \e at the very end, it reports bad flags.
INSTANTIATE_TEST_SUITE_P(
    Tails, RefusedRequestTest,
    ::testing::Values(
        RefusedRequest{L"", "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n"},
        RefusedRequest{L"4 C:\\work x.exe",
                       "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n"},
        RefusedRequest{L"\\\\e4 x",
                       "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n"},
        RefusedRequest{L"\\E4 x", "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n"},
        RefusedRequest{L"\\ex4 C:\\work x.exe",
                       "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n"},
        RefusedRequest{L"\\e", "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n"},
        RefusedRequest{L"\"A\\rB\\n\\e",
                       "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n"},
        RefusedRequest{L"\\e- 4 z",
                       "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n"}));

// The wedge under another file name in a folder of the test's own.
class RenamedWedge {
public:
    explicit RenamedWedge(const std::wstring& relativeName) : folder_(L"wedge-e2e") {
        std::wstring target = e2e::Join(folder_.path(), relativeName);
        std::wstring parent = target.substr(0, target.find_last_of(L'\\'));
        // Creates one level only, so relativeName may hold at most one folder below the temporary
        // one. The result is not looked at because a missing folder makes the copy below fail.
        CreateDirectoryW(parent.c_str(), nullptr);
        if (!CopyFileW(Wedge().c_str(), target.c_str(), FALSE)) throw std::runtime_error("copy failed");
        path_ = target;
    }
    const std::wstring& path() const {
        return path_;
    }
    bool FolderHasDot() const {
        return folder_.path().find(L'.') != std::wstring::npos;
    }

private:
    e2e::TempFolder folder_;
    std::wstring path_;
};

TEST(ModulePathTest, WithoutAnyDotStopsWithoutLineEnd) {
    RenamedWedge wedge(L"nodot\\wedge");
    // The wedge sees its full path, so a dot in the temporary folder's own path would defeat the
    // case; that path is known only once the folder has been made.
    if (wedge.FolderHasDot()) GTEST_SKIP() << "the temporary folder's name holds a '.'";
    auto result = RunProgram(wedge.path(), L"\\e4 C:\\work x.exe");
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes, "   ----Tolvek wedge error: unexpected module filename.");
}

TEST(ModulePathTest, DotOnlyInAFolderNameIsAccepted) {
    RenamedWedge wedge(L"tools.d\\wedge");
    // The bare \e is refused for its flags, which shows that the run got past the module name
    // check.
    auto result = RunProgram(wedge.path(), L"\\e");
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes, "  \r\n ----Tolvek wedge internal error: bad flags argument to wedge.\r\n");
}

// The retired debug-connect mode with the announce bit: the notice, then the
// pid line, and wedge2 gets the DOS shell mode with the bit kept.
TEST(AnnounceTest, DebugConnectNoticeAndPidLine) {
    e2e::SpyFolder wedge;
    // 140 is 128 + 12, and wedge2 must receive 132, which is 128 + 4: the 128 stays while the mode
    // goes from 12 to 4.
    auto result = wedge.Run(L"\\e140 C:\\w x.exe");
    ASSERT_TRUE(result.started) << result.startError;
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.bytes,
              "  \r\n ----Tolvek wedge: debug connect mode is no longer supported\r\n"
              "                    due to problems with virus blockers.\r\n"
              "                    Switching to DOS shell connection.\r\n"
              " ----Tolvek wedge: pid for wedge is " +
                  std::to_string(result.processId) + ".\r\n");
    e2e::SpyReport report;
    ASSERT_TRUE(wedge.ReadReport(&report));
    const std::wstring start = L"\"" + wedge.Path(L"wedge2.exe") + L"\" " +
                               std::to_wstring(result.processId) + L" 132 0 \"\" C:\\w x.exe \"";
    // Compares the beginning only; a command line shorter than start gives a shorter substring and
    // so a plain mismatch.
    EXPECT_EQ(report.commandLine.substr(0, start.size()), start);
}

}  // namespace
