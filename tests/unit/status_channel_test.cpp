// The status channel's record, the handle's text, and the quoting of a
// not-found message through the wedge and back.
#include "protocol/status_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "common/wide_text.h"
#include "parent/chain_rules.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/launch/launch.h"

namespace wedge {
namespace {

// The channel carries text, so a record has to survive being written and read again. The values
// include 0, the largest 32-bit value and another above 0x7FFFFFFF, which must come back neither
// cut nor negative.
TEST(StatusRecordTest, WrittenAndReadBack) {
    for (const StatusRecord& record :
         {StatusRecord{Outcome::Exit, 0}, StatusRecord{Outcome::Exit, 1000000},
          StatusRecord{Outcome::Exit, 0xC0000005u}, StatusRecord{Outcome::Exit, 0xFFFFFFFFu},
          StatusRecord{Outcome::NotFound, 2}, StatusRecord{Outcome::CannotStart, 193},
          StatusRecord{Outcome::Refused, 2}}) {
        const std::string bytes = WriteStatusRecord(record);
        EXPECT_EQ(ReadStatusRecord(bytes), record) << bytes;
        // A second record behind the first changes nothing: the reader takes the first line, so
        // the 9 never replaces the value under test.
        EXPECT_EQ(ReadStatusRecord(bytes + "exit 9\n"), record);
    }
    // A round trip would also pass if writer and reader shared a wrong format, so the exact bytes
    // are pinned too: 0xC0000005 goes out in decimal as 3221225477, with one blank before it and a
    // newline after it.
    EXPECT_EQ(WriteStatusRecord({Outcome::Exit, 3221225477u}), "exit 3221225477\n");
    EXPECT_EQ(WriteStatusRecord({Outcome::CannotStart, 5}), "cannot-start 5\n");
}

TEST(StatusRecordTest, OtherShapesReadAsNothing) {
    // The closing newline shows that a record is whole: without that rule "exit 3", cut off from
    // "exit 312\n", would pass as status 3. 4294967296 is one past the largest 32-bit value. The
    // others differ from a good record by a sign, a stray or missing part, a capital or another
    // number base.
    for (const char* bytes : {"", "exit 3", "exit\n", "exit \n", "exit -1\n", "exit 4294967296\n",
                              "exit 3 \n", "ended 3\n", "Exit 3\n", " exit 3\n", "exit  3\n", "exit 0x10\n"})
        EXPECT_FALSE(ReadStatusRecord(bytes)) << bytes;
}

// Where a record holds a number, and the number that the reader took there.
struct NumberPlace {
    const char* name;
    bool wide;  // 64 bits; the others are 32
    // Puts the text where the number stands, reads the result, and returns the number widened to
    // 64 bits, or nothing when the reader refused it.
    std::function<std::optional<uint64_t>(const std::string&)> read;
};

// Callers pass one of the two member pointers and null for the other; wideField wins when it is
// set. The "exit 0" in front is well formed, so only the figure's own text can make the read fail.
std::optional<uint64_t> FigureRead(const std::string& key, const std::string& text,
                                   uint64_t RunFigures::*wideField, uint32_t RunFigures::*field) {
    const StatusReport report = ReadStatusReport("exit 0 " + key + "=" + text + "\n");
    // The figures stand or fall together: one unreadable number must leave the whole set absent.
    // If only its own field stayed at a default, this would return that default and the malformed
    // cases would fail.
    if (!report.figures) return std::nullopt;
    return wideField != nullptr ? (*report.figures).*wideField : (*report.figures).*field;
}

// The list is kept by hand, so a new number in a record is tested only once it has a row here.
const NumberPlace kNumberPlaces[] = {
    {"exit", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         const auto record = ReadStatusRecord("exit " + text + "\n");
         if (!record) return std::nullopt;
         return record->value;
     }},
    {"not-found", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         const StatusReport report = ReadStatusReport("not-found " + text + "\n");
         if (!report.record) return std::nullopt;
         return report.record->value;
     }},
    {"cannot-start", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         const auto record = ReadStatusRecord("cannot-start " + text + "\n");
         if (!record) return std::nullopt;
         return record->value;
     }},
    {"refused", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         const auto record = ReadStatusRecord("refused " + text + "\n");
         if (!record) return std::nullopt;
         return record->value;
     }},
    {"started", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         // A valid "exit 0" follows the started line, so the answer hangs on the process id alone.
         return ReadStatusReport("started " + text + "\nexit 0\n").startedProcessId;
     }},
    {"started thread-id", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         const StatusReport report = ReadStatusReport("started 4 thread-id=" + text + "\nexit 0\n");
         // A thread id counts only beside a process id that was read. The fixed 4 is well formed,
         // which leaves the thread id as the only part under test.
         if (!report.startedProcessId) return std::nullopt;
         return report.startedThreadId;
     }},
    {"exit with figures", false,
     [](const std::string& text) -> std::optional<uint64_t> {
         // Here the number is the exit value with a figure behind it. For "1 " the line becomes
         // "exit 1  ended=exited", and the doubled blank has to spoil it.
         const StatusReport report = ReadStatusReport("exit " + text + " ended=exited\n");
         // The record is dereferenced below without a check of its own, so this row relies on
         // figures being set only together with a record.
         if (!report.figures) return std::nullopt;
         return report.record->value;
     }},
    {"elapsed-ms", true,
     [](const std::string& text) { return FigureRead("elapsed-ms", text, &RunFigures::elapsedMs, nullptr); }},
    {"cpu-ms", true,
     [](const std::string& text) { return FigureRead("cpu-ms", text, &RunFigures::cpuMs, nullptr); }},
    {"peak-kib", true,
     [](const std::string& text) { return FigureRead("peak-kib", text, &RunFigures::peakKib, nullptr); }},
    {"code-page", false,
     [](const std::string& text) { return FigureRead("code-page", text, nullptr, &RunFigures::codePage); }},
    {"code-page-error", false,
     [](const std::string& text) {
         return FigureRead("code-page-error", text, nullptr, &RunFigures::codePageError);
     }},
    {"interrupt-error", false,
     [](const std::string& text) {
         return FigureRead("interrupt-error", text, nullptr, &RunFigures::interruptError);
     }},
    {"break-error", false,
     [](const std::string& text) {
         return FigureRead("break-error", text, nullptr, &RunFigures::breakError);
     }},
};

