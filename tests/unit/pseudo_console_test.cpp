// The pseudo-console mode's portable parts: the plain-text view of the
// console's output, the parent's line ends as Enter, the settings variable,
// the host's request and what a host may be and say.
#include "wedge2/pseudo_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/status_channel.h"
#include "wedge2/program.h"
#include "wedge2/terminal_text.h"

namespace wedge::wedge2 {
namespace {

// Makes bytes readable in a failed comparison. CR, LF and tab are escaped as well, so a lost or
// doubled line end can be seen.
std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char unit : bytes) {
        if (unit >= 0x20 && unit < 0x7F) {
            text.push_back(static_cast<char>(unit));
        } else {
            // The loop's unit is unsigned, so a byte such as 0xC3 gives the indexes 12 and 3. A
            // signed char could be negative here and index before the table. ESC, 0x1B, gives 1
            // and 11 and prints as \x1B.
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += "\\x";
            text.push_back(kHex[unit >> 4]);
            text.push_back(kHex[unit & 15]);
        }
    }
    return text;
}

// Runs one whole input through a fresh filter, so no state passes from case to case. Finish marks
// the end of the input: a CR that comes last must be in the result, an unfinished sequence must
// not.
std::string Plain(const std::string& bytes, uint16_t columns = 80) {
    PlainText filter(columns);
    std::string out;
    filter.Feed(bytes, &out);
    filter.Finish(&out);
    return out;
}

struct PlainCase {
    const char* what;
    std::string in;
    std::string out;
};

// Literals are split after some escapes because a hex escape takes every hex digit that follows:
// \x07 and b in one literal would be a single escape. The case with a zero byte gives its length,
// 11, as the string would otherwise end there. Cursor forward counts as blanks: no count and 0
// both give one blank, 3 gives three, and a sequence with a second parameter, a question mark or a
// blank before the C gives none. A CR that is followed by dropped bytes and LF still makes one
// line end.
const PlainCase kPlainCases[] = {
    {"text", "plain text 123", "plain text 123"},
    {"line ends", "a\r\nb\nc", "a\r\nb\nc"},
    {"the console's CR CR LF", "a\r\r\nb\r\r\r\n", "a\r\nb\r\n"},
    {"a lone CR, before text and at the end", "50%\r75%\r", "50%\r75%\r"},
    {"CR, a dropped sequence, LF", "a\r\x1b[?25h\n", "a\r\n"},
    {"a colour", "\x1b[91mred\x1b[m \x1b[38;2;1;2;3mrgb\x1b[0m", "red rgb"},
    {"Wine's start-up and cursor hiding", "\x1b[2J\x1b[m\x1b[H\x1b[?25lA\x1b[?25h", "A"},
    {"Windows' start-up",
     "\x1b[?9001h\x1b[?1004h\x1b[?25l\x1b[2J\x1b[m\x1b[H\x1b]0;C:\\w\\p.exe\x07\x1b[?25h", ""},
    {"cursor forward is blanks", "Your\x1b[K\x1b[1Cname\x1b[Cis\x1b[3Cx\x1b[0Cy", "Your name is   x y"},
    {"cursor forward after a CR", "\r\x1b[2Cx", "\r  x"},
    {"cursor forward with more than a count", "a\x1b[1;2Cb\x1b[?5Cc\x1b[5 Cd", "abcd"},
    {"other cursor moves", "a\x1b[5D\x1b[2;3H\x1b[A\x1b[10G\x1b[2K\x1b[3Xb", "ab"},
    {"OSC ended by BEL", "\x1b]0;title\x07text", "text"},
    {"OSC ended by ST", "\x1b]2;title\x1b\\text", "text"},
    {"OSC holds line ends",
     "\x1b]0;a\r\nb\x07"
     "c",
     "c"},
    {"OSC hyperlink", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "link"},
    {"DCS, SOS, PM, APC", "\x1bP1$r0m\x1b\\w\x1bXs\x1b\\x\x1b^p\x07y\x1b_a\x1b\\z", "wxyz"},
    {"an ESC in a string that begins no ST", "\x1b]0;t\x1b[31mz", "z"},
    {"other escape sequences",
     "\x1b"
     "7save\x1b"
     "8\x1b(Bx\x1b=\x1b>\x1b"
     "c\x1bM\x1b#8y",
     "savexy"},
    {"ESC ESC", "\x1b\x1b[31mx", "x"},
    {"controls and DEL",
     std::string("a\x07"
                 "b\x08"
                 "c\x00"
                 "d\x7f"
                 "e\x1a"
                 "f",
                 11),
     "abcdef"},
    {"tabs", "a\tb", "a\tb"},
    {"UTF-8, 0x9B within it too", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe2\x9b\x84",
     "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe2\x9b\x84"},
    {"a control breaks a CSI off", "\x1b[12\nx", "\nx"},
    {"a control breaks an escape off", "\x1b\tx\x1b(\ry", "\tx\ry"},
    {"an unfinished CSI at the end", "ab\x1b[3", "ab"},
    {"an unfinished OSC at the end", "ab\x1b]0;ti", "ab"},
    {"a lone ESC at the end", "ab\x1b", "ab"},
};

