// Starting wedge2, waiting for it while probing the parent, and explaining a
// failed start, over the simulated platform.
#include "wedge/launch/launch.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "wedge/driver/diagnostics.h"
#include "wedge/driver/entry.h"

namespace wedge {
namespace {

using testing::Latin1;
using testing::RunWedgeProgram;

// The line the wedge builds in the simulated world for the tail "\e4 C:\work x.exe": wedge2's
// quoted path, the wedge's process id 812, the flags 4, a further number, the quoted not-found
// message (empty here), then the command. The title is not part of it; the launch adds that.
constexpr char16_t kCommandLine[] = u"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" C:\\work x.exe";
constexpr char16_t kWedge2Path[] = u"C:\\app\\bin\\wedge2.exe";
constexpr char16_t kTitle812[] = u"Tolvek: Console - closing this window will kill your program. (812)";

// A fresh world whose standard error the stream is bound to.
sim::Object* BindFreshWorld() {
    // The reset has to come before the binding, because the stream keeps the handle the world
    // holds at that moment. Text reaches the returned object's bytes when the stream is flushed,
    // not when a message is reported.
    sim::World& world = sim::ResetWorld();
    BindStandardStreams();
    return sim::AsObject(world.stdError);
}

// The framed diagnostic as the parent receives it.
std::string Framed(const std::string& message, uint32_t code, const std::string& systemText) {
    // The message brings its own leading space, as in " error: could not run". The code is printed
    // unsigned here, while the wedge prints it signed, so this helper fits codes below 0x80000000.
    return "\r\n ----Tolvek wedge" + message + "\r\n     error # " + std::to_string(code) + " \"" +
           systemText + "\".\r\n";
}

// The system text ends in "\r\n" and the stream writes each "\n" as "\r\n", which makes "\r\r\n".
const std::string kPipeClosed = "The pipe is being closed.\r\r\n";
const std::string kInvalidHandle = "The handle is invalid.\r\r\n";

// A probe is a write of zero bytes. Refused writes are in writeSizes too, so a failed probe counts
// as well.
int ProbeCount(const sim::Object& sink) {
    int probes = 0;
    for (uint32_t size : sink.writeSizes) probes += size == 0 ? 1 : 0;
    return probes;
}

// --- Show value and title ------------------------------------------------------

struct ModeCase {
    int32_t flags;
    uint16_t show;
    bool appendTitle;
};

// GoogleTest finds this through the parameter's namespace and uses it to name the case in failure
// output.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "flags " << c.flags;
}

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ShowValueTitleAndCommandLine) {
    const ModeCase& c = GetParam();
    // The two choices are checked first as plain functions of the flags, then again below as they
    // arrive in the created process.
    EXPECT_EQ(ShowValueFor(c.flags), c.show);
    EXPECT_EQ(AppendTitleFor(c.flags), c.appendTitle);

    sim::World& world = sim::ResetWorld();
    BindStandardStreams();
    // The flags are passed beside the line and not read from it: the text says 4 in each case, and
    // c.flags alone decides the show value and the title.
    RunLaunchStep(kCommandLine, kWedge2Path, c.flags);
    ASSERT_EQ(world.created.size(), 1u);
    const sim::CreatedProcess& created = world.created[0];
    EXPECT_EQ(created.startup.showWindow, c.show);
    if (c.appendTitle) {
        EXPECT_EQ(ToUtf8(created.title), ToUtf8(kTitle812));
        // The title goes on the end of the line as one more quoted argument, the same text the
        // window gets.
        EXPECT_EQ(ToUtf8(created.commandLine),
                  ToUtf8(std::u16string(kCommandLine) + u" \"" + kTitle812 + u"\""));
    } else {
        // Without the appended title the window's title has no process id either, so wedge2 is not
        // told of a title and the line stays as it was.
        EXPECT_EQ(ToUtf8(created.title), "Tolvek: Console - closing this window will kill your program.");
        EXPECT_EQ(ToUtf8(created.commandLine), ToUtf8(kCommandLine));
    }
}

