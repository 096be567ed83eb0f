// The control channel's commands, the report's records, the status names,
// and wedge2's decisions about channels, endings and the pause.
#include "wedge2/run_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_names.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"

namespace wedge {
namespace {

using namespace std::string_literals;

using Commands = std::vector<ControlMessage>;

TEST(ControlCommandTest, WrittenAndReadBack) {
    for (ControlCommand command : {ControlCommand::Interrupt, ControlCommand::Break,
                                   ControlCommand::Terminate, ControlCommand::Resume}) {
        // A fresh reader for each command, so that nothing buffered from the one before can help
        // or harm the result.
        ControlReader reader;
        EXPECT_EQ(reader.Feed(WriteControlCommand(command)), Commands{command});
    }
    // The exact bytes are checked apart from the round trip, which would still pass if writer and
    // reader changed in the same way. Each command ends with a line feed, without which the reader
    // would keep waiting.
    EXPECT_EQ(WriteControlCommand(ControlCommand::Interrupt), "interrupt\n");
    EXPECT_EQ(WriteControlCommand(ControlCommand::Break), "break\n");
    EXPECT_EQ(WriteControlCommand(ControlCommand::Terminate), "terminate\n");
    EXPECT_EQ(WriteControlCommand(ControlCommand::Resume), "resume\n");
}

TEST(ControlCommandTest, ResizeWrittenAndReadBack) {
    // Includes the smallest and the largest size the reader accepts, 1 and 32767; the stream table
    // below has 0 and 32768 refused.
    for (auto [columns, rows] : {std::pair<uint16_t, uint16_t>{80, 25}, {1, 1}, {32767, 32767}, {132, 9}}) {
        ControlReader reader;
        EXPECT_EQ(reader.Feed(WriteResizeCommand(columns, rows)),
                  Commands{ControlMessage(ControlCommand::Resize, columns, rows)});
    }
    EXPECT_EQ(WriteResizeCommand(120, 40), "resize 120 40\n");
}

struct StreamCase {
    // Becomes the last part of the test's name, so it must be unique in its table and may hold
    // only letters, digits and underscores.
    const char* name;
    // A string object and not a character pointer, because some streams contain NUL bytes.
    std::string bytes;
    Commands commands;
};

class ControlReaderTest : public ::testing::TestWithParam<StreamCase> {};

// Whatever the pieces, the same commands come out: fed whole, and fed one
// byte at a time.
TEST_P(ControlReaderTest, ReadsTheCommandsOfAStream) {
    ControlReader whole;
    EXPECT_EQ(whole.Feed(GetParam().bytes), GetParam().commands);
    ControlReader bytewise;
    // One call can return several messages or none, so the results of all calls are gathered in
    // order before the comparison.
    Commands got;
    for (char byte : GetParam().bytes)
        for (const ControlMessage& message : bytewise.Feed(std::string_view(&byte, 1)))
            got.push_back(message);
    EXPECT_EQ(got, GetParam().commands);
}

// Exactly the longest permitted length, with 9 units taken by the word at the end. The table puts
// one more space in front, which makes the line one too long; the word at its end must not be
// picked out as a command.
const std::string kOverlong = std::string(kLongestControlLine - 9, ' ') + "interrupt";

// A line counts only if it matches a command exactly after its line feed and at most one carriage
// return are removed: a capital letter, a space or a second carriage return spoils it. Every
// refused line is followed by a valid command, which shows that the reader finds its place again
// at the next line. The s suffix and the explicit length of 5 keep NUL bytes that would otherwise
// cut the text short.
INSTANTIATE_TEST_SUITE_P(
    Streams, ControlReaderTest,
    ::testing::Values(
        StreamCase{"Several",
                   "interrupt\nbreak\nterminate\n",
                   {ControlCommand::Interrupt, ControlCommand::Break, ControlCommand::Terminate}},
        StreamCase{
            "CrLf", "interrupt\r\nterminate\r\n", {ControlCommand::Interrupt, ControlCommand::Terminate}},
        StreamCase{"UnfinishedIsNotYetACommand", "interrupt", {}},
        StreamCase{"OthersIgnored",
                   "Interrupt\n interrupt\ninterrupt \nkill\n\n\r\ninterrupt\r\r\nint\0errupt\nbreak\n"s,
                   {ControlCommand::Break}},
        StreamCase{"LongestLineIsRead",
                   std::string(kLongestControlLine, 'x') + "\nbreak\n",
                   {ControlCommand::Break}},
        StreamCase{
            "OverlongLineIgnoredWhole", " " + kOverlong + "\nterminate\n", {ControlCommand::Terminate}},
        StreamCase{"HugeLineIgnoredWhole",
                   std::string(100000, 'a') + "terminate\ninterrupt\n",
                   {ControlCommand::Interrupt}},
        StreamCase{"BinaryBytes", std::string("\xff\xfe\x00\x01\n", 5) + "break\n", {ControlCommand::Break}},
        StreamCase{"Resize",
                   "resize 120 40\r\ninterrupt\n",
                   {ControlMessage(ControlCommand::Resize, 120, 40), ControlCommand::Interrupt}},
        // Sizes a console cannot have, or spelt otherwise, are no command.
        StreamCase{"ResizeOutOfShape",
                   "resize 0 25\nresize 80 0\nresize 32768 25\nresize 80\nresize 80 25 1\nresize  80 25\n"
                   "resize 080 25\nresize +80 25\nresize 80x25\nresize -1 25\nResize 80 25\nresize 99999 1\n"
                   "break\n",
                   {ControlCommand::Break}}),
    [](const auto& param) { return std::string(param.param.name); });

// The longest length is itself allowed and one more is not. Both slashes are refused because the
// name has to stay a single part of the path, and so are control characters, including DEL.
TEST(PipeNameTest, OnePathPartOfASensibleLength) {
    EXPECT_TRUE(IsUsablePipeName(u"wedge-1234"));
    EXPECT_TRUE(IsUsablePipeName(u"\u00e9 name with spaces"));
    EXPECT_TRUE(IsUsablePipeName(std::u16string(kLongestPipeName, u'a')));
    for (const std::u16string& name :
         {std::u16string(), std::u16string(kLongestPipeName + 1, u'a'), std::u16string(u"a\\b"),
          std::u16string(u"a/b"), std::u16string(u"a\tb"), std::u16string(u"a\u007fb")})
        EXPECT_FALSE(IsUsablePipeName(name)) << ToUtf8(name);
    EXPECT_EQ(ToUtf8(PipePathFor(u"run-7")), "\\\\.\\pipe\\run-7");
}

// Elapsed time, processor time, peak memory and code page all differ, so two of them swapped in
// writing or reading would be noticed. The timed-out switch keeps its default.
RunFigures SomeFigures(Ending ending) {
    RunFigures figures;
    figures.ending = ending;
    figures.elapsedMs = 1003;
    figures.cpuMs = 981;
    figures.peakKib = 70212;
    figures.codePage = 65001;
    figures.codePageError = 0;
    figures.interruptError = 0;
    figures.breakError = 6;
    return figures;
}

TEST(ReportRecordTest, WrittenAndReadBack) {
    EXPECT_EQ(WriteStartedRecord({4242, 4248}), "started 4242 thread-id=4248\n");
    // The status is written as an unsigned decimal number: 0xC000013A becomes 3221225786.
    EXPECT_EQ(WriteEndRecord(0xC000013Au, SomeFigures(Ending::Interrupted)),
              "exit 3221225786 ended=interrupted elapsed-ms=1003 cpu-ms=981 peak-kib=70212 code-page=65001 "
              "code-page-error=0 interrupt-error=0 break-error=6 timed-out=0\n");
    for (Ending ending : {Ending::Exited, Ending::Interrupted, Ending::Terminated, Ending::ChannelEnded,
                          Ending::WedgeEnded, Ending::ConsoleClosed}) {
        RunFigures figures = SomeFigures(ending);
        // The largest 64-bit value must survive the trip through text; one more than this is
        // refused in the table below.
        figures.elapsedMs = UINT64_MAX;
        // Set for just one of the endings, so both states of the switch are written and read back.
        figures.timedOut = ending == Ending::Terminated;
        // The two records can simply be joined, because each ends with its own line feed. The
        // thread id and the status are close to or at the 32-bit maximum, where a signed reading
        // would go wrong.
        const StatusReport report =
            ReadStatusReport(WriteStartedRecord({7, 0xFFFFFFFCu}) + WriteEndRecord(0xFFFFFFFFu, figures));
        EXPECT_EQ(report.startedProcessId, 7u);
        EXPECT_EQ(report.startedThreadId, 0xFFFFFFFCu);
        EXPECT_EQ(report.record, (StatusRecord{Outcome::Exit, 0xFFFFFFFFu}));
        EXPECT_EQ(report.figures, figures) << EndingName(ending);
    }
}

struct ReportCase {
    const char* name;
    std::string bytes;
    StatusReport report;
};

class StatusReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StatusReportTest, ReadsWhatArrived) {
    EXPECT_EQ(ReadStatusReport(GetParam().bytes), GetParam().report) << GetParam().bytes;
}

// Changes only the ending and leaves the rest as constructed, which is what a report should give
// for fields its line does not mention.
RunFigures Defaults(Ending ending) {
    RunFigures figures;
    figures.ending = ending;
    return figures;
}

// Lines are taken in order until one is final or malformed. A malformed line contributes nothing
// and stops the reading, but what earlier lines gave is kept: "started 3" followed by a bad exit
// line still reports process 3, while a bad started line leaves the report empty although a good
// exit line follows. A last line without its line feed is not used. The limits are exact:
// 18446744073709551616 is 2^64 and 4294967296 is 2^32, each one more than its field can hold.
INSTANTIATE_TEST_SUITE_P(
    Reports, StatusReportTest,
    ::testing::Values(
        ReportCase{"TodaysLine", "exit 3\n", {std::nullopt, StatusRecord{Outcome::Exit, 3}, std::nullopt}},
        ReportCase{
            "TodaysStartFailure", "not-found 2\n", {std::nullopt, StatusRecord{Outcome::NotFound, 2}, {}}},
        // An older wedge2's line names no thread.
        ReportCase{"StartedOnly", "started 12\n", {12u, std::nullopt, std::nullopt}},
        ReportCase{"StartedWithItsThreadAndLaterFields",
                   "started 12 later=x thread-id=16\nexit 0\n",
                   {12u, StatusRecord{Outcome::Exit, 0}, std::nullopt, 16u}},
        ReportCase{"BadThreadId", "started 12 thread-id=01\nexit 0\n", {}},
        ReportCase{"StartedFieldWithoutValue", "started 12 thread-id\nexit 0\n", {}},
        ReportCase{"TimedOut",
                   "exit 0 timed-out=1\n",
                   {std::nullopt, StatusRecord{Outcome::Exit, 0},
                    [] {
                        // The line has no ended field, so the ending keeps its default. The
                        // figures exist all the same, because one field is enough to create them;
                        // a bare exit line has none.
                        RunFigures figures;
                        figures.timedOut = true;
                        return figures;
                    }()}},
        ReportCase{"TimedOutIsZeroOrOne", "exit 0 timed-out=2\n", {}},
        ReportCase{"FinalUnfinished", "started 12\nexit 0 ended=exited", {12u, std::nullopt, std::nullopt}},
        ReportCase{"UnknownFieldsSkipped",
                   "exit 1 ended=terminated future=x cpu-ms=5\n",
                   {std::nullopt, StatusRecord{Outcome::Exit, 1},
                    [] {
                        // The processor time stands after the unknown field, so this also shows
                        // that reading goes on behind a skipped one.
                        RunFigures figures = Defaults(Ending::Terminated);
                        figures.cpuMs = 5;
                        return figures;
                    }()}},
        ReportCase{"LinesAfterTheFinalOneNotRead",
                   "exit 4\nexit 5\n",
                   {std::nullopt, StatusRecord{Outcome::Exit, 4}, {}}},
        ReportCase{"BadEnding", "exit 1 ended=gone\n", {}},
        ReportCase{"BadFigure", "started 3\nexit 1 cpu-ms=-1\n", {3u, std::nullopt, std::nullopt}},
        ReportCase{"FigureTooLarge", "exit 1 cpu-ms=18446744073709551616\n", {}},
        ReportCase{"CodePageTooLarge", "exit 1 code-page=4294967296\n", {}},
        ReportCase{"DoubleSpace", "exit 1  ended=exited\n", {}},
        ReportCase{"FieldWithoutValue", "exit 1 ended\n", {}},
        ReportCase{"BadStartedLine", "started x\nexit 1\n", {}},
        ReportCase{"OtherLine", "hello\nexit 1\n", {}}, ReportCase{"Empty", "", {}},
        // The named pipe's key comes first, in its one form, or the report is not wedge2's.
        ReportCase{"KeyFirst",
                   "key " + std::string(32, 'a') + "\nstarted 12\nexit 0\n",
                   {12u, StatusRecord{Outcome::Exit, 0}, std::nullopt, 0, std::string(32, 'a')}},
        ReportCase{"KeyAlone", "key " + std::string(64, '0') + "\n", {{}, {}, {}, 0, std::string(64, '0')}},
        ReportCase{"KeyLater", "started 12\nkey " + std::string(32, 'a') + "\nexit 0\n", {12u, {}, {}}},
        ReportCase{"KeyMalformed", "key " + std::string(32, 'A') + "\nexit 0\n", {}},
        ReportCase{"KeyShort", "key abc\nexit 0\n", {}}),
    [](const auto& param) { return std::string(param.param.name); });

// Values up to 65535 are shown in decimal alone. From 65536 on the hexadecimal form is added,
// followed by the status name if there is one; 0xFFFFFFFF has none and shows only its two numbers.
TEST(StatusNameTest, NamesTheWellKnownCodes) {
    struct Case {
        uint32_t status;
        const char* described;
    };
    for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{65535, "65535"}, Case{65536, "65536 (0x00010000)"},
                          Case{0xC0000005u, "3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)"},
                          Case{0xC00000FDu, "3221225725 (0xC00000FD STATUS_STACK_OVERFLOW)"},
                          Case{0xC0000409u, "3221226505 (0xC0000409 STATUS_STACK_BUFFER_OVERRUN)"},
                          Case{0xC0000374u, "3221226356 (0xC0000374 STATUS_HEAP_CORRUPTION)"},
                          Case{0xC0000135u, "3221225781 (0xC0000135 STATUS_DLL_NOT_FOUND)"},
                          Case{0xC0000139u, "3221225785 (0xC0000139 STATUS_ENTRYPOINT_NOT_FOUND)"},
                          Case{0xC000001Du, "3221225501 (0xC000001D STATUS_ILLEGAL_INSTRUCTION)"},
                          Case{0xC0000094u, "3221225620 (0xC0000094 STATUS_INTEGER_DIVIDE_BY_ZERO)"},
                          Case{0xC000013Au, "3221225786 (0xC000013A STATUS_CONTROL_C_EXIT)"},
                          Case{0xFFFFFFFFu, "4294967295 (0xFFFFFFFF)"}})
        EXPECT_EQ(ToUtf8(DescribeStatus(c.status)), c.described);
}