TEST(PlainTextTest, KeepsTextAndLineEndsOnly) {
    for (const PlainCase& c : kPlainCases) EXPECT_EQ(Printable(Plain(c.in)), Printable(c.out)) << c.what;
}

// A read may end anywhere: in a sequence, between CR and LF.
TEST(PlainTextTest, GivesTheSameWhereverTheReadsSplit) {
    for (const PlainCase& c : kPlainCases) {
        // Runs up to and including the size, so the first or the second piece is empty at the two
        // ends. An empty Feed must change nothing.
        for (size_t at = 0; at <= c.in.size(); ++at) {
            PlainText filter;
            std::string out;
            filter.Feed(std::string_view(c.in).substr(0, at), &out);
            filter.Feed(std::string_view(c.in).substr(at), &out);
            filter.Finish(&out);
            EXPECT_EQ(Printable(out), Printable(c.out)) << c.what << ", split at " << at;
        }
        PlainText filter;
        std::string out;
        // Spreads each sequence over as many calls as it has bytes, so the filter must carry its
        // state through more than the one break tried above.
        for (char byte : c.in) filter.Feed(std::string_view(&byte, 1), &out);
        filter.Finish(&out);
        EXPECT_EQ(Printable(out), Printable(c.out)) << c.what << ", byte by byte";
    }
}

// A count is cut to the console's width, so a few bytes of input cannot ask for endless blanks.
// The first count does not fit 32 bits and must still give 80, not a wrapped value; 200 at a width
// of 120 gives 120, and 7 stays 7.
TEST(PlainTextTest, CursorForwardStopsAtTheWidth) {
    EXPECT_EQ(Plain("\x1b[99999999999999C"), std::string(80, ' '));
    EXPECT_EQ(Plain("\x1b[200C", 120), std::string(120, ' '));
    EXPECT_EQ(Plain("\x1b[7C", 120), std::string(7, ' '));
}

// CR LF is one Enter, and so is a CR or an LF by itself. In CR CR LF the first CR counts alone and
// the pair after it counts once, which makes two. Other control bytes pass unchanged, the zero
// byte too, which is why that string gives its length of 4.
TEST(EnterKeysTest, LineEndsBecomeOneCr) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb", "a\rb"}, {"a\nb\n", "a\rb\r"},
        {"a\rb", "a\rb"},   {"\r\r\n", "\r\r"},
        {"\n\n", "\r\r"},   {std::string("\x03\x1a\t\0", 4), std::string("\x03\x1a\t\0", 4)},
    };
    for (const auto& c : cases) {
        EnterKeys keys;
        std::string out;
        keys.Feed(c.in, &out);
        EXPECT_EQ(Printable(out), Printable(c.out)) << Printable(c.in);
        // Split between CR and LF, too.
        for (size_t at = 0; at <= c.in.size(); ++at) {
            // A new object for each split, since it must remember a CR from one Feed to the next.
            // If it forgot, "a\r\nb" cut after the CR would give two Enters in place of one.
            EnterKeys split;
            std::string parts;
            split.Feed(std::string_view(c.in).substr(0, at), &parts);
            split.Feed(std::string_view(c.in).substr(at), &parts);
            EXPECT_EQ(Printable(parts), Printable(c.out)) << Printable(c.in) << " at " << at;
        }
    }
}