// One grammar for every number of every record: plain digits, no sign, no
// blank, no leading zero, within the field's width.
TEST(RecordNumberTest, EveryRecordReadsTheSameNumbers) {
    struct Case {
        const char* text;
        // What a 32-bit place must give; the next field is for a 64-bit place. Nothing means that
        // the text is refused.
        std::optional<uint64_t> value32;
        std::optional<uint64_t> value64;
    };
    // The long numbers test overflow. 4294967296 is 2^32, so only the wide places take it.
    // 18446744073709551616 is 2^64 and would wrap to 0. 184467440737095516150 is ten times the
    // largest 64-bit value and would wrap to 18446744073709551606, which looks like a fair number.
    // "0004294967295" would fit and is refused for its leading zeros alone.
    const Case cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"10", 10, 10},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, 4294967296u},
        {"18446744073709551615", std::nullopt, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"184467440737095516150", std::nullopt, std::nullopt},
        {"00", std::nullopt, std::nullopt},
        {"07", std::nullopt, std::nullopt},
        {"0004294967295", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"\xef\xbc\x91", std::nullopt, std::nullopt},  // a fullwidth digit one
    };
    for (const NumberPlace& place : kNumberPlaces)
        for (const Case& c : cases)
            EXPECT_EQ(place.read(c.text), place.wide ? c.value64 : c.value32)
                << place.name << " with \"" << c.text << "\"";
}

// Which failed starts wedge2 reports as not there and which as there but not
// startable, and the status that wedge-run ends with for each.
TEST(StartFailureTest, EachCodeHasOneOutcome) {
    struct Case {
        uint32_t code;
        Outcome outcome;
        int runStatus;
    };
    // 127 and 126 are the statuses POSIX shells give for a command not found and for one found but
    // not runnable.
    const Case cases[] = {
        {2, Outcome::NotFound, 127},         // ERROR_FILE_NOT_FOUND
        {3, Outcome::NotFound, 127},         // ERROR_PATH_NOT_FOUND
        {15, Outcome::NotFound, 127},        // ERROR_INVALID_DRIVE
        {53, Outcome::NotFound, 127},        // ERROR_BAD_NETPATH
        {67, Outcome::NotFound, 127},        // ERROR_BAD_NET_NAME
        {123, Outcome::NotFound, 127},       // ERROR_INVALID_NAME
        {161, Outcome::NotFound, 127},       // ERROR_BAD_PATHNAME
        {267, Outcome::NotFound, 127},       // ERROR_DIRECTORY: a working directory that is a file
        {0, Outcome::CannotStart, 126},      // no code at all
        {5, Outcome::CannotStart, 126},      // ERROR_ACCESS_DENIED
        {32, Outcome::CannotStart, 126},     // ERROR_SHARING_VIOLATION
        {160, Outcome::CannotStart, 126},    // ERROR_BAD_ARGUMENTS: a batch run refused
        {193, Outcome::CannotStart, 126},    // ERROR_BAD_EXE_FORMAT
        {206, Outcome::CannotStart, 126},    // ERROR_FILENAME_EXCED_RANGE: the command line too long
        {216, Outcome::CannotStart, 126},    // ERROR_EXE_MACHINE_TYPE_MISMATCH
        {740, Outcome::CannotStart, 126},    // ERROR_ELEVATION_REQUIRED
        {1359, Outcome::CannotStart, 126},   // ERROR_INTERNAL_ERROR
        {14001, Outcome::CannotStart, 126},  // ERROR_SXS_CANT_GEN_ACTCTX
        {0xFFFFFFFFu, Outcome::CannotStart, 126},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutcomeOfStartFailure(c.code), c.outcome) << c.code;
        // The record is built from the computed outcome, not from c.outcome, so the two functions
        // are tested as a chain from code to status.
        EXPECT_EQ(parent::RunStatus(StatusRecord{OutcomeOfStartFailure(c.code), c.code}), c.runStatus)
            << c.code;
    }
    // The other direction: the loop above would not notice a code newly added to kNotFoundCodes.
    // This one fails until that code has a NotFound case.
    for (const NotFoundCode& entry : kNotFoundCodes)
        EXPECT_TRUE(std::any_of(
            std::begin(cases), std::end(cases),
            [&](const Case& c) { return c.code == entry.code && c.outcome == Outcome::NotFound; }))
            << entry.name << " is not in the cases";
}

