// The chain's rules as the library keeps them, over the simulated platform:
// which wedge starts, the channels' directives, the line the wedge gets and
// the one it builds for wedge2 measured against Windows' limit, the statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "parent/chain_rules.h"
#include "platform/sim/sim.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"

namespace wedge::parent {
namespace {

// Checks the rules that turn a request into the start of a chain and the chain's last record into
// a status. Requests are filled in by hand and handed straight to the library's functions, first
// for the wedge's path and the channels' directives, then for the two command lines and their
// limit. The simulated world is shared between tests, so those that set it up or compare the
// system's error texts reset it first.
TEST(ChainRulesTest, TheDefaultWedgeIsBesideTheProgram) {
    // What follows the last separator, backslash or slash, gives way to wedge.exe, so /opt/wr
    // becomes /opt/wedge.exe. A path with no separator has no directory to keep and yields the
    // bare name.
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"C:\\tools\\wedge-run.exe")), "C:\\tools\\wedge.exe");
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"/opt/wr")), "/opt/wedge.exe");
    EXPECT_EQ(ToUtf8(DefaultWedgePath(u"wedge-run.exe")), "wedge.exe");
}

TEST(ChainRulesTest, ARelativeWedgeIsMadeFullAndMustBeAFile) {
    sim::ResetWorld();
    testing::TempDir dir;
    dir.Write("wedge.exe", "MZ");
    // A relative path is resolved against the simulated current directory, so it has to be set
    // before FullPath is called.
    sim::TheWorld().currentDirectory = dir.Wide();
    EXPECT_EQ(ToUtf8(FullPath(u"wedge.exe")), ToUtf8(dir.Wide() + u"/wedge.exe"));
    EXPECT_FALSE(MissingWedge(dir.Wide("wedge.exe")));
    // value_or turns a missing problem into a failed comparison with a readable text, where
    // dereferencing an empty optional would be undefined.
    EXPECT_EQ(ToUtf8(MissingWedge(dir.Wide("none.exe")).value_or(u"")),
              "cannot find the wedge \"" + ToUtf8(dir.Wide("none.exe")) +
                  "\": The system cannot find the file specified (error 2).");
    // A directory exists but is not a file, so it is refused too, with error 267 in place of error
    // 2.
    EXPECT_EQ(ToUtf8(MissingWedge(dir.Wide()).value_or(u"")),
              "cannot find the wedge \"" + ToUtf8(dir.Wide()) + "\": system error (error 267).");
}

// Last, so that no directive of the user's can point them elsewhere, and
// asked for by the flags, which nothing inherited can set.
TEST(ChainRulesTest, TheChannelsGoLastAsSetDirectivesAndTheFlagsAskForThem) {
    Request request;
    // The user's own directive for the same variable stays in the list. It loses by its place
    // alone, because the library's value is set after it.
    request.directives = {{DirectiveKind::Set, kStatusHandleVariable, u"1"}};
    request.flags = WEDGE_MODE_DOS_SHELL;
    // The handle goes in as decimal text. Each call appends one directive behind those already
    // there, so status comes before control, and the mode in the flags is left as it was.
    AskForStatus(&request, 1234);
    AskForControl(&request, 1240);
    EXPECT_EQ(request.directives,
              (std::vector<Directive>{{DirectiveKind::Set, kStatusHandleVariable, u"1"},
                                      {DirectiveKind::Set, kStatusHandleVariable, u"1234"},
                                      {DirectiveKind::Set, kControlHandleVariable, u"1240"}}));
    EXPECT_EQ(request.flags, WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_CHANNELS);
}

// The line the wedge builds for wedge2, measured with the real writer: the
// estimate must never fall short of it, for any pid, mode or message.
TEST(ChainRulesTest, LongestWedge2LineCoversWhatTheWedgeBuilds) {
    const std::u16string wedge = u"C:\\app\\plomtarix.exe";
    for (int32_t flags : {4, 12, 16, 0x8C, -1, -16, INT32_MIN}) {
        // Quotes and a trailing backslash grow when they are quoted, so an estimate made from the
        // raw length of the message would come out short.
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
            // A changed mode can change how many digits the flags take, as 12 - 8 = 4 does, so
            // both candidates are written and the longer line counts.
            for (int32_t sent : {read, ModeOf(read) == WEDGE_MODE_CYGWIN ? FallBackToDosShell(read) : read}) {
                // In decimal no int32_t is longer than INT32_MIN, eleven characters with its sign,
                // so it stands for the worst pid. The path of wedge2 is also one character longer
                // than the wedge's, which is all the estimate is given.
                const std::u16string line = WriteWedge2CommandLine(u"C:\\app\\plomtarix2.exe", INT32_MIN,
                                                                   sent, 3, quoted, request.command) +
                                            AppendedConsoleTitle(-2147483647);
                longest = std::max(longest, line.size());
            }
            EXPECT_GE(LongestWedge2Line(request, wedge), longest) << flags << " " << ToUtf8(text);
            // The upper bound keeps the estimate from refusing requests that would fit: it may
            // overshoot the real line by two characters at most.
            EXPECT_LE(LongestWedge2Line(request, wedge), longest + 2) << flags;
        }
    }
}