// What equals the default is left out of the text: all defaults write as an empty string, and
// plain at 80 by 25 writes as "plain" alone. Reading fills the same defaults in again, so each
// pair holds both ways.
TEST(PseudoConsoleSettingsTest, WrittenAndReadBack) {
    const struct {
        PseudoConsoleSettings settings;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{true, 80, 25}, "plain"},
        {{false, 120, 40}, "120x40"},
        {{true, 1, 32767}, "plain,1x32767"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(WritePseudoConsoleSettings(c.settings)), c.text);
        EXPECT_EQ(ReadPseudoConsoleSettings(FromUtf8(c.text)), c.settings) << c.text;
    }
    // Read only: the writer puts "plain" first, but the reader takes the two parts in either
    // order.
    EXPECT_EQ(ReadPseudoConsoleSettings(u"100x30,plain"), (PseudoConsoleSettings{true, 100, 30}));
}

// One bad part spoils the whole text: the result is no settings at all, not the defaults and not
// the part that could be read. Each part may come once, in lower case and without blanks, and a
// side runs from 1 to 32767.
TEST(PseudoConsoleSettingsTest, OtherShapesReadAsNothing) {
    for (const char* text :
         {"plain,", ",plain", ",", "plain,plain", "80x25,80x25", "0x25", "80x0", "32768x1", "80x25x1",
          "80X25", "PLAIN", " plain", "80 x25", "x25", "80x", "-1x5", "5x-1", "0080x0x19", "vt"})
        EXPECT_FALSE(ReadPseudoConsoleSettings(FromUtf8(text))) << text;
}

// Has bytes below 0x10 and bytes from 0x80 up, so its hex text comes out right only if leading
// zeros are kept and no byte is taken as signed.
const HostKey kKey = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x10, 0x20, 0x30,
                      0x40, 0x50, 0x60, 0x70, 0xa0, 0xb0, 0xc0, 0xd0};

// The process id, address and key are the same in each request made here, so the tests below vary
// only the handles and the application. The default control handle, 24, counts as a usable pipe in
// the handle facts further down.
HostRequest Host(uint32_t reportHandle, std::u16string application, uint32_t controlHandle = 24) {
    return HostRequest{4242, 0x00007ff612345678u, kKey, reportHandle, controlHandle, std::move(application)};
}

TEST(HostRequestTest, WrittenAndReadBack) {
    // Numbers are decimal without padding, while the address is padded to 16 hex digits and the
    // key takes 32. The application comes last and is not quoted: it is the rest of the text, so
    // blanks in it need no escape.
    EXPECT_EQ(ToUtf8(WriteHostRequest(Host(12, u"C:\\a b\\p.exe"))),
              "4242 00007ff612345678 00017f80ff10203040506070a0b0c0d0 12 24 C:\\a b\\p.exe");
    // The ends of each range: the largest 32-bit handles, the largest address, a key of zeros, an
    // empty application, and one whose blanks before, within and after it must all survive.
    for (const HostRequest& request : {Host(5, u""), Host(4294967295u, u"C:\\a b\\p.exe", 4294967295u),
                                       HostRequest{1, UINT64_MAX, HostKey{}, 1, 9, u" two  spaces "}})
        EXPECT_EQ(ReadHostRequest(WriteHostRequest(request)), request);
    const std::string key = "00017f80ff10203040506070a0b0c0d0";
    const std::string address = "00007ff612345678";
    // A valid start, process id, address and key, from which most of the bad texts below are made,
    // so that each fails for what follows or for the one field it changes.
    const std::string proof = "4242 " + address + " " + key;
    // Literals and strings are mixed, so the list's type has to be spelled out; it could not be
    // deduced. Each field has exactly one accepted spelling: no leading zero, sign, upper-case hex
    // digit or second blank, and no id or handle of 0. 4294967296 is one past 32 bits. A text that
    // stops right after the control handle is refused, although a written request with an empty
    // application reads back.
    for (const std::string& text : std::initializer_list<std::string>{
             "", "12", "12 16", "12 24 p.exe",
             // The shape before the proof: the handles and a program alone.
             "12 24 C:\\p.exe", proof + " 12", proof + " 12 24",
             // Each field in its one form.
             "0 " + address + " " + key + " 12 24 p", proof + " 0 24 p", proof + " 12 0 p",
             "04242 " + address + " " + key + " 12 24 p", proof + " 012 24 p", proof + " 12 024 p",
             "-1 " + address + " " + key + " 12 24 p", "4294967296 " + address + " " + key + " 12 24 p",
             "4242 7ff612345678 " + key + " 12 24 p", "4242 00007FF612345678 " + key + " 12 24 p",
             "4242 " + address + " " + key.substr(2) + " 12 24 p", proof + "00 12 24 p",
             "4242 " + address + " 00017f80ff10203040506070a0b0c0dz 12 24 p", " " + proof + " 12 24 p",
             "4242  " + address + " " + key + " 12 24 p", proof + " 12  24 p"})
        EXPECT_FALSE(ReadHostRequest(FromUtf8(text))) << text;
}

