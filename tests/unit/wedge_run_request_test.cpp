// wedge-run's request made with the library's calls alone: its options give
// the line that the same calls of any parent give, and a start the library
// refuses ends wedge-run with its status and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "parent/request.h"
#include "platform/sim/sim.h"
#include "wedge/parent.h"
#include "wedge_run/options.h"
#include "wedge_run/refusal.h"
#include "wedge_run/run_request.h"

namespace wedge::run {
namespace {

const wedge_char* W(const char16_t* text) {
    return reinterpret_cast<const wedge_char*>(text);
}

class WedgeRunRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ResetWorld();
        dir_.Write("wedge.exe", "MZ");
        sim::TheWorld().modulePath = dir_.Wide("wedge-run.exe");
        ASSERT_EQ(wedge_request_create(&request_), WEDGE_OK);
    }
    void TearDown() override {
        wedge_request_free(request_);
    }
    Options Parsed(const std::vector<std::u16string>& arguments) {
        Options options;
        std::u16string error;
        EXPECT_TRUE(ParseOptions(arguments, &options, &error)) << ToUtf8(error);
        return options;
    }
    // The refusal wedge-run ends with for these arguments; none when the
    // library would start them.
    std::optional<Refusal> RefusalFor(const std::vector<std::u16string>& arguments) {
        const Built built = BuildRequest(Parsed(arguments), request_);
        if (built.code != WEDGE_OK) return StartRefusal(built.code, built.message);
        const int checked = wedge_request_check(request_);
        if (checked == WEDGE_OK) return std::nullopt;
        return StartRefusal(
            checked, std::u16string(reinterpret_cast<const char16_t*>(wedge_request_message(request_))));
    }
    testing::TempDir dir_;
    wedge_request* request_ = nullptr;
};

TEST_F(WedgeRunRequestTest, TheOptionsGiveTheLineOfTheSameCalls) {
    ASSERT_EQ(BuildRequest(
                  Parsed({u"--set", u"A=1", u"--not-found-message", u"gone \"x\"", u"--hide", u"--pty=plain",
                          u"--timeout", u"2", u"--", u"C:\\work", u"hello.exe", u"two words"}),
                  request_)
                  .code,
              WEDGE_OK);
    wedge_request* same = nullptr;
    ASSERT_EQ(wedge_request_create(&same), WEDGE_OK);
    wedge_request_set(same, W(u"A"), W(u"1"));
    wedge_request_not_found_message(same, W(u"gone \"x\""));
    wedge_request_set_flags(same, WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_HIDE_CONSOLE);
    wedge_request_set_pseudo_console(same, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0);
    wedge_request_set_time_limit(same, 2000, 0);
    wedge_request_set_directory(same, W(u"C:\\work"));
    wedge_request_set_program(same, W(u"hello.exe"));
    wedge_request_add_argument(same, W(u"two words"));
    EXPECT_EQ(ToUtf8(parent::Prepare(*request_, {99, 100}).commandLine),
              ToUtf8(parent::Prepare(*same, {99, 100}).commandLine));
    EXPECT_EQ(request_->timeLimitMs, same->timeLimitMs);
    wedge_request_free(same);
}

// GNU timeout's 0 is no limit, with a kill-after or without.
TEST_F(WedgeRunRequestTest, ATimeoutOfNothingIsNoLimit) {
    ASSERT_EQ(BuildRequest(Parsed({u"--timeout", u"0", u"--kill-after", u"5", u".", u"p"}), request_).code,
              WEDGE_OK);
    EXPECT_EQ(request_->timeLimitMs, 0u);
    EXPECT_EQ(request_->killAfterMs, 0u);
}

struct RefusalCase {
    const char* name;
    std::vector<std::u16string> arguments;  // "WEDGE" stands for the temporary folder
    std::string text;                       // "WEDGE" stands for the temporary folder
};

class WedgeRunRefusalTest : public WedgeRunRequestTest, public ::testing::WithParamInterface<RefusalCase> {};

std::string Replaced(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("WEDGE")) != std::string::npos;) text.replace(at, 5, folder);
    return text;
}

TEST_P(WedgeRunRefusalTest, EndsWithItsStatusAndText) {
    std::vector<std::u16string> arguments;
    for (std::u16string argument : GetParam().arguments) {
        const size_t at = argument.find(u"WEDGE");
        if (at != std::u16string::npos) argument.replace(at, 5, dir_.Wide());
        arguments.push_back(argument);
    }
    const std::optional<Refusal> refusal = RefusalFor(arguments);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, kStatusChainFailed);
    EXPECT_EQ(ToUtf8(refusal->text), Replaced(GetParam().text, ToUtf8(dir_.Wide())));
}

INSTANTIATE_TEST_SUITE_P(
    Options, WedgeRunRefusalTest,
    ::testing::Values(
        RefusalCase{
            "MissingWedge",
            {u"--wedge", u"WEDGE/none.exe", u".", u"p"},
            "wedge-run: cannot find the wedge \"WEDGE/none.exe\": The system cannot find the file specified "
            "(error 2). Give its path with --wedge PATH.\r\n"},
        RefusalCase{
            "WedgeIsAFolder",
            {u"--wedge", u"WEDGE", u".", u"p"},
            "wedge-run: cannot find the wedge \"WEDGE\": system error (error 267). Give its path with "
            "--wedge PATH.\r\n"},
        RefusalCase{"NulInAnArgument",
                    {u".", u"p", std::u16string(u"a\0b", 3)},
                    "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"},
        RefusalCase{
            "NulInAValue",
            {u"--set", std::u16string(u"A=\0", 3), u".", u"p"},
            "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WedgeRunRequestTest, TheDefaultWedgeIsBesideWedgeRun) {
    EXPECT_FALSE(RefusalFor({u".", u"p"}));
    EXPECT_EQ(ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wedge_request_wedge_path(request_)))),
              ToUtf8(dir_.Wide("wedge.exe")));
}

TEST(WedgeRunRefusalTextTest, UsageSaysWhereToLook) {
    EXPECT_EQ(UsageRefusal(u"unknown option \"--x\"").status, kStatusChainFailed);
    EXPECT_EQ(ToUtf8(UsageRefusal(u"unknown option \"--x\"").text),
              "wedge-run: unknown option \"--x\".\r\nTry \"wedge-run --help\".\r\n");
    EXPECT_EQ(
        ToUtf8(StartRefusal(WEDGE_E_SYSTEM, u"cannot start the wedge \"C:\\w.exe\": access denied.").text),
        "wedge-run: cannot start the wedge \"C:\\w.exe\": access denied.\r\n");
}

}  // namespace
}  // namespace wedge::run
