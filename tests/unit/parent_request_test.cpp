// The library's request over the simulated platform: what the C calls build
// is the request the wedge reads, byte for byte; what cannot start is refused
// up front with a code and a message; the report and the names of outcomes,
// endings and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "parent/chain_rules.h"
#include "parent/report.h"
#include "parent/request.h"
#include "platform/sim/sim.h"
#include "protocol/control_channel.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/parent.h"
#include "wedge_version.h"

namespace wedge::parent {
namespace {

// Drives the library through its C calls and compares the request, command line, messages and
// reports that come out with ones built from the protocol's own functions. A fixture gives each
// request test a new request and a simulated world with a wedge beside the parent's program; the
// setters fill the request, and then it is checked or prepared for a start. The report tests need
// no request: they turn status records and figures into the C report and look up its names. Texts
// cross the C border by pointer casts between wedge_char and char16_t, which copy nothing.
const wedge_char* W(const char16_t* text) {
    return reinterpret_cast<const wedge_char*>(text);
}

// Reads up to the terminating NUL, so the pointer must not be null. The result is a copy,
// independent of the library's memory.
std::string Text(const wedge_char* text) {
    return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text)));
}

// The message belongs to the request and reflects the calls made on it, so it has to be fetched
// after the call under test.
std::string Message(const wedge_request* request) {
    return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wedge_request_message(request))));
}

class ParentRequestTest : public ::testing::Test {
protected:
    // The reset comes first, or it would undo the module path set here. The wedge is written as a
    // file because the check looks for it on disk; parent.exe is only a name from which the
    // directory is taken.
    void SetUp() override {
        sim::ResetWorld();
        dir_.Write("wedge.exe", "MZ");
        sim::TheWorld().modulePath = dir_.Wide("parent.exe");
        ASSERT_EQ(wedge_request_create(&request_), WEDGE_OK);
    }
    // Runs even when SetUp stopped at a failed assertion, which is why request_ starts as null and
    // not as an undefined pointer.
    void TearDown() override {
        wedge_request_free(request_);
    }
    // Gives the request the two things the check insists on, a directory and a program. A failed
    // assertion in here leaves only this helper, so the test that called it goes on.
    void Complete() {
        ASSERT_EQ(wedge_request_set_directory(request_, W(u"C:\\work")), WEDGE_OK);
        ASSERT_EQ(wedge_request_set_program(request_, W(u"hello.exe")), WEDGE_OK);
    }
    // The wedge's line for `request`, as the start makes it.
    std::string LineOf(Request request, uint32_t handle) {
        // The request came by value, so the directive is added to a copy and the caller's
        // expectation stays as it was.
        AskForStatus(&request, handle);
        return "\"" + ToUtf8(dir_.Wide("wedge.exe")) + "\" " + ToUtf8(*EncodeRequest(request));
    }
    testing::TempDir dir_;
    wedge_request* request_ = nullptr;
};