// The mode is compared as a whole and not bit by bit: 0x14 holds both 0x04 and 0x10, yet it gets
// neither one's show value and stays hidden. The hide flag is 0x40; it changes the show value and
// leaves the title choice alone, so 0x50 is hidden and still has no title appended, like 0x10. In
// -1 each bit is set, the hide flag among them.
INSTANTIATE_TEST_SUITE_P(
    Flags, ModeTest,
    ::testing::Values(
        ModeCase{0x04, 1, true}, ModeCase{0x10, 7, false}, ModeCase{0x00, 0, true}, ModeCase{0x08, 0, true},
        ModeCase{0x0C, 0, true}, ModeCase{0x14, 0, true}, ModeCase{0x18, 0, true}, ModeCase{0x1C, 0, true},
        // The hide flag wins in every mode.
        ModeCase{0x44, 0, true}, ModeCase{0x50, 0, false}, ModeCase{0x40, 0, true}, ModeCase{0x5C, 0, true},
        // Bits the wedge does not read change nothing.
        ModeCase{0x04 | 0x01 | 0x02 | 0x20 | 0x80 | 0x7FFF0000, 1, true},
        ModeCase{0x10 | 0x23 | static_cast<int32_t>(0x80000000u), 7, false}, ModeCase{-1, 0, true}));

// --- Start-up record and creation ----------------------------------------------

TEST(StartupRecordTest, ConsoleHandlesAndCreation) {
    sim::World& world = sim::ResetWorld();
    // Separate objects for the three streams, so that a handle put in the wrong field shows up
    // below. The wedge's own standard output must not appear in the record.
    world.stdInput = world.NewSink("parent-stdin");
    world.stdOutput = world.NewSink("own-stdout");
    BindStandardStreams();
    ASSERT_TRUE(LaunchWedge2(kCommandLine, 1, true));
    ASSERT_EQ(world.created.size(), 1u);
    const sim::CreatedProcess& created = world.created[0];
    // Without inheritance the handles in the start-up record would mean nothing in the new
    // process.
    EXPECT_TRUE(created.inheritHandles);
    // 0x200 | 0x10: a new process group and a new console.
    EXPECT_EQ(created.creationFlags, 0x210u);
    EXPECT_EQ(created.startup.xCountChars, 80u);
    EXPECT_EQ(created.startup.yCountChars, 200u);
    // 0x100 | 0x8 | 0x1 tells Windows to use the standard handles, the character counts and the
    // show value; a field whose bit is missing is ignored.
    EXPECT_EQ(created.startup.flags, 0x109u);
    EXPECT_EQ(created.startup.stdInput, world.stdInput);
    // Both of wedge2's output streams are the wedge's standard error.
    EXPECT_EQ(created.startup.stdOutput, world.stdError);
    EXPECT_EQ(created.startup.stdError, world.stdError);
}

struct VersionCase {
    // The failing case below carries platform id 1 on purpose: if the id were used in spite of the
    // failure, the rows would be 50 and not 200.
    bool fails;
    uint32_t platformId;
    uint32_t rows;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << (c.fails ? "query fails" : "platform id " + std::to_string(c.platformId));
}

class ConsoleRowsTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ConsoleRowsTest, FollowThePlatformFamily) {
    sim::World& world = sim::ResetWorld();
    world.versionFails = GetParam().fails;
    world.platformId = GetParam().platformId;
    BindStandardStreams();
    ASSERT_TRUE(LaunchWedge2(kCommandLine, 1, true));
    ASSERT_EQ(world.created.size(), 1u);
    EXPECT_EQ(world.created[0].startup.yCountChars, GetParam().rows);
    // The width does not depend on the platform, unlike the rows.
    EXPECT_EQ(world.created[0].startup.xCountChars, 80u);
}