TEST(ChooseSettingsTest, TheVariableOrARefusal) {
    // A variable that is not set is no error: it gives the default settings and no refusal.
    const SettingsChoice none = ChooseSettings(std::nullopt);
    EXPECT_FALSE(none.refusal);
    EXPECT_EQ(none.settings, PseudoConsoleSettings{});
    const SettingsChoice plain = ChooseSettings(u"plain,100x30");
    EXPECT_FALSE(plain.refusal);
    EXPECT_EQ(plain.settings, (PseudoConsoleSettings{true, 100, 30}));

    const SettingsChoice bad = ChooseSettings(u"colour");
    // An assertion that stops the test, because the lines below read through the optional.
    ASSERT_TRUE(bad.refusal);
    EXPECT_EQ(bad.refusal->status, kStatusNoPseudoConsole);
    EXPECT_EQ(bad.refusal->record, (StatusRecord{Outcome::Refused, kStatusNoPseudoConsole}));
    // The text repeats the value as it was set, so the user can see what was not understood.
    EXPECT_NE(ToUtf8(bad.refusal->text).find("WEDGE_PSEUDO_CONSOLE=colour is not understood"),
              std::string::npos);
    EXPECT_TRUE(ToUtf8(bad.refusal->text).ends_with("The program was not started.\r\n"));
}

// Has the same status and record as a variable that cannot be read, so only the text tells the two
// refusals apart.
TEST(ChooseSettingsTest, NoPseudoConsoleNamesTheWindowsThatHaveOne) {
    const Refusal refusal = NoPseudoConsole();
    EXPECT_EQ(refusal.status, kStatusNoPseudoConsole);
    EXPECT_EQ(refusal.record, (StatusRecord{Outcome::Refused, kStatusNoPseudoConsole}));
    EXPECT_NE(ToUtf8(refusal.text).find("Windows 10 version 1809"), std::string::npos);
}

// Handle 12 is a pipe, 16 a file, 20 a pipe that is wedge2's standard output.
HandleFacts HostFacts(uint32_t value) {
    // The first fact says whether the value is a standard handle, the second what kind of file it
    // is. Every value but 16 is a pipe, so 20 fails only for being a standard handle, and the
    // default control handle 24 passes.
    return {value == 20, value == 16 ? platform::kFileTypeDisk : platform::kFileTypePipe};
}

// The process that started this one, as each case has it.
ParentFacts gParent;
// Has the shape ChooseHostRole calls for and ignores the request. A test must set gParent before
// the call, or the answer is the one left by the case before.
ParentFacts ParentOf(const HostRequest&) {
    return gParent;
}

