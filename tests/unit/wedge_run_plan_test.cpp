// wedge-run's decisions over the simulated platform: which wedge it starts,
// with which line, and each refusal with its exact status and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "platform/sim/sim.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge_run/plan.h"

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
        RefusalCase{
            "MissingWedge",
            {u"--wedge", u"WEDGE/none.exe", u".", u"p"},
            kStatusChainFailed,
            "wedge-run: cannot find the wedge \"WEDGE/none.exe\": The system cannot find the file specified "
            "(error 2). Give its path with --wedge PATH.\r\n"},
        RefusalCase{
            "WedgeIsAFolder",
            {u"--wedge", u"WEDGE", u".", u"p"},
            kStatusChainFailed,
            "wedge-run: cannot find the wedge \"WEDGE\": system error (error 267). Give its path with "
            "--wedge PATH.\r\n"},
        RefusalCase{"NulInAnArgument",
                    {u".", u"p", std::u16string(u"a\0b", 3)},
                    kStatusChainFailed,
                    "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"},
        RefusalCase{
            "NulInAValue",
            {u"--set", std::u16string(u"A=\0", 3), u".", u"p"},
            kStatusChainFailed,
            "wedge-run: a text of the request holds a NUL character, which cannot be passed on.\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// Last, so that no directive of the user's can point it elsewhere, and asked
// for by the flags, which nothing inherited can set.
TEST_F(WedgeRunPlanTest, StatusHandleGoesLastAsASetDirectiveAndTheFlagsAskForIt) {
    const Options options = Parsed({u"--set", u"WEDGE_STATUS_HANDLE=1", u".", u"p"});
    const Plan plan = PlanRun(options, own_, 1234u);
    ASSERT_FALSE(plan.refusal);
    Request request = RequestFor(options);
    request.directives.push_back({DirectiveKind::Set, kStatusHandleVariable, u"1234"});
    request.flags |= WEDGE_FLAG_CHANNELS;
    EXPECT_EQ(ToUtf8(plan.start.commandLine),
              "\"" + ToUtf8(dir_.Wide("wedge.exe")) + "\" " + ToUtf8(*EncodeRequest(request)));
}

TEST_F(WedgeRunPlanTest, ControlHandleFollowsTheStatusHandle) {
    const Options options = Parsed({u"--set", u"WEDGE_CONTROL_HANDLE=1", u".", u"p"});
    const Plan plan = PlanRun(options, own_, 1234u, 1240u);
    ASSERT_FALSE(plan.refusal);
    Request request = RequestFor(options);
    request.directives.push_back({DirectiveKind::Set, kStatusHandleVariable, u"1234"});
    request.directives.push_back({DirectiveKind::Set, kControlHandleVariable, u"1240"});
    request.flags |= WEDGE_FLAG_CHANNELS;
    EXPECT_EQ(ToUtf8(plan.start.commandLine),
              "\"" + ToUtf8(dir_.Wide("wedge.exe")) + "\" " + ToUtf8(*EncodeRequest(request)));
}

// The line the wedge builds for wedge2, measured with the real writer: the
// estimate must never fall short of it, for any pid, mode or message.
TEST_F(WedgeRunPlanTest, LongestWedge2LineCoversWhatTheWedgeBuilds) {
    const std::u16string wedge = u"C:\\app\\plomtarix.exe";
    for (int32_t flags : {4, 12, 16, 0x8C, -1, -16, INT32_MIN}) {
        for (const char16_t* message : {u"", u"say \"hi\"", u"ends\\"}) {
            Request request;
            request.flags = flags;
            request.command = u"C:\\w prog.exe a b";
            request.directives.push_back({DirectiveKind::Information, kNotFoundMessageKeyword, message});
            const std::u16string text(message);
            const std::u16string quoted = QuoteArgument(&text);
            size_t longest = 0;
            // What the wedge may send: the retired mode made 0x04, or the
            // value after a cygwin fallback.
            const int32_t read = ModeOf(flags) == WEDGE_MODE_DEBUG_CONNECT ? flags - 8 : flags;
            for (int32_t sent : {read, ModeOf(read) == WEDGE_MODE_CYGWIN ? FallBackToDosShell(read) : read}) {
                const std::u16string line = WriteWedge2CommandLine(u"C:\\app\\plomtarix2.exe", INT32_MIN,
                                                                   sent, 3, quoted, request.command) +
                                            AppendedConsoleTitle(-2147483647);
                longest = std::max(longest, line.size());
            }
            EXPECT_GE(LongestWedge2Line(request, wedge), longest) << flags << " " << ToUtf8(text);
            EXPECT_LE(LongestWedge2Line(request, wedge), longest + 2) << flags;
        }
    }
}

TEST_F(WedgeRunPlanTest, RequestTooLongSaysByHowMuch) {
    const Options fits = Parsed({u".", u"p", u"x"});
    const size_t room = kLongestCommandLine - LongestWedge2Line(RequestFor(fits), dir_.Wide("wedge.exe"));
    for (size_t extra : {size_t{0}, size_t{1}, size_t{12}}) {
        const Options options = Parsed({u".", u"p", std::u16string(1 + room + extra, u'x')});
        const Plan plan = PlanRun(options, own_);
        if (extra == 0) {
            EXPECT_FALSE(plan.refusal);
            continue;
        }
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusChainFailed);
        EXPECT_EQ(ToUtf8(plan.refusal->text)
                      .rfind("wedge-run: the request is " + std::to_string(extra) +
                                 (extra == 1 ? " character" : " characters") +
                                 " too long: its command line would take " +
                                 std::to_string(kLongestCommandLine + extra) + " characters",
                             0),
                  0u)
            << ToUtf8(plan.refusal->text);
    }
}

TEST(WedgeRunStatusTest, UsageAndStartFailures) {
    sim::ResetWorld();
    EXPECT_EQ(UsageRefusal(u"unknown option \"--x\"").status, kStatusChainFailed);
    EXPECT_EQ(ToUtf8(UsageRefusal(u"unknown option \"--x\"").text),
              "wedge-run: unknown option \"--x\".\r\nTry \"wedge-run --help\".\r\n");
    EXPECT_EQ(ToUtf8(WedgeStartFailure(u"C:\\w.exe", 193).text),
              "wedge-run: cannot start the wedge \"C:\\w.exe\": \"C:\\w.exe\" is not a valid Win32 "
              "application (error "
              "193).\r\n");
    EXPECT_EQ(WedgeStartFailure(u"C:\\w.exe", 193).status, kStatusChainFailed);
}

TEST(WedgeRunStatusTest, ChannelRecordsBecomeTheRunsStatus) {
    struct Case {
        std::optional<StatusRecord> record;
        int status;
    };
    for (const Case& c :
         {Case{StatusRecord{Outcome::Exit, 0}, 0}, Case{StatusRecord{Outcome::Exit, 3}, 3},
          Case{StatusRecord{Outcome::Exit, 1000000}, 1000000},
          Case{StatusRecord{Outcome::Exit, 0xC0000005u}, static_cast<int>(0xC0000005u)},
          Case{StatusRecord{Outcome::NotFound, 2}, 127}, Case{StatusRecord{Outcome::CannotStart, 193}, 126},
          Case{StatusRecord{Outcome::Refused, 2}, 125}, Case{std::nullopt, 125}})
        EXPECT_EQ(RunStatus(c.record), c.status);
}

}  // namespace
}  // namespace wedge::run