// Only the Windows 95 family gets 50 rows; a failed query counts as NT.
INSTANTIATE_TEST_SUITE_P(Platforms, ConsoleRowsTest,
                         ::testing::Values(VersionCase{false, 2, 200}, VersionCase{false, 1, 50},
                                           VersionCase{false, 0, 200}, VersionCase{false, 3, 200},
                                           VersionCase{true, 1, 200}));

// --- Launch failures -------------------------------------------------------------

struct FailureCase {
    // The system error the simulated creation fails with; bytes is the report expected after the
    // opening "  \r\n".
    uint32_t code;
    std::string bytes;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << "code " << c.code;
}

class LaunchFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Through the whole program: the code of the failed creation survives to the
// report, past the version query's own failure.
TEST_P(LaunchFailureTest, MessageChosenByCode) {
    sim::World& world = sim::ResetWorld();
    world.createProcessError = GetParam().code;
    world.versionFails = true;
    const std::string bytes = RunWedgeProgram(u"wedge.exe \\e4 C:\\work x.exe");
    EXPECT_EQ(bytes, "  \r\n" + GetParam().bytes);
    // With no process there is nothing to wait for and there are no handles to close.
    EXPECT_EQ(world.waits, 0);
    // The world records the attempt even though it failed, so a size of one also shows that the
    // creation is not tried again.
    ASSERT_EQ(world.created.size(), 1u);
    EXPECT_EQ(world.lastProcess, nullptr);
}

// Codes 2, 5 and 193 have texts of their own that name wedge2's path. 8 and 14 share one that
// names the command line; its doubled quote is the message's own followed by the one that opens
// the line. Other codes, here 87 and 1234, fall through to the framed form with number and system
// text.
INSTANTIATE_TEST_SUITE_P(
    Codes, LaunchFailureTest,
    ::testing::Values(
        FailureCase{2,
                    " ----Tolvek wedge: wedge command \"C:\\app\\bin\\wedge2.exe\" not found.\r\n"
                    " ----   This executable should have been delivered with Tolvek.\r\n"},
        FailureCase{5,
                    " ----Tolvek wedge: access to wedge command \"C:\\app\\bin\\wedge2.exe\" denied.\r\n"
                    " ----   Check the file permissions.\r\n"},
        FailureCase{193,
                    " ----Tolvek wedge: wedge command \"C:\\app\\bin\\wedge2.exe\" is not an executable.\r\n"
                    " ----   Check the file permissions.\r\n"},
        // The memory messages name the command line, without the title.
        FailureCase{
            8,
            " ----Tolvek wedge: not enough memory to run command \"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 "
            "\"\" C:\\work x.exe\".\r\n"},
        FailureCase{
            14,
            " ----Tolvek wedge: not enough memory to run command \"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 "
            "\"\" C:\\work x.exe\".\r\n"},
        FailureCase{
            87, Framed(" error: could not run (\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" C:\\work x.exe).",
                       87, "The parameter is incorrect.\r\r\n")},
        // Without a system text the quotes stay empty.
        FailureCase{
            1234, Framed(" error: could not run (\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" C:\\work x.exe).",
                         1234, "")}));

TEST(LaunchFailureTest, LargeCodePrintsNegative) {
    sim::World& world = sim::ResetWorld();
    world.createProcessError = 0x80070002u;
    const std::string bytes = RunWedgeProgram(u"wedge.exe \\e4 x");
    // The code is printed as a signed 32-bit number: 0x80070002 is 2147942402, and less 4294967296
    // that is -2147024894. Framed would print the unsigned form, so the text is spelled out.
    EXPECT_NE(bytes.find("     error # -2147024894 \"\".\r\n"), std::string::npos) << bytes;
}