namespace w2 = wedge2;

struct ChannelCase {
    const char* name;
    // Empty stands for flags that could not be read; no channel is then opened, whatever the
    // variables say.
    std::optional<int32_t> flags;
    // The texts of the environment variables in the order status handle, control handle, pipe
    // name, pipe client and pipe key. An empty optional means not set, which differs from an empty
    // text: an unset key is accepted, an empty one is refused.
    w2::ChannelVariables variables;
    // The handles expected to be used after checking, not the ones that were offered.
    std::optional<uint32_t> status;
    std::optional<uint32_t> control;
    const char* pipePath;
    bool report;
    // The start of the refusal's text; empty: none.
    const char* refusal = "";
    // A refused control handle does not stop the run and is reported apart from the refusal above,
    // which concerns the pipe. The status handle beside it stays in use.
    bool controlRefused = false;
    uint32_t pipeClient = 0;
    const char* pipeKey = "";
};

class ChooseChannelsTest : public ::testing::TestWithParam<ChannelCase> {};

// The choice is made from the flags, the variables and a function that describes a handle. Passing
// that function in lets the cases use invented handle numbers without opening anything.
TEST_P(ChooseChannelsTest, TakesWhatTheRequestAskedFor) {
    const ChannelCase& c = GetParam();
    // Handle 4 is a standard handle, handle 8 a file; the others are pipes.
    const w2::RunChannels choice = w2::ChooseRunChannels(c.flags, c.variables, [](uint32_t value) {
        return w2::HandleFacts{value == 4, value == 8 ? platform::kFileTypeDisk : platform::kFileTypePipe};
    });
    EXPECT_EQ(choice.status.handle, c.status);
    EXPECT_EQ(choice.control.handle, c.control);
    // Checks only whether a reason was given, not its wording.
    EXPECT_EQ(choice.control.refusal.empty(), !c.controlRefused);
    EXPECT_EQ(choice.pipePath ? ToUtf8(*choice.pipePath) : "", c.pipePath);
    EXPECT_EQ(choice.pipeClient, c.pipeClient);
    EXPECT_EQ(choice.pipeKey, c.pipeKey);
    EXPECT_EQ(choice.report, c.report);
    const std::string refusal = choice.refusal ? ToUtf8(*choice.refusal) : "";
    // Cuts the message to the expected length, so a case may give as much of the wording as
    // matters to it.
    EXPECT_EQ(refusal.substr(0, std::string(c.refusal).size()), c.refusal);
    // Needed beside the comparison above, because an empty expected text matches the start of
    // every message and would let an unwanted refusal pass.
    EXPECT_EQ(refusal.empty(), std::string(c.refusal).empty()) << refusal;
    if (!refusal.empty()) {
        EXPECT_TRUE(refusal.ends_with(".\r\n")) << refusal;
    }
}