TEST_F(ParentRequestTest, BuildsTheRequestTheWedgeReads) {
    ASSERT_EQ(wedge_request_set(request_, W(u"MODE"), W(u"test")), WEDGE_OK);
    ASSERT_EQ(wedge_request_prepend(request_, W(u"PATH"), W(u"C:\\tools;")), WEDGE_OK);
    ASSERT_EQ(wedge_request_append(request_, W(u"OPT"), W(u"\\x")), WEDGE_OK);
    // The message holds quotes, a lone backslash and a percent sign, which must reach the user
    // unchanged although the wedge quotes the text once more on the way.
    ASSERT_EQ(wedge_request_not_found_message(request_, W(u"say \"hi\" \\ 100%")), WEDGE_OK);
    ASSERT_EQ(wedge_request_add_classpath(request_, WEDGE_CLASSPATH_APPLETVIEWER), WEDGE_OK);
    ASSERT_EQ(wedge_request_add_classpath(request_, WEDGE_CLASSPATH_EMULATOR), WEDGE_OK);
    // Replaces the flags as a whole, including the DOS shell mode that a new request starts with.
    ASSERT_EQ(wedge_request_set_flags(request_, WEDGE_MODE_CYGWIN | WEDGE_FLAG_HIDE_CONSOLE), WEDGE_OK);
    Complete();
    // Each argument strains the quoting in its own way: a space would split it, an empty one would
    // vanish, a backslash at the end could escape the closing quote, and a quote inside could end
    // it early.
    for (const char16_t* argument : {u"two words", u"", u"ends\\", u"q\"uote"})
        ASSERT_EQ(wedge_request_add_argument(request_, W(argument)), WEDGE_OK);

    Request expected;
    expected.directives = {
        {DirectiveKind::Set, u"MODE", u"test"},
        {DirectiveKind::Prepend, u"PATH", u"C:\\tools;"},
        {DirectiveKind::Append, u"OPT", u"\\x"},
        // Prepared for the wedge's quoting, so that it arrives as given.
        {DirectiveKind::Information, kNotFoundMessageKeyword, MessageForQuoting(u"say \"hi\" \\ 100%")},
        {DirectiveKind::Information, kAddAppletviewerClasspathKeyword, u""},
        {DirectiveKind::Information, kAddEmulatorClasspathKeyword, u""}};
    expected.flags = 0x50;
    expected.command = BuildCommand(u"C:\\work", u"hello.exe", {u"two words", u"", u"ends\\", u"q\"uote"});
    // The user's part is compared piece by piece before the whole line, so that a failure shows
    // whether directives, flags or command went wrong.
    const Request made = UserRequestOf(*request_);
    EXPECT_EQ(made.directives, expected.directives);
    EXPECT_EQ(made.flags, expected.flags);
    EXPECT_EQ(ToUtf8(made.command), ToUtf8(expected.command));
    // Only the status handle is given. The expected line carries no control directive, so a
    // control handle left out must not be asked for.
    const Prepared prepared = Prepare(*request_, {1234});
    ASSERT_FALSE(prepared.failure) << ToUtf8(prepared.failure->message);
    EXPECT_EQ(ToUtf8(prepared.commandLine), LineOf(expected, 1234));
}

TEST_F(ParentRequestTest, TheDefaultWedgeIsBesideTheParentsProgram) {
    Complete();
    // Asks the library anew at each call, so one lambda shows the path after each change.
    const auto shown = [&] {
        return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wedge_request_wedge_path(request_))));
    };
    EXPECT_EQ(shown(), ToUtf8(dir_.Wide("wedge.exe")));
    // The string is a temporary that ends with this statement, so the path shown next has to come
    // from the library's own copy. The file does not exist either: setting a path does not look
    // for it, only the check does.
    ASSERT_EQ(wedge_request_set_wedge(request_, W(dir_.Wide("elsewhere/wedge.exe").c_str())), WEDGE_OK);
    EXPECT_EQ(shown(), ToUtf8(dir_.Wide("elsewhere/wedge.exe")));
    // A relative one is taken from the current directory.
    sim::TheWorld().currentDirectory = dir_.Wide("cwd");
    ASSERT_EQ(wedge_request_set_wedge(request_, W(u"w.exe")), WEDGE_OK);
    EXPECT_EQ(shown(), ToUtf8(dir_.Wide("cwd") + u"/w.exe"));
    // Null takes back the caller's choice. The check then passes because the default is the file
    // that SetUp wrote.
    ASSERT_EQ(wedge_request_set_wedge(request_, nullptr), WEDGE_OK);
    EXPECT_EQ(wedge_request_check(request_), WEDGE_OK) << Message(request_);
}

TEST_F(ParentRequestTest, RawArgumentsFollowTheQuotedDirectoryAndProgramAsWritten) {
    Complete();
    ASSERT_EQ(wedge_request_add_argument(request_, W(u"listed")), WEDGE_OK);
    // Raw text takes the place of the listed argument without deleting it, and it is added as it
    // stands, with no quoting of its own.
    ASSERT_EQ(wedge_request_set_raw_arguments(request_, W(u"\"a b\" c\\\"d")), WEDGE_OK);
    EXPECT_EQ(ToUtf8(UserRequestOf(*request_).command), "C:\\work hello.exe \"a b\" c\\\"d");
    // Empty and null differ: an empty raw text means no arguments at all, while null gives up the
    // raw text and brings the listed argument back.
    ASSERT_EQ(wedge_request_set_raw_arguments(request_, W(u"")), WEDGE_OK);
    EXPECT_EQ(ToUtf8(UserRequestOf(*request_).command), "C:\\work hello.exe");
    ASSERT_EQ(wedge_request_set_raw_arguments(request_, nullptr), WEDGE_OK);
    EXPECT_EQ(ToUtf8(UserRequestOf(*request_).command), "C:\\work hello.exe listed");
    ASSERT_EQ(wedge_request_clear_arguments(request_), WEDGE_OK);
    EXPECT_EQ(ToUtf8(UserRequestOf(*request_).command), "C:\\work hello.exe");
}