// A unit above U+00FF ends only its own message; U+0080 to U+00FF pass as
// single bytes.
TEST(LaunchFailureTest, PathsBeyondLatin1CutOnlyTheirMessage) {
    sim::Object* sink = BindFreshWorld();
    // The report takes its code from the last error, so each one is set directly before its call.
    platform::SetLastError(2);
    // U+00E9 goes out as the byte E9, then U+0416 ends the message: the closing quote, the line
    // end and the second line are lost, and the next message follows on directly.
    ReportLaunchFailure(u"C:\\w\u00e9\u0416\\wedge2.exe", kCommandLine);
    platform::SetLastError(5);
    ReportLaunchFailure(u"C:\\\u00ff\\wedge2.exe", kCommandLine);
    platform::SetLastError(8);
    // For code 8 the message names the command line and not the path, so the unit that cuts it has
    // to be there.
    ReportLaunchFailure(kWedge2Path, u"\"C:\\\u0416\\wedge2.exe\" 812 4 0 \"\" x");
    // A plain message last shows that the stream still works after two cut ones.
    platform::SetLastError(193);
    ReportLaunchFailure(kWedge2Path, kCommandLine);
    FlushStandardError();
    EXPECT_EQ(sink->bytes,
              " ----Tolvek wedge: wedge command \"C:\\w\xe9"
              " ----Tolvek wedge: access to wedge command \"C:\\\xff\\wedge2.exe\" denied.\r\n"
              " ----   Check the file permissions.\r\n"
              " ----Tolvek wedge: not enough memory to run command \"\"C:\\"
              " ----Tolvek wedge: wedge command \"C:\\app\\bin\\wedge2.exe\" is not an executable.\r\n"
              " ----   Check the file permissions.\r\n");
}

TEST(LaunchFailureTest, MissingWedge2InALatin1Folder) {
    sim::World& world = sim::ResetWorld();
    // wedge2 is looked for in the folder of the running wedge, so the module's path decides the
    // path in the message.
    world.modulePath = u"C:\\caf\u00e9\\wedge.exe";
    world.createProcessError = 2;
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e4 x"),
              "  \r\n ----Tolvek wedge: wedge command \"C:\\caf\xe9\\wedge2.exe\" not found.\r\n"
              " ----   This executable should have been delivered with Tolvek.\r\n");
}

TEST(LaunchFailureTest, MissingWedge2BeyondLatin1StopsWithoutLineEnd) {
    sim::World& world = sim::ResetWorld();
    world.modulePath = u"C:\\\u0416\\wedge.exe";
    world.createProcessError = 2;
    // The cut comes at the folder's first unit, so the run's output ends in the middle of a line,
    // with no advice line after it.
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e4 x"), "  \r\n ----Tolvek wedge: wedge command \"C:\\");
}

// --- The wait ---------------------------------------------------------------------

constexpr uint32_t T = platform::kWaitTimeout;
constexpr uint32_t F = platform::kWaitFailed;