TEST(ChainRulesTest, ARequestTooLongSaysByHowMuch) {
    const std::u16string wedge = u"C:\\app\\wedge.exe";
    Request request;
    request.flags = WEDGE_MODE_DOS_SHELL;
    request.command = BuildCommand(u".", u"p", {u"x"});
    // The room is measured with a one-character argument already in the line. The argument below
    // is therefore 1 + room + extra long, and extra = 0 lands exactly on the limit, which is still
    // allowed.
    const size_t room = kLongestCommandLine - LongestWedge2Line(request, wedge);
    for (size_t extra : {size_t{0}, size_t{1}, size_t{12}}) {
        request.command = BuildCommand(u".", u"p", {std::u16string(1 + room + extra, u'x')});
        const WedgeLine line = WedgeLineFor(request, wedge);
        if (extra == 0) {
            EXPECT_FALSE(line.problem);
            continue;
        }
        ASSERT_TRUE(line.problem);
        EXPECT_TRUE(line.tooLong);
        // rfind with position 0 matches only at the start, so this is a test for a prefix; the
        // rest of the sentence is left open.
        EXPECT_EQ(ToUtf8(*line.problem)
                      .rfind("the request is " + std::to_string(extra) +
                                 (extra == 1 ? " character" : " characters") +
                                 " too long: its command line would take " +
                                 std::to_string(kLongestCommandLine + extra) + " characters",
                             0),
                  0u)
            << ToUtf8(*line.problem);
    }
    // The explicit length of 7 keeps the NUL and the b behind it; built from the literal alone,
    // the string would end after ". p a".
    request.command = std::u16string(u". p a\0b", 7);
    const WedgeLine nul = WedgeLineFor(request, wedge);
    // tooLong tells the two kinds of problem apart, so a caller need not read the sentence.
    EXPECT_FALSE(nul.tooLong);
    EXPECT_EQ(ToUtf8(nul.problem.value_or(u"")),
              "a text of the request holds a NUL character, which cannot be passed on.");
}

TEST(ChainRulesTest, TheWedgesStartFailureNamesTheFile) {
    sim::ResetWorld();
    // The path shows up twice: once from the library's own words and once inside the system's
    // sentence for error 193, which has a place for the file's name.
    EXPECT_EQ(
        ToUtf8(WedgeStartReason(u"C:\\w.exe", 193)),
        "cannot start the wedge \"C:\\w.exe\": \"C:\\w.exe\" is not a valid Win32 application (error 193).");
}

TEST(ChainRulesTest, TheFinalRecordBecomesTheRunsStatus) {
    struct Case {
        std::optional<StatusRecord> record;
        uint32_t status;
    };
    // An exit value passes through with all its 32 bits. The other outcomes give a fixed status
    // whatever value they carry: NotFound with 2 becomes 127, not 2, and a run without a record
    // counts as 125, like a refused one.
    for (const Case& c :
         {Case{StatusRecord{Outcome::Exit, 0}, 0}, Case{StatusRecord{Outcome::Exit, 3}, 3},
          Case{StatusRecord{Outcome::Exit, 1000000}, 1000000},
          Case{StatusRecord{Outcome::Exit, 0xC0000005u}, 0xC0000005u},
          Case{StatusRecord{Outcome::NotFound, 2}, 127}, Case{StatusRecord{Outcome::CannotStart, 193}, 126},
          Case{StatusRecord{Outcome::Refused, 2}, 125}, Case{std::nullopt, 125}})
        EXPECT_EQ(RunStatus(c.record), c.status);
}

}  // namespace
}  // namespace wedge::parent
