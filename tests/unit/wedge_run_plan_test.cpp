// wedge-run's decisions over the simulated platform: which wedge it starts,
// with which line, and each refusal with its exact status and text.
#include "wedge_run/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "platform/sim/sim.h"
#include "protocol/request_encoder.h"

namespace wedge::run {
namespace {

class WedgeRunPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ResetWorld();
        dir_.Write("wedge.exe", "MZ");
        own_ = dir_.Wide("wedge-run.exe");
    }
    Options Parsed(const std::vector<std::u16string>& arguments) {
        Options options;
        std::u16string error;
        EXPECT_TRUE(ParseOptions(arguments, &options, &error)) << ToUtf8(error);
        return options;
    }
    testing::TempDir dir_;
    std::u16string own_;
};

TEST_F(WedgeRunPlanTest, StartsTheWedgeBesideItselfWithTheEncodedRequest) {
    const Options options = Parsed({u"--set", u"A=1", u"--", u"C:\\work", u"hello.exe", u"two words"});
    const Plan plan = PlanRun(options, own_);
    ASSERT_FALSE(plan.refusal) << ToUtf8(plan.refusal->text);
    EXPECT_EQ(ToUtf8(plan.start.wedgePath), ToUtf8(dir_.Wide("wedge.exe")));
    EXPECT_EQ(ToUtf8(plan.start.commandLine),
              "\"" + ToUtf8(dir_.Wide("wedge.exe")) + "\" " + ToUtf8(*EncodeRequest(RequestFor(options))));
}

TEST_F(WedgeRunPlanTest, DefaultWedgeIsBesideTheProgram) {
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"C:\\tools\\wedge-run.exe")), "C:\\tools\\wedge.exe");
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"/opt/wr")), "/opt/wedge.exe");
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"wedge-run.exe")), "wedge.exe");
}

TEST_F(WedgeRunPlanTest, RelativeWedgeIsMadeFull) {
    sim::TheWorld().currentDirectory = dir_.Wide();
    const Plan plan = PlanRun(Parsed({u"--wedge", u"wedge.exe", u".", u"p"}), own_);
    ASSERT_FALSE(plan.refusal);
    EXPECT_EQ(ToUtf8(plan.start.wedgePath), ToUtf8(dir_.Wide() + u"/wedge.exe"));
}

struct RefusalCase {
    const char* name;
    std::vector<std::u16string> arguments;  // "WEDGE" stands for the temporary folder
    int status;
    std::string text;  // "WEDGE" stands for the temporary folder
};

class WedgeRunRefusalTest : public WedgeRunPlanTest, public ::testing::WithParamInterface<RefusalCase> {};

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
    const Plan plan = PlanRun(Parsed(arguments), own_);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, GetParam().status);
    EXPECT_EQ(ToUtf8(plan.refusal->text), Replaced(GetParam().text, ToUtf8(dir_.Wide())));
}

INSTANTIATE_TEST_SUITE_P(
    Options, WedgeRunRefusalTest,
    ::testing::Values(
        RefusalCase{"MissingWedge", {u"--wedge", u"WEDGE/none.exe", u".", u"p"}, kStatusFailed,
                    "wedge-run: cannot find the wedge \"WEDGE/none.exe\": The system cannot find the file specified "
                    "(error 2). Give its path with --wedge PATH.\r\n"},
        RefusalCase{"WedgeIsAFolder", {u"--wedge", u"WEDGE", u".", u"p"}, kStatusFailed,
                    "wedge-run: cannot find the wedge \"WEDGE\": system error (error 267). Give its path with "
                    "--wedge PATH.\r\n"},
        RefusalCase{"NulInAnArgument", {u".", u"p", std::u16string(u"a\0b", 3)}, kStatusUsage,
                    "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"},
        RefusalCase{"NulInAValue", {u"--set", std::u16string(u"A=\0", 3), u".", u"p"}, kStatusUsage,
                    "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WedgeRunPlanTest, RequestTooLongIsRefusedWithItsLength) {
    const Options options = Parsed({u".", u"p", std::u16string(32766, u'x')});
    const Plan plan = PlanRun(options, own_);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusUsage);
    const size_t length = 3 + dir_.Wide("wedge.exe").size() + EncodeRequest(RequestFor(options))->size();
    EXPECT_EQ(ToUtf8(plan.refusal->text), "wedge-run: the request takes " + ToUtf8(DecimalText(static_cast<uint32_t>(length))) +
                                              " characters once encoded; Windows passes at most 32766.\r\n");
}

TEST(WedgeRunStatusTest, UsageAndStartFailures) {
    sim::ResetWorld();
    EXPECT_EQ(UsageRefusal(u"unknown option \"--x\"").status, kStatusUsage);
    EXPECT_EQ(ToUtf8(UsageRefusal(u"unknown option \"--x\"").text),
              "wedge-run: unknown option \"--x\".\r\nTry \"wedge-run --help\".\r\n");
    EXPECT_EQ(ToUtf8(WedgeStartFailure(u"C:\\w.exe", 193).text),
              "wedge-run: cannot start the wedge \"C:\\w.exe\": %1 is not a valid Win32 application (error 193).\r\n");
    EXPECT_EQ(WedgeStartFailure(u"C:\\w.exe", 193).status, kStatusFailed);
    EXPECT_EQ(RunStatus(0u), 0);
    EXPECT_EQ(RunStatus(std::nullopt), 0);
}

}  // namespace
}  // namespace wedge::run
