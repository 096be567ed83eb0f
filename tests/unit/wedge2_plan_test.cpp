// wedge2's decisions over the simulated platform: each refusal with its
// exact status and text, and where the program is looked for.
#include "wedge2/plan.h"

#include <gtest/gtest.h>

#include <string>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "platform/sim/sim.h"
#include "wedge2/program.h"

namespace wedge::wedge2 {
namespace {

const std::u16string kTitle = u" \"Tolvek: Console - closing this window will kill your program. (812)\"";

std::u16string Line(std::u16string_view message, std::u16string_view command) {
    return u"\"C:\\app\\wedge2.exe\" 812 4 0 " + std::u16string(message) + u" " + std::u16string(command) + kTitle;
}

class Wedge2PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ResetWorld();
        sim::PutFolder(dir_.Wide());
    }
    testing::TempDir dir_;
};

struct RefusalCase {
    const char* name;
    std::u16string line;
    uint32_t status;
    std::string text;
};

class Wedge2RefusalTest : public Wedge2PlanTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Wedge2RefusalTest, EndsWithItsStatusAndText) {
    const Plan plan = PlanRun(GetParam().line, u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, GetParam().status);
    EXPECT_EQ(ToUtf8(plan.refusal->text), GetParam().text);
}

const char kUsage[] =
    ".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
    "\"not-found message\" directory program [arguments]\r\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, Wedge2RefusalTest,
    ::testing::Values(
        RefusalCase{"Empty", u"", kStatusBadCommandLine, std::string("wedge2: bad command line: the line is empty") + kUsage},
        RefusalCase{"NoFlags", u"\"C:\\w2.exe\" 812", kStatusBadCommandLine,
                    std::string("wedge2: bad command line: the flags value is missing") + kUsage},
        RefusalCase{"BadClasspath", u"\"C:\\w2.exe\" 812 4 7 \"\" C:\\ x.exe", kStatusBadCommandLine,
                    std::string("wedge2: bad command line: the classpath-additions number is not 0, 1, 2 or 3") +
                        kUsage},
        RefusalCase{"NoProgram", Line(u"\"\"", u"C:\\work"), kStatusCannotStart,
                    "wedge2: the command \"C:\\work\" names no program; it needs a working directory and a "
                    "program.\r\n"},
        RefusalCase{"NoProgramWithMessage", Line(u"\"gone\"", u"C:\\work"), kStatusCannotStart, "gone\r\n"},
        RefusalCase{"MissingProgramWithMessage", Line(u"\"Cannot find \\\"x\\\"\"", u"\"\" nosuch"),
                    kStatusCannotStart, "Cannot find \"x\"\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Wedge2PlanTest, MissingProgramNamesItAndTheSystemsReason) {
    const std::u16string directory = dir_.Wide();
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + directory + u"\" nosuch"), u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(plan.refusal->text), "wedge2: could not start \"nosuch.exe\" in \"" + ToUtf8(directory) +
                                              "\": The system cannot find the file specified (error 2).\r\n");
}

TEST_F(Wedge2PlanTest, MissingDirectoryIsRefusedBeforeAnySearch) {
    const std::u16string missing = dir_.Wide("gone");
    dir_.Write("elsewhere/prog.exe", "MZ");
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + missing + u"\" prog"), u"/", dir_.Wide("elsewhere"));
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(plan.refusal->text), "wedge2: the working directory \"" + ToUtf8(missing) +
                                              "\" cannot be used: The system cannot find the file specified (error 2).\r\n");
    EXPECT_EQ(plan.refusal->record, (StatusRecord{Outcome::NotFound, 2}));
    for (const std::string& call : sim::TheWorld().log) EXPECT_EQ(call.rfind("SearchPathW", 0), std::string::npos);
}

struct ResolutionCase {
    const char* name;
    bool inDirectory;
    bool onPath;
    std::string expected;  // "dir", "path" or "" for not found
};

class Wedge2ResolutionTest : public Wedge2PlanTest, public ::testing::WithParamInterface<ResolutionCase> {};

// The working directory comes before PATH; PATH is searched only when the
// directory does not hold the program.
TEST_P(Wedge2ResolutionTest, DirectoryThenPath) {
    if (GetParam().inDirectory) dir_.Write("work/tool.exe", "MZ");
    if (GetParam().onPath) dir_.Write("bin/tool.exe", "MZ");
    dir_.Write("work/keep", "");
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + dir_.Wide("work") + u"\" tool a  \"b c\""), u"/",
                              dir_.Wide("missing") + u";" + dir_.Wide("bin"));
    if (GetParam().expected.empty()) {
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        return;
    }
    ASSERT_FALSE(plan.refusal) << ToUtf8(plan.refusal->text);
    const std::u16string found = dir_.Wide(GetParam().expected == "dir" ? "work" : "bin") + u"/tool.exe";
    EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(found));
    EXPECT_EQ(ToUtf8(plan.start.commandLine), "\"" + ToUtf8(found) + "\" a  \"b c\"");
    EXPECT_EQ(ToUtf8(plan.start.directory), ToUtf8(dir_.Wide("work")));
}