// The pseudo console's bit, and its settings in a directive behind the
// user's when they are not the defaults; OFF asks for nothing.
TEST_F(ParentRequestTest, ThePseudoConsoleIsAskedForByItsBitAndItsSettings) {
    Complete();
    // The user's own directive goes first; the variable itself is the library's alone.
    ASSERT_EQ(wedge_request_set(request_, W(u"TERM"), W(u"x")), WEDGE_OK);
    // Zero for both sizes asks for the default, and 80 by 25 is that default spelled out, so
    // neither needs a directive in terminal mode. Otherwise the value names what differs: "plain",
    // a size such as 1x32767, or both joined by a comma.
    const struct {
        int mode, columns, rows;
        const char16_t* settings;  // null: no directive of the library's
    } cases[] = {
        {WEDGE_PSEUDO_CONSOLE_TERMINAL, 0, 0, nullptr},
        {WEDGE_PSEUDO_CONSOLE_TERMINAL, 80, 25, nullptr},
        {WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0, u"plain"},
        {WEDGE_PSEUDO_CONSOLE_PLAIN, 120, 40, u"plain,120x40"},
        {WEDGE_PSEUDO_CONSOLE_TERMINAL, 1, 32767, u"1x32767"},
        {WEDGE_PSEUDO_CONSOLE_OFF, 0, 0, nullptr},
    };
    // The same request serves all the cases, so each call must replace what the one before it set.
    // The last case shows this best: OFF has to remove both the bit and the directive.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.columns) + "x" + std::to_string(c.rows));
        ASSERT_EQ(wedge_request_set_pseudo_console(request_, c.mode, c.columns, c.rows), WEDGE_OK);
        const Request request = UserRequestOf(*request_);
        // The expected list is built anew for each case with the user's TERM in front, as the
        // library's directive must follow it.
        std::vector<Directive> directives = {{DirectiveKind::Set, u"TERM", u"x"}};
        if (c.settings != nullptr)
            directives.push_back({DirectiveKind::Set, kPseudoConsoleVariable, c.settings});
        EXPECT_EQ(request.directives, directives);
        EXPECT_EQ(request.flags, c.mode == WEDGE_PSEUDO_CONSOLE_OFF
                                     ? WEDGE_MODE_DOS_SHELL
                                     : WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_PSEUDO_CONSOLE);
    }
    // The console's bit joins flags the caller chose, here with the hidden console, and does not
    // overwrite them.
    ASSERT_EQ(wedge_request_set_flags(request_, WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_HIDE_CONSOLE), WEDGE_OK);
    ASSERT_EQ(wedge_request_set_pseudo_console(request_, WEDGE_PSEUDO_CONSOLE_PLAIN, 0, 0), WEDGE_OK);
    EXPECT_EQ(UserRequestOf(*request_).flags,
              WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_HIDE_CONSOLE | WEDGE_FLAG_PSEUDO_CONSOLE);
}

// One refused or accepted call. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores; call is a plain function pointer, so its lambda cannot
// capture anything.
struct CallCase {
    const char* name;
    int (*call)(wedge_request*);
    int code;
    const char* message;  // a part of it
};

// Joins the fixture to the parameter, so each case runs on a new request of its own and leaves
// nothing behind for the next.
class ParentRequestCallTest : public ParentRequestTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ParentRequestCallTest, RefusesWithItsCodeAndMessage) {
    // The call stands in a statement of its own because the message is compared after it; within
    // one expression the order could be lost.
    EXPECT_EQ(GetParam().call(request_), GetParam().code);
    EXPECT_NE(Message(request_).find(GetParam().message), std::string::npos) << Message(request_);
}