// The defaults describe the plain run: wedge2 ends within the first wait, nothing is probed or
// reported, and the launch succeeds. A case names just what differs. Designated initializers must
// follow the order of declaration, so moving a field here breaks the table below.
struct WaitCase {
    // Also the test's name in GoogleTest, so it must be unique and made of letters and digits.
    const char* name = "";
    std::vector<uint32_t> waitResults = {};  // then wedge2 has ended
    bool probeFails = false;
    bool failThread = false;
    bool failProcess = false;
    // False comes from a failed probe. A failed wait or a failed close is reported in the bytes
    // but still counts as a successful launch.
    bool result = true;
    int waits = 1;
    int probes = 0;
    std::string bytes = {};
    uint32_t lastError = 0;  // checked when the result is false
};

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, EndsAndClosesHandles) {
    const WaitCase& c = GetParam();
    sim::World& world = sim::ResetWorld();
    world.waitResults = std::deque<uint32_t>(c.waitResults.begin(), c.waitResults.end());
    world.failCloseThread = c.failThread;
    world.failCloseProcess = c.failProcess;
    BindStandardStreams();
    // Taken before the swap below, since world.stdError may afterwards be another object.
    sim::Object* stream = sim::AsObject(world.stdError);
    // A handle taken anew after the stream was bound; the stream keeps its own.
    sim::Object* probe = stream;
    // The probe goes to the standard error handle the world holds during the launch, the
    // diagnostics to the one the stream was bound to. Swapping the world's handle after the
    // binding lets the probe fail while the messages can still be read.
    if (c.probeFails) {
        probe = world.NewSink("gone");
        probe->failWrites = true;
        world.stdError = probe;
    }

    const bool result = LaunchWedge2(kCommandLine, 1, true);
    EXPECT_EQ(result, c.result);
    if (!result) {
        // Compared before anything else runs, as a later call could replace the last error. It
        // must still be the probe's code after the handles are closed.
        EXPECT_EQ(platform::GetLastError(), c.lastError);
    }
    EXPECT_EQ(world.waits, c.waits);
    // Each wait is a slice of 500 milliseconds, which sets how long a vanished parent can go
    // unnoticed.
    for (uint32_t timeout : world.waitTimeouts) EXPECT_EQ(timeout, 500u);
    // Without a failing probe this is the stream's own object; the flush comes later, so the count
    // is of the launch alone.
    EXPECT_EQ(ProbeCount(*probe), c.probes);
    // Both handles are closed once, whatever happened; nothing else touches wedge2.
    ASSERT_NE(world.lastProcess, nullptr);
    EXPECT_EQ(world.lastThread->closeCount, 1);
    EXPECT_EQ(world.lastProcess->closeCount, 1);
    // Nothing reaches the handle while waiting: the diagnostics wait for the flush.
    EXPECT_EQ(stream->bytes, "");
    // Flushed only after the check above, which needs the messages still in the buffer.
    FlushStandardError();
    EXPECT_EQ(stream->bytes, c.bytes);
}

// The text of the report, not platform::kWaitFailed, which is F in the tables. These strings are
// built in order of definition as the program starts, so kPipeClosed and kInvalidHandle must stay
// above them.
const std::string kWaitFailed = Framed(" error: wait for wedge2 failed.", 6, kInvalidHandle);
const std::string kParentGone = Framed(" error: could not write to parent.", 232, kPipeClosed);
const std::string kThreadWarning =
    Framed(" warning: could not close wedge2 thread handle.", 6, kInvalidHandle);
const std::string kProcessWarning =
    Framed(" warning: could not close wedge2 process handle.", 6, kInvalidHandle);

// A slice that times out is followed by one probe, and a wait that finds wedge2 ended is not. So
// {T, T, T} gives three probes and a fourth wait that ends the loop: waits 4, probes 3. With a
// failing probe the same list stops after one of each. F ends the loop without a probe, so {T, F}
// gives two waits and one probe. If both closes fail, the thread's warning comes before the
// process's.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WaitTest,
    ::testing::Values(
        WaitCase{.name = "EndsWithinTheFirstSliceUnprobed", .waitResults = {}},
        WaitCase{.name = "ProbesAfterEachSlice", .waitResults = {T, T, T}, .waits = 4, .probes = 3},
        WaitCase{.name = "AnyOtherResultCountsAsATimeOut", .waitResults = {0x80}, .waits = 2, .probes = 1},
        WaitCase{.name = "ProbeFails",
                 .waitResults = {T, T, T},
                 .probeFails = true,
                 .result = false,
                 .probes = 1,
                 .bytes = kParentGone,
                 .lastError = 232},
        WaitCase{.name = "WaitFails", .waitResults = {F}, .bytes = kWaitFailed},
        WaitCase{.name = "WaitFailsAfterASlice",
                 .waitResults = {T, F},
                 .waits = 2,
                 .probes = 1,
                 .bytes = kWaitFailed},
        WaitCase{.name = "ThreadCloseFails", .failThread = true, .bytes = kThreadWarning},
        WaitCase{.name = "ProcessCloseFails", .failProcess = true, .bytes = kProcessWarning},
        WaitCase{.name = "BothClosesFail",
                 .failThread = true,
                 .failProcess = true,
                 .bytes = kThreadWarning + kProcessWarning},
        // The close warnings leave the probe's code for the failure report.
        WaitCase{.name = "ProbeFailsAndCloseFails",
                 .waitResults = {T},
                 .probeFails = true,
                 .failThread = true,
                 .failProcess = true,
                 .result = false,
                 .probes = 1,
                 .bytes = kParentGone + kThreadWarning + kProcessWarning,
                 .lastError = 232},
        WaitCase{.name = "WaitFailsAndCloseFails",
                 .waitResults = {F},
                 .failProcess = true,
                 .bytes = kWaitFailed + kProcessWarning}),
    [](const ::testing::TestParamInfo<WaitCase>& param) { return std::string(param.param.name); });