TEST(ConsoleProcessTest, TheNewestChildMadeSinceTheCallThatIsNotTheHost) {
    // wedge2's own console's host 10 (made before the call at 100), the
    // console's 20, the host 30.
    const struct {
        const char* what;
        // Each child is an id and the time it was made; an empty time is one that could not be
        // read.
        std::vector<ChildProcess> children;
        std::optional<uint32_t> chosen;
    } cases[] = {
        {"the console's, made after the call", {{10, 90}, {20, 105}, {30, 110}}, 20},
        {"in the call's own tick", {{10, 90}, {20, 100}, {30, 110}}, 20},
        {"the host is never taken, however new", {{10, 90}, {30, 110}}, std::nullopt},
        {"the call started no process", {{10, 90}}, std::nullopt},
        {"no children at all", {}, std::nullopt},
        {"the newest of two made since the call", {{10, 101}, {20, 105}, {30, 110}}, 20},
        {"two made in one tick cannot be told apart", {{10, 100}, {20, 100}, {30, 110}}, std::nullopt},
        {"an older tie does not matter", {{10, 101}, {11, 101}, {20, 105}}, 20},
        {"a child whose time cannot be read is passed over", {{10, std::nullopt}, {20, 105}}, 20},
        {"the console's time unreadable: none", {{10, 90}, {20, std::nullopt}}, std::nullopt},
    };
    // 100 is the tick of the call and 30 the host's id. The host is set aside before the newest is
    // sought: with 20 at 105 and 30 at 110 the answer is 20. Times from 100 on count, 100
    // included. A tie matters only at the top: 10 and 11 both at 101 do not hinder 20 at 105, but
    // 10 and 20 both at 100 leave no choice. No answer is preferred to a guess.
    for (const auto& c : cases) EXPECT_EQ(ChooseConsoleProcess(c.children, 100, 30), c.chosen) << c.what;
}

TEST(HostRoleTest, OnlyTheWedge2ThatStartedItMakesAHost) {
    // The one parent that passes: the id named in the request, the right program and the same key.
    // The cases below spoil one of these at a time, or leave the parent wholly unknown.
    const ParentFacts wedge2{4242, true, kKey};
    HostKey otherKey = kKey;
    // Changes a single bit in the last byte, so a comparison that stopped short of the full key
    // would still find the two equal.
    otherKey[15] ^= 1;
    const std::u16string request = WriteHostRequest(Host(12, u"C:\\a b\\p.exe"));
    struct Case {
        const char* name;
        std::optional<std::u16string> variable;
        ParentFacts parent;
        // Empty where the process must not act as a host; otherwise the whole request as it was
        // read, an empty application included.
        std::optional<HostRequest> host;
    };
    for (const Case& c : {
             Case{"Unset", std::nullopt, wedge2, std::nullopt},
             Case{"ItsWedge2", request, wedge2, Host(12, u"C:\\a b\\p.exe")},
             Case{"NoApplication", WriteHostRequest(Host(12, u"")), wedge2, Host(12, u"")},
             // Set by a directive or inherited: the parent is the wedge, or a
             // process that holds no such key, or the id is another's.
             Case{"ParentIsAnotherProcess", request, {777, true, kKey}, std::nullopt},
             Case{"ParentUnknown", request, {0, false, std::nullopt}, std::nullopt},
             Case{"ParentRunsAnotherProgram", request, {4242, false, kKey}, std::nullopt},
             Case{"KeyUnreadable", request, {4242, true, std::nullopt}, std::nullopt},
             Case{"AnotherKey", request, {4242, true, otherKey}, std::nullopt},
             // The report and control handles must be pipes and no standard handles.
             Case{"ReportIsAFile", WriteHostRequest(Host(16, u"p.exe")), wedge2, std::nullopt},
             Case{"ReportIsAStandardHandle", WriteHostRequest(Host(20, u"p.exe")), wedge2, std::nullopt},
             Case{"ControlIsAFile", WriteHostRequest(Host(12, u"p.exe", 16)), wedge2, std::nullopt},
             Case{"ControlIsAStandardHandle", WriteHostRequest(Host(12, u"p.exe", 20)), wedge2, std::nullopt},
             // The shape before the proof, as a directive could set it.
             Case{"OldShape", u"12 24 p.exe", wedge2, std::nullopt},
             Case{"Empty", u"", wedge2, std::nullopt},
         }) {
        // Must come before ChooseHostRole, which learns of the parent through ParentOf.
        gParent = c.parent;
        EXPECT_EQ(ChooseHostRole(c.variable, HostFacts, ParentOf), c.host) << c.name;
    }
}