// The handles in the variables count only when the flags carry the channels bit, since such
// variables may also have been inherited.
constexpr int32_t kAsked = WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_CHANNELS;
// The pipe bit works only together with the channels bit; the case PipeBitAlone shows that by
// itself it selects nothing.
constexpr int32_t kPipe = kAsked | WEDGE_FLAG_CHANNEL_PIPE;
// 32 digits, the shortest key that is accepted. The cases with 31 and 65 digits lie just outside
// the range.
const std::u16string kKey(32, u'a');

// The flags decide between handles and pipe, and the two are never mixed. With the pipe chosen, a
// bad name, client or key yields a refusal and no channel at all, even if good handles are at
// hand. The report is on with the pipe, with status and control together, or with the status
// handle and the report bit; a control handle alone, or one that is refused, does not turn it on.
INSTANTIATE_TEST_SUITE_P(
    Requests, ChooseChannelsTest,
    ::testing::Values(
        ChannelCase{"NotAskedFor", WEDGE_MODE_DOS_SHELL, {u"12", u"16", u"p", u"7", {}}, {}, {}, "", false},
        ChannelCase{"PipeBitAlone",
                    WEDGE_MODE_DOS_SHELL | WEDGE_FLAG_CHANNEL_PIPE,
                    {u"12", u"16", u"p", u"7", {}},
                    {},
                    {},
                    "",
                    false},
        ChannelCase{"FlagsUnreadable", std::nullopt, {u"12", u"16", u"p", u"7", {}}, {}, {}, "", false},
        ChannelCase{"StatusOnly", kAsked, {u"12", {}, {}}, 12u, {}, "", false},
        ChannelCase{"StatusWithReportBit", kAsked | WEDGE_FLAG_REPORT, {u"12", {}, {}}, 12u, {}, "", true},
        ChannelCase{"StatusAndControl", kAsked, {u"12", u"16", {}}, 12u, 16u, "", true},
        ChannelCase{"ControlOnly", kAsked, {{}, u"16", {}}, {}, 16u, "", false},
        ChannelCase{"BadHandleTexts", kAsked, {u"0", u"x", {}}, {}, {}, "", false, "", true},
        ChannelCase{"ControlIsAStandardHandle", kAsked, {u"12", u"4", {}}, 12u, {}, "", false, "", true},
        ChannelCase{"ControlIsAFile", kAsked, {u"12", u"8", {}}, 12u, {}, "", false, "", true},
        // A pipe named beside the handles, by a directive or inherited, takes
        // nothing from them: the flags chose the handles.
        ChannelCase{"PipeBesideTheHandles", kAsked, {u"12", u"16", u"run 1", u"7", {}}, 12u, 16u, "", true},
        ChannelCase{"PipeAloneWithoutItsBit", kAsked, {{}, {}, u"run 1", u"7", {}}, {}, {}, "", false},
        // And handles beside the pipe that the flags chose are not used.
        ChannelCase{"PipeCarriesBoth",
                    kPipe,
                    {u"12", u"16", u"run 1", u"7", {}},
                    {},
                    {},
                    "\\\\.\\pipe\\run 1",
                    true,
                    "",
                    false,
                    7u},
        ChannelCase{"PipeWithKey",
                    kPipe,
                    {{}, {}, u"p", u"4242", kKey},
                    {},
                    {},
                    "\\\\.\\pipe\\p",
                    true,
                    "",
                    false,
                    4242u,
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        ChannelCase{"PipeWithoutName",
                    kPipe,
                    {u"12", u"16", {}, u"7", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe name \"\" cannot be used"},
        ChannelCase{"BadPipeName",
                    kPipe,
                    {{}, {}, u"a\\b", u"7", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe name \"a\\b\" cannot be used"},
        ChannelCase{"EmptyPipeName",
                    kPipe,
                    {{}, {}, u"", u"7", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe name \"\" cannot be used"},
        // The client must be named, as one process id.
        ChannelCase{
            "NoClient",
            kPipe,
            {{}, {}, u"p", {}, {}},
            {},
            {},
            "",
            false,
            "wedge2: the channel pipe needs WEDGE_CHANNEL_CLIENT, the id of the process that opens it "
            "(it is not set); the program was not started."},
        ChannelCase{
            "ClientZero",
            kPipe,
            {{}, {}, u"p", u"0", {}},
            {},
            {},
            "",
            false,
            "wedge2: the channel pipe needs WEDGE_CHANNEL_CLIENT, the id of the process that opens it "
            "(\"0\" is none)"},
        ChannelCase{"ClientLeadingZero",
                    kPipe,
                    {{}, {}, u"p", u"07", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe needs WEDGE_CHANNEL_CLIENT"},
        ChannelCase{"ClientNotANumber",
                    kPipe,
                    {{}, {}, u"p", u"me", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe needs WEDGE_CHANNEL_CLIENT"},
        ChannelCase{"ClientPastThirtyTwoBits",
                    kPipe,
                    {{}, {}, u"p", u"4294967296", {}},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: the channel pipe needs WEDGE_CHANNEL_CLIENT"},
        // A key in its one form: 32 to 64 lowercase hex digits.
        ChannelCase{
            "KeyTooShort",
            kPipe,
            {{}, {}, u"p", u"7", std::u16string(31, u'a')},
            {},
            {},
            "",
            false,
            "wedge2: WEDGE_CHANNEL_KEY must be 32 to 64 lowercase hex digits; the program was not started."},
        ChannelCase{"KeyTooLong",
                    kPipe,
                    {{}, {}, u"p", u"7", std::u16string(65, u'a')},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: WEDGE_CHANNEL_KEY must be"},
        ChannelCase{"KeyUppercase",
                    kPipe,
                    {{}, {}, u"p", u"7", std::u16string(32, u'A')},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: WEDGE_CHANNEL_KEY must be"},
        ChannelCase{"KeyEmpty",
                    kPipe,
                    {{}, {}, u"p", u"7", u""},
                    {},
                    {},
                    "",
                    false,
                    "wedge2: WEDGE_CHANNEL_KEY must be"}),
    [](const auto& param) { return std::string(param.param.name); });

// An ending that is already known wins over the second argument: Terminated with true stays
// Terminated. That argument only decides between Interrupted and Exited when no ending was
// recorded.
TEST(EndingTest, StoppedFromOutsideOrByItself) {
    EXPECT_EQ(w2::EndingOf(std::nullopt, false), Ending::Exited);
    EXPECT_EQ(w2::EndingOf(std::nullopt, true), Ending::Interrupted);
    EXPECT_EQ(w2::EndingOf(Ending::Terminated, true), Ending::Terminated);
    EXPECT_EQ(w2::EndingOf(Ending::ChannelEnded, false), Ending::ChannelEnded);
    // Terminate acts on the whole process tree, while the other two are passed on as console
    // events of their own kind.
    EXPECT_EQ(w2::ActionFor(ControlCommand::Terminate), w2::ControlAction::EndTree);
    EXPECT_EQ(w2::ActionFor(ControlCommand::Interrupt), w2::ControlAction::Interrupt);
    EXPECT_EQ(w2::ActionFor(ControlCommand::Break), w2::ControlAction::Break);
}

// Time comes in units of 100 nanoseconds, 10000 to the millisecond, and is rounded down, so 9999
// gives 0. Memory is rounded up, so a single byte already counts as 1 KiB; 64 << 20 bytes divided
// by 1024 are 65536.
TEST(FiguresTest, Units) {
    EXPECT_EQ(w2::MillisecondsOf(0), 0u);
    EXPECT_EQ(w2::MillisecondsOf(9999), 0u);
    EXPECT_EQ(w2::MillisecondsOf(10000), 1u);
    EXPECT_EQ(w2::KibibytesOf(0), 0u);
    EXPECT_EQ(w2::KibibytesOf(1), 1u);
    EXPECT_EQ(w2::KibibytesOf(1024), 1u);
    EXPECT_EQ(w2::KibibytesOf(64u << 20), 65536u);
}

struct PauseCase {
    int32_t flags;
    uint32_t status;
    Ending ending;
    bool keepsOpen;
};

// The plain pause bit keeps the console open whatever the result. The on-failure bit needs a
// status other than 0 or an ending forced from outside: terminated, channel ended or wedge ended.
// An interrupted run with status 0 is no failure. A hidden console is not kept open in either
// case, because nobody could see it to close it.
TEST(KeepsConsoleOpenTest, PauseAlwaysOrOnFailure) {
    // A mode with a visible console. Without a pause bit it closes even after a failed or
    // terminated run.
    constexpr int32_t kShown = WEDGE_MODE_DOS_SHELL;
    constexpr int32_t kPause = WEDGE_FLAG_PAUSE;
    constexpr int32_t kOnFailure = WEDGE_FLAG_PAUSE_ON_FAILURE;
    for (const PauseCase& c : {
             PauseCase{kShown, 0, Ending::Exited, false},
             PauseCase{kShown, 1, Ending::Terminated, false},
             PauseCase{kShown | kPause, 0, Ending::Exited, true},
             PauseCase{kShown | kPause | WEDGE_FLAG_HIDE_CONSOLE, 1, Ending::Exited, false},
             PauseCase{kShown | kOnFailure, 0, Ending::Exited, false},
             PauseCase{kShown | kOnFailure, 0, Ending::Interrupted, false},
             PauseCase{kShown | kOnFailure, 3, Ending::Exited, true},
             PauseCase{kShown | kOnFailure, 0, Ending::Terminated, true},
             PauseCase{kShown | kOnFailure, 0, Ending::ChannelEnded, true},
             PauseCase{kShown | kOnFailure, 0, Ending::WedgeEnded, true},
             PauseCase{WEDGE_MODE_CYGWIN | kOnFailure, 1, Ending::Exited, true},
             PauseCase{kOnFailure, 1, Ending::Exited, false},  // mode 0: hidden
             PauseCase{kShown | kOnFailure | WEDGE_FLAG_HIDE_CONSOLE, 1, Ending::Exited, false},
         })
        EXPECT_EQ(w2::KeepsConsoleOpen(c.flags, c.status, c.ending), c.keepsOpen)
            << c.flags << " " << c.status << " " << EndingName(c.ending);
}

}  // namespace
}  // namespace wedge