// Most cases make a single setter fail. The reserved names are tried through set, prepend and
// append, and names that merely begin alike are let through, so the comparison must cover the
// whole name.
INSTANTIATE_TEST_SUITE_P(
    Calls, ParentRequestCallTest,
    ::testing::Values(
        CallCase{"SystemName", [](wedge_request* r) { return wedge_request_set(r, W(u"=C:"), W(u"C:\\w")); },
                 WEDGE_OK, ""},
        CallCase{"EmptyName", [](wedge_request* r) { return wedge_request_set(r, W(u""), W(u"v")); },
                 WEDGE_E_ARGUMENT, "must not be empty"},
        CallCase{"EqualsInName",
                 [](wedge_request* r) { return wedge_request_prepend(r, W(u"A=B"), W(u"v")); },
                 WEDGE_E_ARGUMENT, "\"A=B\""},
        CallCase{"NoValue", [](wedge_request* r) { return wedge_request_append(r, W(u"A"), nullptr); },
                 WEDGE_E_ARGUMENT, "missing"},
        // The chain's own variables, in any letter case and by every kind of directive.
        CallCase{"StatusHandle",
                 [](wedge_request* r) { return wedge_request_set(r, W(u"WEDGE_STATUS_HANDLE"), W(u"12")); },
                 WEDGE_E_ARGUMENT,
                 "\"WEDGE_STATUS_HANDLE\" is a variable of the chain's own, which wedge2 reads for itself: a "
                 "request cannot set it."},
        CallCase{
            "ControlHandle",
            [](wedge_request* r) { return wedge_request_append(r, W(u"WEDGE_CONTROL_HANDLE"), W(u"1")); },
            WEDGE_E_ARGUMENT, "\"WEDGE_CONTROL_HANDLE\" is a variable of the chain's own"},
        CallCase{"ChannelPipe",
                 [](wedge_request* r) { return wedge_request_set(r, W(u"wedge_channel_pipe"), W(u"p")); },
                 WEDGE_E_ARGUMENT, "\"wedge_channel_pipe\" is a variable of the chain's own"},
        CallCase{"ChannelClient",
                 [](wedge_request* r) { return wedge_request_set(r, W(u"WEDGE_CHANNEL_CLIENT"), W(u"4")); },
                 WEDGE_E_ARGUMENT, "is a variable of the chain's own"},
        CallCase{"ChannelKey",
                 [](wedge_request* r) { return wedge_request_prepend(r, W(u"WEDGE_CHANNEL_KEY"), W(u"k")); },
                 WEDGE_E_ARGUMENT, "is a variable of the chain's own"},
        CallCase{
            "PseudoConsole",
            [](wedge_request* r) { return wedge_request_set(r, W(u"WEDGE_PSEUDO_CONSOLE"), W(u"plain")); },
            WEDGE_E_ARGUMENT, "is a variable of the chain's own"},
        CallCase{"PseudoConsoleHost",
                 [](wedge_request* r) {
                     // The mixed case must be caught as well, since Windows treats environment
                     // names that differ only in case as the same variable.
                     return wedge_request_set(r, W(u"Wedge_Pseudo_Console_Host"), W(u"12 p.exe"));
                 },
                 WEDGE_E_ARGUMENT, "is a variable of the chain's own"},
        // Names that only look like them are the user's.
        CallCase{"OtherWedgeName",
                 [](wedge_request* r) { return wedge_request_set(r, W(u"WEDGE_HOME"), W(u"x")); }, WEDGE_OK,
                 ""},
        CallCase{"LongerName",
                 [](wedge_request* r) { return wedge_request_set(r, W(u"WEDGE_STATUS_HANDLES"), W(u"x")); },
                 WEDGE_OK, ""},
        CallCase{"OtherClasspath", [](wedge_request* r) { return wedge_request_add_classpath(r, 3); },
                 WEDGE_E_ARGUMENT, "WEDGE_CLASSPATH_"},
        CallCase{"OtherPseudoConsoleMode",
                 [](wedge_request* r) { return wedge_request_set_pseudo_console(r, 3, 0, 0); },
                 WEDGE_E_ARGUMENT, "WEDGE_PSEUDO_CONSOLE_PLAIN"},
        CallCase{"PseudoConsoleTooWide",
                 [](wedge_request* r) {
                     // 32768 is one past the largest size allowed, 32767, which the pseudo console
                     // test accepts.
                     return wedge_request_set_pseudo_console(r, WEDGE_PSEUDO_CONSOLE_PLAIN, 32768, 25);
                 },
                 WEDGE_E_ARGUMENT, "1 to 32767"},
        CallCase{"PseudoConsoleWithoutRows",
                 [](wedge_request* r) {
                     // Zero stands for the default only when both sizes are zero; a width of 80
                     // with no rows is refused.
                     return wedge_request_set_pseudo_console(r, WEDGE_PSEUDO_CONSOLE_TERMINAL, 80, 0);
                 },
                 WEDGE_E_ARGUMENT, "1 to 32767"},
        CallCase{"EmptyWedgePath", [](wedge_request* r) { return wedge_request_set_wedge(r, W(u"")); },
                 WEDGE_E_ARGUMENT, "empty"},
        CallCase{"OutputNoHandle", [](wedge_request* r) { return wedge_request_set_output(r, -1); },
                 WEDGE_E_ARGUMENT, "not a handle"},
        CallCase{"KillAfterWithoutALimit",
                 [](wedge_request* r) { return wedge_request_set_time_limit(r, 0, 5); }, WEDGE_E_ARGUMENT,
                 "needs a time limit"},
        CallCase{"NoDirectory", [](wedge_request* r) { return wedge_request_check(r); }, WEDGE_E_INCOMPLETE,
                 "no working directory"},
        CallCase{"NoProgram",
                 [](wedge_request* r) {
                     // Only the program is left out, so the check gets past the directory. With
                     // both missing, as in the case above, the directory is the one reported.
                     wedge_request_set_directory(r, W(u"."));
                     return wedge_request_check(r);
                 },
                 WEDGE_E_INCOMPLETE, "no program"},
        CallCase{"MissingWedge",
                 [](wedge_request* r) {
                     // Directory and program are filled in first, because an incomplete request
                     // would be refused with another code before the wedge mattered.
                     wedge_request_set_directory(r, W(u"."));
                     wedge_request_set_program(r, W(u"p"));
                     wedge_request_set_wedge(r, W(u"C:\\nowhere\\wedge.exe"));
                     return wedge_request_check(r);
                 },
                 WEDGE_E_WEDGE_NOT_FOUND, "cannot find the wedge \""}),
    [](const auto& param) { return std::string(param.param.name); });