// Follows a failed start from the host to wedge2: the host writes its error code as a record, and
// wedge2 turns that record into the refusal it gives. The code comes through unchanged, but the
// outcome does not: whatever OutcomeOfStartFailure made of code 2, the refusal says CannotStart
// with 2.
TEST(HostRoleTest, AFailedStartReachesWedge2AsItsRefusal) {
    Start start;
    // The refusal's text is taken from this message with a line end added, so "gone" has to come
    // back as "gone\r\n".
    start.line.notFoundMessage = u"gone";
    for (uint32_t code : {2u, 3u, 5u, 193u}) {
        const std::string record = HostStartFailureRecord(code);
        EXPECT_EQ(ReadStatusRecord(record), (StatusRecord{OutcomeOfStartFailure(code), code})) << record;
        const std::optional<Refusal> refusal = RefusalOfHostReport(record, start);
        // Stops here if there is no refusal, as the checks below read through it.
        ASSERT_TRUE(refusal) << record;
        // Found by the plan, so there but not started, whatever the code.
        EXPECT_EQ(refusal->record, (StatusRecord{Outcome::CannotStart, code}));
        EXPECT_EQ(refusal->status, kStatusCannotStart);
        EXPECT_EQ(ToUtf8(refusal->text), "gone\r\n");
    }
}

TEST(HostRoleTest, AnyOtherReportMeansTheProgramRan) {
    const Start start;
    // Only a whole line that names a failed start with its code counts. "not-found 2" lacks its
    // line end, "cannot-start" lacks the code, and "refused 2" is complete but is no failure to
    // start. An empty report gives no refusal either.
    for (const char* bytes : {"", "exit 0\n", "refused 2\n", "not-found 2", "cannot-start\n", "started 12\n",
                              "started 12 thread-id=16\nattached\n"})
        EXPECT_FALSE(RefusalOfHostReport(bytes, start)) << bytes;
}

// The host's lines as they come, whole or in pieces; what is no host's ends
// the reading.
TEST(HostRoleTest, ItsReportIsReadAsItArrives) {
    using Kind = HostEvent::Kind;
    const ProgramIds ids{4120, 4124};
    struct Case {
        std::string bytes;
        std::vector<HostEvent> events;
    };
    // A line counts only once its LF has come, so "attach" gives no event. The first line that is
    // not the host's closes the reader for good: after "attached\r", "started x" or a line one
    // byte over the limit, a correct "attached" is ignored. A start failure gives no event here;
    // RefusalOfHostReport deals with it.
    const Case cases[] = {
        {WriteStartedRecord(ids) + kHostAttachedLine, {{Kind::Started, ids}, {Kind::Attached, {}}}},
        {WriteStartedRecord(ids), {{Kind::Started, ids}}},
        {WriteStartedRecord(ids) + "attach", {{Kind::Started, ids}}},
        {"attached\r\nattached\n", {}},
        {"started x\nattached\n", {}},
        {"cannot-start 5\n", {}},
        {std::string(kLongestHostReport + 1, 'a') + "\nattached\n", {}},
    };
    for (const Case& c : cases) {
        HostReportReader whole;
        EXPECT_EQ(whole.Feed(c.bytes), c.events) << c.bytes;
        // Feed returns just the events its own bytes complete, so the pieces put together must
        // equal the whole. To do that the reader has to keep an unfinished line between calls.
        HostReportReader bytewise;
        std::vector<HostEvent> got;
        for (char byte : c.bytes)
            for (const HostEvent& event : bytewise.Feed(std::string_view(&byte, 1))) got.push_back(event);
        EXPECT_EQ(got, c.events) << c.bytes;
    }
}

}  // namespace
}  // namespace wedge::wedge2