// --- The whole run ------------------------------------------------------------------

// Everything written before the launch reaches the handle before wedge2
// exists, with nothing after it until the wait is over.
TEST(WholeRunTest, OpeningTextFlushedBeforeCreation) {
    // 132 and 140 are 4 and 12 with 128 added, the bit that announces the process id, so the
    // opening text differs in length between the tails.
    for (const char16_t* tail : {u"\\e132 C:\\work x.exe", u"\\e140 C:\\work x.exe", u"FOO\\rbar\\e4 x"}) {
        sim::World& world = sim::ResetWorld();
        world.waitResults = {T, T};
        const std::string bytes = RunWedgeProgram(std::u16string(u"wedge.exe ") + tail);
        ASSERT_EQ(world.created.size(), 1u);
        // The bytes at creation equal the bytes at the end, so nothing was held back and nothing
        // came later. The probes of the two timed-out slices add none, being empty writes.
        EXPECT_EQ(world.created[0].errorBytesBefore, bytes.size()) << ToUtf8(tail);
        EXPECT_EQ(bytes.substr(0, 4), "  \r\n");
    }
}

TEST(WholeRunTest, AnnouncedRunInOrder) {
    sim::World& world = sim::ResetWorld();
    world.waitResults = {T};
    const std::string opening = "  \r\n ----Tolvek wedge: pid for wedge is 812.\r\n";
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e132 C:\\work x.exe"), opening);
    // The thread handle is closed before the process handle, and the wedge's own streams last.
    // With no diagnostics pending, the end of the run makes no further write; an empty one there
    // would look like a probe.
    const std::vector<std::string> expected = {"WriteFile stderr " + std::to_string(opening.size()),
                                               "CreateProcessW",
                                               "WaitForSingleObject",
                                               "WriteFile stderr 0",
                                               "WaitForSingleObject",
                                               "CloseHandle thread",
                                               "CloseHandle process",
                                               "CloseHandle stdin",
                                               "CloseHandle stderr"};
    EXPECT_EQ(world.log, expected);
}

// Diagnostics of the wait come at the very end, after every wait and close.
TEST(WholeRunTest, DiagnosticsAfterTheWaitAtTheVeryEnd) {
    sim::World& world = sim::ResetWorld();
    // The first slice times out and is probed; the second wait fails and ends the loop without
    // another probe.
    world.waitResults = {T, F};
    world.failCloseProcess = true;
    const std::string bytes = RunWedgeProgram(u"wedge.exe \\e4 C:\\work x.exe");
    // The failed wait does not turn into a "could not run" report, since the launch still counts
    // as successful.
    EXPECT_EQ(bytes, "  \r\n" + kWaitFailed + kProcessWarning);
    ASSERT_EQ(world.created.size(), 1u);
    EXPECT_EQ(world.created[0].errorBytesBefore, 4u);
    // Both diagnostics leave in a single write, after wedge2's handles are closed and before the
    // wedge's own streams are. Its size is the sum of the two texts.
    const std::vector<std::string> expected = {
        "WriteFile stderr 4",
        "CreateProcessW",
        "WaitForSingleObject",
        "WriteFile stderr 0",
        "WaitForSingleObject",
        "CloseHandle thread",
        "CloseHandle process",
        "WriteFile stderr " + std::to_string(kWaitFailed.size() + kProcessWarning.size()),
        "CloseHandle stdin",
        "CloseHandle stderr"};
    EXPECT_EQ(world.log, expected);
}

