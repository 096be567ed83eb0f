// The request encoder against the wedge's own decoding and parsing, and the
// command quoting against the token rules of the wedge, wedge2 and the
// program.
#include "protocol/request_encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/target_tokens.h"
#include "common/wide_text.h"
#include "fixtures/windows_arguments.h"
#include "platform/sim/sim.h"
#include "protocol/percent_escapes.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/driver/entry.h"
#include "wedge/driver/request.h"
#include "wedge/environment/directives.h"
#include "wedge2/program.h"

namespace wedge {
namespace {

using wedge::ToUtf8;

// The directive layer gives three units a pair that starts with a backslash: a backslash is
// doubled, a quotation mark becomes \d and an apostrophe \q. Unless a backslash in the text is
// doubled, the letter after it would be read as the second half of a pair.
TEST(EscapeDirectiveTextTest, PairsEveryUnitThatMeansSomething) {
    EXPECT_EQ(ToUtf8(EscapeDirectiveText(u"")), "");
    EXPECT_EQ(ToUtf8(EscapeDirectiveText(u"D:\\bin")), "D:\\\\bin");
    EXPECT_EQ(ToUtf8(EscapeDirectiveText(u"say \"it's\"")), "say \\dit\\qs\\d");
    // Letters that pair with a backslash in the section stay plain letters.
    EXPECT_EQ(ToUtf8(EscapeDirectiveText(u"\\e\\n\\r")), "\\\\e\\\\n\\\\r");
    // Percent signs and units outside ASCII are left alone here because they belong to the outer
    // layer. The receiver undoes PercentEncode first and looks for backslash pairs afterwards, so
    // the sender has to work in the opposite order.
    EXPECT_EQ(ToUtf8(EscapeDirectiveText(u"a=b;%\u00e9")), "a=b;%\u00e9");
}

struct PercentCase {
    std::u16string decoded;
    std::u16string encoded;
};

class PercentEncodeTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentEncodeTest, EscapesWhatTheCommandLineCannotCarry) {
    EXPECT_EQ(ToUtf8(PercentEncode(GetParam().decoded)), ToUtf8(GetParam().encoded));
}

// The expected texts follow one pattern: a percent sign, then the unit's 16 bits split into 4, 6
// and 6, each part added to 0x20. For U+20AC the parts are 2, 2 and 44, giving two quotation marks
// and L; for U+FFFF they are 15, 63 and 63, giving / and two underscores. A space is escaped only
// at the very front, as the case " a b" shows.
INSTANTIATE_TEST_SUITE_P(Tails, PercentEncodeTest,
                         ::testing::Values(PercentCase{u"\\e4 C:\\work x.exe", u"\\e4 C:\\work x.exe"},
                                           PercentCase{u"%", u"%  E"}, PercentCase{u"\u00e9", u"% #I"},
                                           PercentCase{u"\u20ac", u"%\"\"L"}, PercentCase{u"\uffff", u"%/__"},
                                           PercentCase{u"\t\r\n", u"%  )%  -%  *"},
                                           PercentCase{u"~\x7f", u"~% !_"}, PercentCase{u" a b", u"%  @a b"},
                                           PercentCase{u"\"'`", u"\"'`"}));

// What the wedge's decoding and parsing make of an encoded request.
struct Received {
    // The text after the program name, taken before any decoding, so that it can be compared with
    // the encoder's output as it was sent.
    std::u16string tail;
    // Names compare without regard to case, so Path and PATH are one entry, as in the map of
    // expected values in the random test.
    std::map<std::u16string, std::u16string, wedge::sim::CaseInsensitiveLess> environment;
    wedge::DirectiveResults results;
    int32_t flags = 0;
    std::u16string command;
    // Stays false when the end flag is not found, the flags would start past the end, or the flags
    // do not convert. The members filled before that point keep their values.
    bool ok = false;
};

// Takes the receiving steps in the order they depend on each other: drop the program name, undo
// the percent escapes, find the end flag, apply the directives in front of it, then read the flags
// and the command behind it. The simulated world is reset first, because the directives write into
// its environment and variables from an earlier request would otherwise show up in the result.
Received ThroughTheWedge(const std::u16string& encoded) {
    wedge::sim::ResetWorld();
    Received received;
    const std::u16string commandLine = u"\"C:\\app\\bin\\wedge.exe\" " + encoded;
    received.tail = wedge::SkipProgramName(commandLine.c_str());
    const std::u16string decoded = wedge::DecodePercentEscapes(received.tail);
    // The search runs on the decoded text, so the index counts decoded units and must not be
    // applied to the tail.
    const int32_t endFlag = wedge::FindEndFlag(decoded);
    if (endFlag < 0) return received;
    received.results = wedge::ApplyEnvironmentDirectives(decoded.c_str(), endFlag);
    // Two units for the \e pair itself, and one more for the closing quotation mark when the
    // section was opened with one. With the end flag at 0 and no quotation mark the flags start at
    // 2.
    const size_t flagsStart = static_cast<size_t>(endFlag) + 2 + (received.results.leadingQuote ? 1 : 0);
    // With a leading quotation mark and nothing behind the end flag the start lies one past the
    // size, where substr would throw. A start equal to the size is allowed and gives an empty
    // flags text, which then fails to convert.
    if (flagsStart > decoded.size()) return received;
    const wedge::FlagsArgument flags =
        wedge::ConvertFlagsArgument(std::u16string_view(decoded).substr(flagsStart));
    if (!flags.ok) return received;
    received.flags = flags.value;
    // The consumed count covers the digits and the white space around them, so the command starts
    // at its first other unit.
    received.command = decoded.substr(flagsStart + static_cast<size_t>(flags.consumed));
    received.environment.insert(wedge::sim::TheWorld().environment.begin(),
                                wedge::sim::TheWorld().environment.end());
    received.ok = true;
    return received;
}

TEST(EncodeRequestTest, WorkedRequest) {
    Request request;
    // One directive that changes a variable, one information directive whose value needs escaping,
    // and one whose keyword alone carries the meaning and whose value is empty.
    request.directives = {{DirectiveKind::Prepend, u"PATH", u"C:\\tools;"},
                          {DirectiveKind::Information, kNotFoundMessageKeyword, u"Cannot find \"runner\""},
                          {DirectiveKind::Information, kAddEmulatorClasspathKeyword, u""}};
    request.flags = 4;
    request.command = u"C:\\work runner.exe \u00e9";
    const auto encoded = EncodeRequest(request);
    ASSERT_TRUE(encoded);
    // Each directive is written as its name, \p or \i for its kind, the escaped value and a
    // closing \n pair. After the last one come \e, the flags in decimal, one space and the
    // command. Only the final letter needs a percent escape: 0xE9 splits into 0, 3 and 41, hence a
    // space, # and I.
    EXPECT_EQ(ToUtf8(*encoded),
              "PATH\\pC:\\\\tools;\\nNOT_FOUND_MESSAGE\\iCannot find \\drunner\\d\\n"
              "ADD_EMULATOR_CLASSPATH\\i\\n\\e4 C:\\work runner.exe % #I");

    wedge::sim::ResetWorld();
    const Received received = ThroughTheWedge(*encoded);
    ASSERT_TRUE(received.ok);
    // Prepending to a variable that does not exist yet leaves just the prepended text.
    EXPECT_EQ(ToUtf8(received.environment.at(u"PATH")), "C:\\tools;");
    // The fallback text makes an absent message fail as a readable difference instead of an access
    // to an empty optional.
    EXPECT_EQ(ToUtf8(received.results.notFoundMessage.value_or(u"(absent)")), "Cannot find \"runner\"");
    EXPECT_FALSE(received.results.addAppletviewerClasspath);
    EXPECT_TRUE(received.results.addEmulatorClasspath);
    EXPECT_EQ(received.flags, 4);
    EXPECT_EQ(ToUtf8(received.command), "C:\\work runner.exe \u00e9");
}

// With neither directives nor a command, the space that otherwise separates the flags from the
// command is left out as well.
TEST(EncodeRequestTest, EmptyRequestIsTheEndFlagAndFlags) {
    Request request;
    request.flags = -1;
    request.command.clear();
    EXPECT_EQ(ToUtf8(*EncodeRequest(request)), "\\e-1");
}

TEST(EncodeRequestTest, RefusesNul) {
    // Built by count, since a string made from a literal would end at the first NUL and come out
    // empty.
    const std::u16string nul(1, u'\0');
    Request request;
    request.command = u"a" + nul;
    EXPECT_FALSE(EncodeRequest(request));
    // The command is made acceptable again, so that the refusals below can only come from the
    // directive's name and then from its value.
    request.command = u"a";
    request.directives = {{DirectiveKind::Set, u"A" + nul, u"1"}};
    EXPECT_FALSE(EncodeRequest(request));
    request.directives = {{DirectiveKind::Set, u"A", nul}};
    EXPECT_FALSE(EncodeRequest(request));
}

// Random requests over the units that mean something to some layer come back
// exactly: the variables as the directives leave them in order, the
// information, the flags, and the command but for the white space that the
// wedge skips in front of it.
TEST(EncodeRequestTest, RandomRequestsComeBackExactly) {
    // Besides ordinary text this holds the second letters of the pairs, signs and digits that
    // could run into the flags if the separator were lost, several kinds of white space, and lone
    // surrogates, which are valid units but not valid UTF-16 text.
    const char16_t alphabet[] = {u'A',
                                 u'z',
                                 u'0',
                                 u'9',
                                 u' ',
                                 u'\t',
                                 u'\\',
                                 u'"',
                                 u'\'',
                                 u'%',
                                 u'e',
                                 u'n',
                                 u'r',
                                 u'p',
                                 u'a',
                                 u'i',
                                 u'd',
                                 u'q',
                                 u';',
                                 u'=',
                                 u'-',
                                 u'+',
                                 u'\x01',
                                 u'\x7f',
                                 u'\u00a0',
                                 u'\u00e9',
                                 u'\u2028',
                                 u'\u3000',
                                 u'\u20ac',
                                 u'\uf7de',
                                 char16_t{0xD800},
                                 char16_t{0xDFFF},
                                 u'\uffff'};
    const DirectiveKind kinds[] = {DirectiveKind::Set, DirectiveKind::Prepend, DirectiveKind::Append,
                                   DirectiveKind::Information};
    // The last keyword is one that none of the expectations below look at, so it must leave the
    // message and both switches as they were.
    const std::u16string keywords[] = {kNotFoundMessageKeyword, kAddAppletviewerClasspathKeyword,
                                       kAddEmulatorClasspathKeyword, u"OTHER"};
    // The fixed seed gives the same requests on every run, so a failure can be repeated. The
    // generator's numbers are set by the C++ standard, and plain remainders avoid the
    // distributions, whose results may differ between libraries.
    std::mt19937 random(7);
    // Both bounds are included: text(1, 6) takes a remainder of 6 and adds 1, giving 1 to 6 units.
    // The longest must not be less than the shortest.
    auto text = [&](size_t shortest, size_t longest) {
        std::u16string value;
        const size_t length = shortest + random() % (longest - shortest + 1);
        for (size_t i = 0; i < length; ++i) value.push_back(alphabet[random() % std::size(alphabet)]);
        return value;
    };
    for (int round = 0; round < 2000; ++round) {
        Request request;
        const size_t count = random() % 6;
        for (size_t d = 0; d < count; ++d) {
            Directive directive;
            directive.kind = kinds[random() % std::size(kinds)];
            if (directive.kind == DirectiveKind::Information) {
                directive.name = keywords[random() % std::size(keywords)];
            } else {
                // Names the platform takes: not empty, no '=' after the first unit.
                // A few names repeat so that prepend and append meet earlier values.
                directive.name = random() % 3 == 0 ? u"Path" : text(1, 6);
                for (size_t k = 1; k < directive.name.size(); ++k)
                    if (directive.name[k] == u'=') directive.name[k] = u'_';
            }
            directive.value = text(0, 10);
            request.directives.push_back(directive);
        }
        // All 32 bits are used, so about half of the flags are negative; 4294967295, for example,
        // is sent as -1.
        request.flags = static_cast<int32_t>(random());
        request.command = text(0, 16);

        // What the directives should leave, by their plain meaning.
        std::map<std::u16string, std::u16string, wedge::sim::CaseInsensitiveLess> expected;
        // Stays empty unless a message directive occurs, and a later message replaces an earlier
        // one.
        std::optional<std::u16string> message;
        bool applet = false, emulator = false;
        for (const Directive& directive : request.directives) {
            if (directive.kind == DirectiveKind::Information) {
                if (directive.name == kNotFoundMessageKeyword) message = directive.value;
                if (directive.name == kAddAppletviewerClasspathKeyword) applet = true;
                if (directive.name == kAddEmulatorClasspathKeyword) emulator = true;
                continue;
            }
            // Looking the name up creates an empty value, so prepending or appending to an unset
            // variable acts like setting it. The entry remains even if the value stays empty, and
            // it keeps the spelling of its first use; the simulated environment has to agree on
            // both points.
            std::u16string& value = expected[directive.name];
            if (directive.kind == DirectiveKind::Set)
                value = directive.value;
            else if (directive.kind == DirectiveKind::Prepend)
                value = directive.value + value;
            else
                value += directive.value;
        }
        // White space at the front of the command cannot be told from the separator behind the
        // flags. Percent escapes do not protect it, because they are already undone when the flags
        // are read.
        std::u16string command = request.command;
        while (!command.empty() && wedge::IsFlagsWhiteSpace(command[0])) command.erase(0, 1);

        const auto encoded = EncodeRequest(request);
        ASSERT_TRUE(encoded);
        // Controls, DEL and everything outside ASCII must have been escaped. The assertion ends
        // the whole test at the first offender.
        for (char16_t unit : *encoded) ASSERT_TRUE(unit >= 0x20 && unit <= 0x7E) << ToUtf8(*encoded);
        const Received received = ThroughTheWedge(*encoded);
        // Compared before the parsed results, so that a unit lost with the program name is
        // reported here and not as a puzzling difference further on.
        ASSERT_EQ(ToUtf8(received.tail), ToUtf8(*encoded));
        ASSERT_TRUE(received.ok) << ToUtf8(*encoded);
        // A random name may begin with a quotation mark. If it went out plain it would be taken
        // for the quoted form, and the flags would be looked for one unit too late.
        EXPECT_FALSE(received.results.leadingQuote);
        // Both maps sort with the same comparison, so equal contents give equal texts, and one
        // failure message shows the whole environment.
        std::string want, got;
        for (const auto& [name, value] : expected) want += ToUtf8(name) + "=" + ToUtf8(value) + "\n";
        for (const auto& [name, value] : received.environment)
            got += ToUtf8(name) + "=" + ToUtf8(value) + "\n";
        EXPECT_EQ(got, want) << ToUtf8(*encoded);
        EXPECT_EQ(received.results.notFoundMessage, message) << ToUtf8(*encoded);
        EXPECT_EQ(received.results.addAppletviewerClasspath, applet);
        EXPECT_EQ(received.results.addEmulatorClasspath, emulator);
        EXPECT_EQ(received.flags, request.flags);
        EXPECT_EQ(ToUtf8(received.command), ToUtf8(command)) << ToUtf8(*encoded);
    }
}

// --- The command ---------------------------------------------------------------------

TEST(QuoteTokenTest, QuotesOnlyWhatNeedsIt) {
    // Quotation marks are added for an empty token, for a space, tab or quotation mark inside it,
    // and for a wide space at its front. A quotation mark inside is doubled, and a backslash has
    // no special meaning, not even at the end.
    EXPECT_EQ(ToUtf8(QuoteToken(u"C:\\work")), "C:\\work");
    EXPECT_EQ(ToUtf8(QuoteToken(u"")), "\"\"");
    EXPECT_EQ(ToUtf8(QuoteToken(u"C:\\my dir")), "\"C:\\my dir\"");
    EXPECT_EQ(ToUtf8(QuoteToken(u"a\tb")), "\"a\tb\"");
    EXPECT_EQ(ToUtf8(QuoteToken(u"say\"hi\"")), "\"say\"\"hi\"\"\"");
    EXPECT_EQ(ToUtf8(QuoteToken(u"C:\\dir\\")), "C:\\dir\\");
    // U+3000 counts as white space where the flags end, so at the front of a command it would be
    // skipped if left bare. At the end of a token it separates nothing and needs no quotation
    // marks.
    EXPECT_EQ(ToUtf8(QuoteToken(u"\u3000x")), "\"\u3000x\"");
    EXPECT_EQ(ToUtf8(QuoteToken(u"x\u3000")), "x\u3000");
}

// These are the Windows argument rules, unlike the doubling in QuoteToken: a quotation mark gets a
// backslash in front, and backslashes are doubled only where a quotation mark follows them.
TEST(QuoteProgramArgumentTest, Table) {
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"plain")), "plain");
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"")), "\"\"");
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"two words")), "\"two words\"");
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"C:\\dir\\")), "C:\\dir\\");
    // The added closing quotation mark follows the last backslash, so that backslash is doubled;
    // otherwise it would turn the closing mark into a plain character.
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"C:\\my dir\\")), "\"C:\\my dir\\\\\"");
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"say \"hi\"")), "\"say \\\"hi\\\"\"");
    // One backslash before a quotation mark becomes three: two stand for the backslash and the
    // third escapes the mark.
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"a\\\"b")), "\"a\\\\\\\"b\"");
    EXPECT_EQ(ToUtf8(QuoteProgramArgument(u"a\\\\b")), "a\\\\b");
}