// The check reckons with the widest status and control handles, so what it
// lets through fits whatever handles the start gets; the start measures its
// real ones.
TEST_F(ParentRequestTest, TooLongIsRefusedUpFrontAndTheCheckNeverPassesWhatTheStartRefuses) {
    Complete();
    const std::u16string wedge = WedgePathOf(*request_);
    // Leaves the request holding just this one argument, which the checks after each call rely on.
    // It returns the longer of the two lines, the wedge's and the one for wedge2, because either
    // may be the one that breaks the limit.
    const auto lengthWith = [&](const std::u16string& argument, uint32_t handle) {
        wedge_request_clear_arguments(request_);
        wedge_request_add_argument(request_, W(argument.c_str()));
        Request request = RequestOf(*request_, {handle, handle});
        return std::max(WedgeLineFor(request, wedge).commandLine.size(), LongestWedge2Line(request, wedge));
    };
    // Just at the limit with the widest handle.
    const size_t base = lengthWith(u"x", kWidestHandleValue);
    // The base already counts one x, hence the + 1. With a base of 166 and the limit of 32766, the
    // argument has 32601 characters, and 165 + 32601 is 32766 again.
    const std::u16string fits(kLongestCommandLine - base + 1, u'x');
    ASSERT_EQ(lengthWith(fits, kWidestHandleValue), kLongestCommandLine);
    EXPECT_EQ(wedge_request_check(request_), WEDGE_OK) << Message(request_);
    // A real handle such as 4 takes fewer digits than the widest one, so what passed the check has
    // room to spare at the start.
    EXPECT_FALSE(Prepare(*request_, {4, 4}).failure);

    const std::u16string over = fits + u"x";
    // Called for its effect on the request; the length it returns is not needed.
    lengthWith(over, kWidestHandleValue);
    EXPECT_EQ(wedge_request_check(request_), WEDGE_E_TOO_LONG);
    // Windows allows 32767 characters with the terminating NUL, so 32766 are left for the text,
    // and one more is already refused.
    EXPECT_EQ(Message(request_),
              "the request is 1 character too long: its command line would take 32767 "
              "characters, and Windows passes at most 32766.");

    // The argument alone fills the limit, so the line is too long however short the handles are.
    // Prepare must notice this by itself, as no check was made before it.
    const std::u16string far(kLongestCommandLine, u'x');
    lengthWith(far, 4);
    const Prepared prepared = Prepare(*request_, {4, 4});
    // Stops the test here if there is no failure, since the next line dereferences it.
    ASSERT_TRUE(prepared.failure);
    EXPECT_EQ(prepared.failure->code, WEDGE_E_TOO_LONG);
}