// The parent goes while wedge2 runs: the next probe fails, the wait ends, and
// both messages go into the dead stream at the end.
TEST(WholeRunTest, ParentGoneWritesBothMessages) {
    sim::World& world = sim::ResetWorld();
    world.waitResults = {T, T, T, T};
    sim::Object* sink = sim::AsObject(world.stdError);
    // The hook gets the number of the wait, counted from 1, and runs before the probe that follows
    // that wait. So the first probe passes and the second is refused, and the last two results in
    // the list are never used.
    world.onWait = [&](int wait) {
        if (wait == 2) sink->failWrites = true;
    };
    EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e4 C:\\work x.exe"), "  \r\n");
    EXPECT_EQ(world.waits, 2);
    EXPECT_EQ(ProbeCount(*sink), 2);
    // A failed probe makes the launch fail, so the "could not run" report follows the probe's own
    // message and carries the same code, 232.
    EXPECT_EQ(sink->refusedBytes,
              kParentGone +
                  Framed(" error: could not run (\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" C:\\work x.exe).",
                         232, kPipeClosed));
    EXPECT_EQ(world.lastThread->closeCount, 1);
    EXPECT_EQ(world.lastProcess->closeCount, 1);
}

// A parent that has gone for good: the wedge stops at the first failed
// probe, and the texts after it are lost without a retry.
TEST(WholeRunTest, DeadStreamEndsTheWaitAtTheFirstTimeOut) {
    // 0 means the stream is dead before the run starts; 1 and 3 are the wait during which it dies.
    for (int vanishAt : {0, 1, 3}) {
        sim::World& world = sim::ResetWorld();
        world.waitResults = {T, T, T, T, T, T};
        sim::Object* sink = sim::AsObject(world.stdError);
        sink->failWrites = vanishAt == 0;
        world.onWait = [&](int wait) {
            if (wait == vanishAt) sink->failWrites = true;
        };
        // With a stream dead from the start the opening text is lost as well, so nothing arrives.
        EXPECT_EQ(RunWedgeProgram(u"wedge.exe \\e4 x"), vanishAt == 0 ? "" : "  \r\n") << vanishAt;
        // Even then wedge2 is started and waited for once, because the first probe comes after the
        // first slice; hence 1 and not 0.
        EXPECT_EQ(world.waits, vanishAt == 0 ? 1 : vanishAt) << vanishAt;
        EXPECT_EQ(world.lastProcess->closeCount, 1);
        // The last transfer is the final flush of the two messages, which is lost.
        ASSERT_FALSE(sink->writeSizes.empty());
        // A size above zero tells the final flush from a probe, which writes zero bytes.
        EXPECT_GT(sink->writeSizes.back(), 0u);
    }
}

// The worked example of the DOS shell connection, from the tail on.
TEST(WholeRunTest, WorkedExampleReachesWedge2) {
    sim::World& world = sim::ResetWorld();
    // In the tail "\i" divides a name from its value, "\n" ends the entry, "\d" stands for a
    // double quote and a doubled backslash for one. These are typed escapes: the C++ literal
    // doubles each backslash once more, so no real line break is in the line.
    RunWedgeProgram(
        u"wedge.exe NOT_FOUND_MESSAGE\\iCannot find \\dC:\\\\tools\\\\runner.exe\\d\\n"
        u"ADD_EMULATOR_CLASSPATH\\i\\n\\e4 C:\\work runner.exe input.txt");
    ASSERT_EQ(world.created.size(), 1u);
    // The message arrives as one quoted argument, its inner quotes marked by backslashes while the
    // path's backslashes stay single. The number after the flags is 2 here, where the runs without
    // these directives have 0.
    EXPECT_EQ(ToUtf8(world.created[0].commandLine),
              "\"C:\\app\\bin\\wedge2.exe\" 812 4 2 \"Cannot find \\\"C:\\tools\\runner.exe\\\"\" C:\\work "
              "runner.exe "
              "input.txt \"Tolvek: Console - closing this window will kill your program. (812)\"");
    EXPECT_EQ(world.created[0].startup.showWindow, 1);
}