TEST(StatusHandleTextTest, DecimalHandlesOnly) {
    EXPECT_EQ(ToUtf8(StatusHandleText(1234)), "1234");
    EXPECT_EQ(ReadStatusHandleText(u"1234"), 1234u);
    // 0 is a good number in a record but names no handle, so it is refused here. 4294967296 would
    // become 0 if it were cut to 32 bits.
    for (const char16_t* text : {u"", u"0", u"-4", u"0x10", u"12 ", u"4294967296"})
        EXPECT_FALSE(ReadStatusHandleText(text)) << ToUtf8(text);
}

// Two functions answer the same question and must stay in step: the console is hidden exactly when
// the show value is 0, which is SW_HIDE on Windows. The sweep takes every combination of the low
// nine bits.
TEST(ConsoleIsHiddenTest, MatchesTheWedgesShowValue) {
    for (int32_t flags = 0; flags < 0x200; ++flags)
        EXPECT_EQ(ConsoleIsHidden(flags), ShowValueFor(flags) == 0) << flags;
}

// Every text of up to eight units over {a, space, backslash, quote}: what
// the parent puts into the directive, quoted by the wedge, is read back by
// wedge2 as the text itself.
TEST(MessageForQuotingTest, EveryShortTextComesBackExactly) {
    // Windows argument quoting gives a backslash a special meaning only in front of a quote, so
    // runs of backslashes before a quote or at the end of the text are the hard cases. Short texts
    // already hold many of them.
    const char16_t alphabet[] = {u'a', u' ', u'\\', u'"'};
    for (size_t length = 0; length <= 8; ++length) {
        size_t count = 1;
        // Gives 4 to the power of length, and 1 for the empty text; over all lengths that makes
        // 87381 texts.
        for (size_t i = 0; i < length; ++i) count *= 4;
        for (size_t n = 0; n < count; ++n) {
            std::u16string message;
            // Reads n as a base-4 number, lowest digit first. For length 2, n = 6 gives digit 2, a
            // backslash, and then 6 / 4 = 1, a space.
            for (size_t i = 0, v = n; i < length; ++i, v /= 4) message.push_back(alphabet[v % 4]);
            // The order matters: the message is prepared first and quoted second, and parsing the
            // line must give back the unprepared message.
            const std::u16string prepared = MessageForQuoting(message);
            const std::u16string quoted = QuoteArgument(&prepared);
            Wedge2CommandLine parsed;
            std::u16string error;
            // Stops at the first failure, since a failed parse leaves nothing to compare and one
            // fault could repeat for thousands of texts.
            ASSERT_TRUE(ParseWedge2CommandLine(
                WriteWedge2CommandLine(u"C:\\w2.exe", 812, 4, 0, quoted, u"C:\\w p.exe"), &parsed, &error))
                << ToUtf8(message) << ": " << ToUtf8(error);
            ASSERT_EQ(ToUtf8(parsed.notFoundMessage), ToUtf8(message)) << ToUtf8(quoted);
            // The command stands behind the message on the line. If a trailing backslash swallowed
            // the closing quote, the message would run on into the command, so the command is
            // checked too.
            ASSERT_EQ(ToUtf8(parsed.command), "C:\\w p.exe") << ToUtf8(quoted);
        }
    }
}

}  // namespace
}  // namespace wedge