// The start asks for both channels, the control handle behind the status
// handle and behind every directive of the user's.
TEST_F(ParentRequestTest, TheStartAsksForTheStatusAndTheControlChannel) {
    Complete();
    // A user's directive is needed to show that the library's two come behind it.
    wedge_request_set(request_, W(u"A"), W(u"999"));
    const Request request = RequestOf(*request_, {12, 34});
    // Guards the indexing below: with fewer than two directives, size() - 2 would wrap round to a
    // huge index.
    ASSERT_GE(request.directives.size(), 3u);
    const Directive& status = request.directives[request.directives.size() - 2];
    const Directive& control = request.directives.back();
    EXPECT_EQ(ToUtf8(status.name), "WEDGE_STATUS_HANDLE");
    EXPECT_EQ(ToUtf8(status.value), "12");
    EXPECT_EQ(ToUtf8(control.name), "WEDGE_CONTROL_HANDLE");
    EXPECT_EQ(ToUtf8(control.value), "34");
    EXPECT_NE(request.flags & WEDGE_FLAG_CHANNELS, 0);
    // The named pipe's bit of a parent's flags never takes the channels from the handles.
    ASSERT_EQ(wedge_request_set_flags(request_, -1), WEDGE_OK);
    // With all the bits set by the caller, only the pipe's bit is taken out and the rest goes
    // through. The handles named in the directives therefore stay the way to the channels.
    EXPECT_EQ(RequestOf(*request_, {12, 34}).flags, -1 & ~WEDGE_FLAG_CHANNEL_PIPE);
}

TEST(ParentReportTest, OutcomeValueAndStatusFromTheRecord) {
    // value is what the record carries and status is what the run amounts to; for NotFound with 3
    // these are 3 and 127.
    struct Case {
        std::optional<StatusRecord> record;
        bool terminated;
        int outcome;
        uint32_t value;
        uint32_t status;
        const char* name;
    };
    // The second case was terminated and still has an exit record. In this short form the record
    // wins, so the outcome stays an exit with its full value, and terminated matters only when no
    // record came.
    const Case cases[] = {
        {StatusRecord{Outcome::Exit, 0}, false, WEDGE_OUTCOME_EXIT, 0, 0, "exit"},
        {StatusRecord{Outcome::Exit, 0xC0000005u}, true, WEDGE_OUTCOME_EXIT, 0xC0000005u, 0xC0000005u,
         "exit"},
        {StatusRecord{Outcome::NotFound, 3}, false, WEDGE_OUTCOME_NOT_FOUND, 3, 127, "not-found"},
        {StatusRecord{Outcome::CannotStart, 193}, false, WEDGE_OUTCOME_CANNOT_START, 193, 126,
         "cannot-start"},
        {StatusRecord{Outcome::Refused, 125}, false, WEDGE_OUTCOME_REFUSED, 125, 125, "refused"},
        {std::nullopt, false, WEDGE_OUTCOME_LOST, 0, 125, "lost"},
        // Terminated before any status came: the killed program's status.
        {std::nullopt, true, WEDGE_OUTCOME_TERMINATED, 0, 137, "terminated"},
    };
    for (const Case& c : cases) {
        const wedge_report report = ReportOf(c.record, c.terminated);
        // The size is filled in by the library, so a caller can tell which layout of the report it
        // was given.
        EXPECT_EQ(report.size, sizeof report);
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        EXPECT_EQ(report.value, c.value) << c.name;
        EXPECT_EQ(report.status, c.status) << c.name;
        EXPECT_STREQ(wedge_outcome_name(report.outcome), c.name);
        EXPECT_EQ(Text(wedge_outcome_text(report.outcome)), c.name);
    }
    // A number that stands for no outcome gets a name as well, so callers can print the result
    // without testing it first.
    for (int other : {0, -1, 7, 99}) {
        EXPECT_STREQ(wedge_outcome_name(other), "unknown");
        EXPECT_EQ(Text(wedge_outcome_text(other)), "unknown");
    }
}