// The driver's flag changes reach the show value: the retired mode is shown
// like the DOS shell, and -1 is hidden with every bit passed on.
TEST(WholeRunTest, FlagsAsTheDriverLeavesThem) {
    struct Case {
        const char16_t* tail;
        const char16_t* fields;
        uint16_t show;
    };
    // Mode 12 is passed on as 4 and so is shown. 76 is 64 + 12 and becomes 68, 64 + 4: the hide
    // flag survives the change and keeps the window hidden. -1 is not rewritten, and 0 stays
    // hidden without the hide flag.
    for (const Case& c :
         {Case{u"\\e12 x", u" 812 4 0 \"\" x \"", 1}, Case{u"\\e76 x", u" 812 68 0 \"\" x \"", 0},
          Case{u"\\e-1 x", u" 812 -1 0 \"\" x \"", 0}, Case{u"\\e0 x", u" 812 0 0 \"\" x \"", 0}}) {
        sim::World& world = sim::ResetWorld();
        RunWedgeProgram(std::u16string(u"wedge.exe ") + c.tail);
        ASSERT_EQ(world.created.size(), 1u);
        // The fields end with the title's opening quote, so just the title and its closing quote
        // are added. One form fits the four cases because none is in the mode that leaves the
        // title off.
        const std::u16string expected =
            std::u16string(u"\"C:\\app\\bin\\wedge2.exe\"") + c.fields + kTitle812 + u"\"";
        EXPECT_EQ(ToUtf8(world.created[0].commandLine), ToUtf8(expected));
        EXPECT_EQ(world.created[0].startup.showWindow, c.show) << ToUtf8(c.tail);
    }
}

}  // namespace
}  // namespace wedge

namespace wedge {
namespace {

// The line handed to CreateProcessW, the title included, may take 32,767
// units with its terminator; one that would not fit starts nothing and is
// reported like a failed start with ERROR_FILENAME_EXCED_RANGE.
TEST(LaunchLimitTest, OverLongLineStartsNothing) {
    const std::u16string head = u"\"C:\\app\\bin\\wedge2.exe\" 812 4 0 \"\" C:\\work x.exe ";
    // The space and the quotes are part of this string, since they take up room in the line too.
    const std::u16string title = u" \"Tolvek: Console - closing this window will kill your program. (812)\"";
    // The 1 is the terminator. Head and title take 49 and 70 units, which leaves 32,647 for the
    // argument: at over 0 the line has 32,766 units and fills the limit exactly with its
    // terminator, and at over 1 it no longer fits.
    const size_t room = 32767 - 1 - head.size() - title.size();
    for (const int over : {-12, 0, 1, 12}) {
        sim::World& world = sim::ResetWorld();
        world.systemTexts[206] = u"The filename or extension is too long.\r\n";
        // The sum is made in int, so that a negative over simply shortens the argument.
        const std::u16string argument(static_cast<size_t>(static_cast<int>(room) + over), u'a');
        const std::string bytes = testing::RunWedgeProgram(u"wedge.exe \\e4 C:\\work x.exe " + argument);
        if (over <= 0) {
            ASSERT_EQ(world.created.size(), 1u) << over;
            EXPECT_EQ(world.created[0].commandLine, head + argument + title);
            EXPECT_EQ(bytes, "  \r\n");
            continue;
        }
        // A creation that fails is still recorded in the world, so an empty list shows that
        // CreateProcessW was not called.
        EXPECT_TRUE(world.created.empty()) << over;
        // The title counts towards the limit but is not in the message, which names the line as it
        // was before the title was added. The long line is reported in full.
        EXPECT_EQ(bytes, "  \r\n" + Framed(" error: could not run (" + ToUtf8(head + argument) + ").", 206,
                                           "The filename or extension is too long.\r\r\n"))
            << over;
    }
}

}  // namespace
}  // namespace wedge