INSTANTIATE_TEST_SUITE_P(Places, Wedge2ResolutionTest,
                         ::testing::Values(ResolutionCase{"OnlyInDirectory", true, false, "dir"},
                                           ResolutionCase{"Both", true, true, "dir"},
                                           ResolutionCase{"OnlyOnPath", false, true, "path"},
                                           ResolutionCase{"Nowhere", false, false, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Wedge2PlanTest, EmptyDirectoryTokenSearchesTheCurrentDirectory) {
    dir_.Write("here/tool.exe", "MZ");
    const Plan plan = PlanRun(Line(u"\"\"", u"\"\" tool"), dir_.Wide("here"), std::nullopt);
    ASSERT_FALSE(plan.refusal);
    EXPECT_TRUE(plan.start.directory.empty());
    EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(dir_.Wide("here") + u"/tool.exe"));
}

TEST_F(Wedge2PlanTest, FailedStartUsesTheMessageOrNamesTheProgram) {
    Start start;
    start.candidate = u"tool.exe";
    start.directory = u"C:\\work";
    EXPECT_EQ(ToUtf8(CannotStart(start, 193).text),
              "wedge2: could not start \"tool.exe\" in \"C:\\work\": tool.exe is not a valid Win32 application (error "
              "193).\r\n");
    EXPECT_EQ(CannotStart(start, 193).record, (StatusRecord{Outcome::CannotStart, 193}));
    EXPECT_EQ(CannotStart(start, 2).record, (StatusRecord{Outcome::NotFound, 2}));
    EXPECT_EQ(ToUtf8(CannotStart(start, 4242).text),
              "wedge2: could not start \"tool.exe\" in \"C:\\work\": system error (error 4242).\r\n");
    start.line.notFoundMessage = u"install the tool";
    const Refusal refusal = CannotStart(start, 5);
    EXPECT_EQ(refusal.status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(refusal.text), "install the tool\r\n");
}

}  // namespace
}  // namespace wedge::wedge2

namespace wedge::wedge2 {
namespace {

TEST_F(Wedge2PlanTest, EmptyProgramNameIsRefusedClearly) {
    const Plan plan = PlanRun(Line(u"\"\"", u"C:\\work \"\" a"), u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(plan.refusal->text), "wedge2: the program's name is empty in the command \"C:\\work \"\" a\".\r\n");
    EXPECT_EQ(plan.refusal->record.outcome, Outcome::NotFound);
}

// A program line that CreateProcessW would refuse (or Wine would cut) is
// refused here, one unit past the limit; one that fits starts whole.
TEST_F(Wedge2PlanTest, ProgramLineAtTheLimit) {
    dir_.Write("work/t.exe", "MZ");
    const std::u16string path = dir_.Wide("work") + u"/t.exe";
    const size_t room = 32766 - (path.size() + 3);  // "\"path\" " before the argument
    for (size_t length : {room, room + 1}) {
        const Plan plan =
            PlanRun(Line(u"\"\"", u"\"" + dir_.Wide("work") + u"\" t " + std::u16string(length, u'x')), u"/", std::nullopt);
        if (length == room) {
            ASSERT_FALSE(plan.refusal);
            EXPECT_EQ(plan.start.commandLine.size(), 32766u);
            continue;
        }
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        EXPECT_EQ(plan.refusal->record, (StatusRecord{Outcome::CannotStart, 206}));
        EXPECT_EQ(ToUtf8(plan.refusal->text),
                  "wedge2: the command line for \"" + ToUtf8(path) + "\" takes 32767 characters; Windows passes at most 32766.\r\n");
    }
}

TEST(Wedge2PauseTest, OnlyWithTheBitAndAVisibleConsole) {
    EXPECT_FALSE(PausesAfterRun(0x04));
    EXPECT_TRUE(PausesAfterRun(0x104));
    EXPECT_TRUE(PausesAfterRun(0x110));
    EXPECT_FALSE(PausesAfterRun(0x144));  // hidden
    EXPECT_FALSE(PausesAfterRun(0x100));  // mode 0: hidden too
    EXPECT_FALSE(PausesAfterRun(0x11C));
}

}  // namespace
}  // namespace wedge::wedge2