TEST(ParentReportTest, TheWholeReportCarriesTheFiguresAndHowTheRunEnded) {
    // Elapsed time, processor time, peak memory and code page all have different values, so a
    // report field filled from the wrong figure is noticed.
    RunFigures figures;
    figures.elapsedMs = 1234;
    figures.cpuMs = 567;
    figures.peakKib = 65536;
    figures.codePage = 65001;
    figures.codePageError = 6;
    figures.interruptError = 5;
    figures.breakError = 6;
    // wedge2 says whether the time limit ran out.
    const auto with = [&](Ending ending, bool timedOut = false) {
        RunFigures copy = figures;
        copy.ending = ending;
        copy.timedOut = timedOut;
        return copy;
    };
    struct Case {
        const char* name;
        StatusReport status;
        // Says that the parent asked for termination, not that this is what ended the program; the
        // ending in the figures tells that.
        bool terminated;
        bool timedOut;
        int outcome;
        uint32_t value;
        // The status expected for the whole run, which can differ from value: a program that exits
        // with 5 after the time limit has the value 5 and the status 124.
        uint32_t reportStatus;
        int ending;
    };
    // Two rules meet here. The outcome is TERMINATED only if the parent asked for it and the
    // ending is Terminated, so a program that exited first keeps its exit. The status is 124 once
    // the limit ran out, ahead of the 137 for a parent's terminate; only without either does the
    // exit value count.
    const Case cases[] = {
        {"exited",
         {42, StatusRecord{Outcome::Exit, 3}, with(Ending::Exited)},
         false,
         false,
         WEDGE_OUTCOME_EXIT,
         3,
         3,
         WEDGE_ENDING_EXITED},
        {"interrupted by the limit",
         {42, StatusRecord{Outcome::Exit, 5}, with(Ending::Interrupted, true), 46},
         false,
         true,
         WEDGE_OUTCOME_EXIT,
         5,
         124,
         WEDGE_ENDING_INTERRUPTED},
        {"terminated by the parent",
         {42, StatusRecord{Outcome::Exit, 1}, with(Ending::Terminated)},
         true,
         false,
         WEDGE_OUTCOME_TERMINATED,
         1,
         137,
         WEDGE_ENDING_TERMINATED},
        // The time limit ran out first: 124, whoever ended the program.
        {"terminated by the parent after the limit",
         {42, StatusRecord{Outcome::Exit, 1}, with(Ending::Terminated, true)},
         true,
         true,
         WEDGE_OUTCOME_TERMINATED,
         1,
         124,
         WEDGE_ENDING_TERMINATED},
        {"terminated by the limit",
         {42, StatusRecord{Outcome::Exit, 1}, with(Ending::Terminated, true)},
         false,
         true,
         WEDGE_OUTCOME_EXIT,
         1,
         124,
         WEDGE_ENDING_TERMINATED},
        // The program ended by itself before the parent's terminate took.
        {"exited as it was terminated",
         {42, StatusRecord{Outcome::Exit, 0}, with(Ending::Exited)},
         true,
         false,
         WEDGE_OUTCOME_EXIT,
         0,
         0,
         WEDGE_ENDING_EXITED},
        {"console closed",
         {42, StatusRecord{Outcome::Exit, 1}, with(Ending::ConsoleClosed)},
         false,
         false,
         WEDGE_OUTCOME_EXIT,
         1,
         1,
         WEDGE_ENDING_CONSOLE_CLOSED},
        {"not found",
         {std::nullopt, StatusRecord{Outcome::NotFound, 2}, std::nullopt},
         false,
         false,
         WEDGE_OUTCOME_NOT_FOUND,
         2,
         127,
         WEDGE_ENDING_NONE},
        {"started, then lost",
         {42, std::nullopt, std::nullopt},
         false,
         false,
         WEDGE_OUTCOME_LOST,
         0,
         125,
         WEDGE_ENDING_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 259 is handed in as the wedge's own status and must come out unchanged in each case,
        // even where no record or figures arrived.
        const wedge_report report = ReportOf(c.status, {c.terminated, 259});
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.value, c.value);
        EXPECT_EQ(report.status, c.reportStatus);
        EXPECT_EQ(report.ending, c.ending);
        EXPECT_EQ(report.timed_out, c.timedOut ? 1u : 0u);
        // A program that never started has no process id and is reported as 0. One that started
        // and was then lost keeps its id, which tells the two apart.
        EXPECT_EQ(report.started_pid, c.status.startedProcessId.value_or(0));
        EXPECT_EQ(report.started_thread_id, c.status.startedThreadId);
        EXPECT_EQ(report.wedge_status, 259u);
        // Without figures each of these fields is 0 and the ending is NONE, so a reader should
        // look at the ending before taking a zero for a measurement.
        const bool hasFigures = c.status.figures.has_value();
        EXPECT_EQ(report.elapsed_ms, hasFigures ? 1234u : 0u);
        EXPECT_EQ(report.cpu_ms, hasFigures ? 567u : 0u);
        EXPECT_EQ(report.peak_kib, hasFigures ? 65536u : 0u);
        EXPECT_EQ(report.code_page, hasFigures ? 65001u : 0u);
        EXPECT_EQ(report.code_page_error, hasFigures ? 6u : 0u);
        EXPECT_EQ(report.interrupt_error, hasFigures ? 5u : 0u);
        EXPECT_EQ(report.break_error, hasFigures ? 6u : 0u);
    }
}