// Random commands travel through the wedge's token rules (wedge2's split) and
// the program's rules for its arguments unchanged.
TEST(BuildCommandTest, RandomCommandsSplitBackExactly) {
    // The last two units form a surrogate pair when they meet in this order and are lone
    // surrogates otherwise.
    const char16_t alphabet[] = {u'a',
                                 u'B',
                                 u' ',
                                 u'\t',
                                 u'\\',
                                 u'"',
                                 u'\'',
                                 u'%',
                                 u':',
                                 u'.',
                                 u'\u00e9',
                                 u'\u0416',
                                 u'\u3000',
                                 char16_t{0xD83D},
                                 char16_t{0xDE00}};
    std::mt19937 random(11);
    auto text = [&](size_t longest) {
        std::u16string value;
        const size_t length = random() % (longest + 1);
        for (size_t i = 0; i < length; ++i) value.push_back(alphabet[random() % std::size(alphabet)]);
        return value;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::u16string directory = text(8);
        std::u16string program = text(8);
        // The directory may be empty and is then sent as a pair of quotation marks, but the
        // program always gets a name here.
        if (program.empty()) program = u"p";
        std::vector<std::u16string> arguments(random() % 5);
        for (auto& argument : arguments) argument = text(8);
        const std::u16string command = BuildCommand(directory, program, arguments);

        // The wedge's cygwin decision reads the same two tokens.
        const char16_t* position = command.c_str();
        std::u16string token;
        // Each call moves the position past the token it took, so the directory must be read
        // before the program.
        ASSERT_TRUE(wedge::TakeTargetToken(&position, &token));
        EXPECT_EQ(ToUtf8(token), ToUtf8(directory)) << ToUtf8(command);
        ASSERT_TRUE(wedge::TakeTargetToken(&position, &token));
        EXPECT_EQ(ToUtf8(token), ToUtf8(program)) << ToUtf8(command);

        wedge2::ProgramCommand split;
        ASSERT_TRUE(wedge2::SplitProgramCommand(command, &split));
        EXPECT_EQ(ToUtf8(split.directory), ToUtf8(directory));
        EXPECT_EQ(ToUtf8(split.program), ToUtf8(program));
        // The split leaves the arguments as one unparsed text. They only become separate again
        // under the Windows rules, once a program path stands in front of them.
        const std::u16string line = wedge2::BuildProgramCommandLine(u"C:\\p.exe", split.arguments);
        const std::vector<std::u16string> received = wedge::testing::SplitWindowsArguments(line);
        // One more than the arguments because the program path comes first. It has to be an
        // assertion, as the loop below indexes by this size.
        ASSERT_EQ(received.size(), arguments.size() + 1) << ToUtf8(line);
        for (size_t k = 0; k < arguments.size(); ++k)
            EXPECT_EQ(ToUtf8(received[k + 1]), ToUtf8(arguments[k])) << ToUtf8(line);
        // The command never begins with what the wedge would skip.
        EXPECT_FALSE(wedge::IsFlagsWhiteSpace(command[0])) << ToUtf8(command);
    }
}

}  // namespace
}  // namespace wedge