TEST(ParentReportTest, EndingAndStatusNamesAreTheProtocols) {
    for (Ending ending : {Ending::Exited, Ending::Interrupted, Ending::Terminated, Ending::ChannelEnded,
                          Ending::WedgeEnded, Ending::ConsoleClosed}) {
        // Comparing with a std::string compares the characters; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(wedge_ending_name(EndingNumber(ending)), std::string(EndingName(ending)));
        EXPECT_EQ(Text(wedge_ending_text(EndingNumber(ending))), std::string(EndingName(ending)));
    }
    // NONE is a valid number with a name of its own, unlike the numbers below, which belong to no
    // ending.
    EXPECT_STREQ(wedge_ending_name(WEDGE_ENDING_NONE), "none");
    EXPECT_EQ(Text(wedge_ending_text(WEDGE_ENDING_NONE)), "none");
    for (int other : {7, 99, -1}) {
        EXPECT_STREQ(wedge_ending_name(other), "unknown");
        EXPECT_EQ(Text(wedge_ending_text(other)), "unknown");
    }
    const auto name = [](uint32_t status) {
        return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wedge_status_name(status))));
    };
    EXPECT_EQ(name(0xC0000005u), "STATUS_ACCESS_VIOLATION");
    EXPECT_EQ(name(0xC000013Au), "STATUS_CONTROL_C_EXIT");
    EXPECT_EQ(name(0), "");
    EXPECT_EQ(name(3), "");
}

TEST(ParentVersionTest, TheLibraryIsTheHeadersAndTheProjectsVersion) {
    // The function returns the number compiled into the library and the macro comes from the
    // header, so a mixed pair of the two is caught here.
    EXPECT_EQ(wedge_parent_version(), static_cast<uint32_t>(WEDGE_PARENT_VERSION));
    EXPECT_EQ(ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wedge_parent_version_text()))),
              ToUtf8(kWedgeVersion));
    // The text must be exactly the three numbers joined by dots, so a version change has to reach
    // the header's parts and the project's version together.
    EXPECT_EQ(ToUtf8(kWedgeVersion), std::to_string(WEDGE_PARENT_VERSION_MAJOR) + "." +
                                         std::to_string(WEDGE_PARENT_VERSION_MINOR) + "." +
                                         std::to_string(WEDGE_PARENT_VERSION_PATCH));
}

TEST(ParentErrorTextTest, EveryCodeHasItsOwnSentence) {
    std::vector<std::u16string> seen;
    // Walks the codes as consecutive numbers, with WEDGE_E_UNSUPPORTED as the last. A code added
    // behind it is not covered until this bound is moved.
    for (int code = WEDGE_OK; code <= WEDGE_E_UNSUPPORTED; ++code) {
        const std::u16string text(reinterpret_cast<const char16_t*>(wedge_error_text(code)));
        EXPECT_NE(text, u"unknown failure") << code;
        // The search runs before the sentence is stored, so it meets only those of earlier codes,
        // and a sentence used twice fails at the second code.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << code;
        seen.push_back(text);
    }
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wedge_error_text(-1))), u"unknown failure");
}

}  // namespace
}  // namespace wedge::parent
