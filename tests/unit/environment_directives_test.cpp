// The environment directive section: what it sets, what it reports, and how
// it holds up with long data and with memory that runs out.
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "wedge/driver/diagnostics.h"
#include "wedge/driver/request.h"
#include "wedge/environment/directives.h"
#include "wedge/environment/directives_internal.h"

namespace wedge {
namespace {

using testing::Latin1;
using Environment = std::map<std::u16string, std::u16string, sim::CaseInsensitiveLess>;
using Variables = std::vector<std::pair<std::u16string, std::u16string>>;

// Gives one NAME=VALUE line per variable in the map's own order, so two environments compare as
// plain strings and a failed check prints both in full. Names keep their spelling: Path and PATH
// give different text although the map treats them as one key.
std::string Describe(const Environment& environment) {
    std::string text;
    for (const auto& [name, value] : environment) text += ToUtf8(name) + "=" + ToUtf8(value) + "\n";
    return text;
}

// Goes through the map so that the order in which a case lists its variables does not matter.
// insert keeps the first of two names that differ only in case, so a later duplicate in a list is
// dropped without a sign.
std::string Describe(const Variables& variables) {
    Environment environment;
    for (const auto& [name, value] : variables) environment.insert({name, value});
    return Describe(environment);
}

// The names that were asked to be set, in order.
std::vector<std::string> SetCalls() {
    std::vector<std::string> names;
    const std::string call = "SetEnvironmentVariableW ";
    // The search is pinned to position 0, which makes it a prefix test. An entry that ends right
    // after the prefix gives "", and that is how a set with an empty name shows up. Refused sets
    // are in the log too, so the list holds requests, not successes.
    for (const auto& entry : sim::TheWorld().log)
        if (entry.rfind(call, 0) == 0) names.push_back(entry.substr(call.size()));
    return names;
}

std::u16string Repeat(std::u16string_view piece, size_t count) {
    std::u16string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// A value that shows where each part of it came from.
std::u16string Pattern(char16_t first, size_t length) {
    // The 26 units from `first` repeat, so Pattern(u'a', 28) ends in "zab", and lower and upper
    // case starts keep two sources apart in one joined value. The start matters in a tail: from
    // u'b' the 26th unit is a harmless '{', but from u'C' it would be a backslash (67 + 25 = 92)
    // and open a pair.
    std::u16string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(first + i % 26));
    return text;
}

// The warning and its frame as the stream writes it, with the sim's text for
// ERROR_INVALID_PARAMETER.
std::string RefusedSetBytes(std::u16string_view name, std::u16string_view value) {
    // The odd "\r\r\n" comes from the system text's own line end: it closes with CR LF, and the
    // stream writes each LF as CR LF again. The frame's other line ends pass through the stream
    // once and show as a plain "\r\n".
    return "\r\n ----Tolvek wedge warning: could not set env var \"" + Latin1(name) + "\" to \"" +
           Latin1(value) + "\".\r\n     error # 87 \"The parameter is incorrect.\r\r\n\".\r\n";
}

// Test names from the cases' labels.
struct CaseName {
    // A template, so one functor serves each case struct here that has a `label`. GoogleTest takes
    // the label as part of the test's name: it must be unique within its suite and hold only
    // letters and digits.
    template <typename Info>
    std::string operator()(const Info& caseInfo) const {
        return caseInfo.param.label;
    }
};

class DirectivesTest : public ::testing::Test {
protected:
    // The checks compare the whole environment and the whole log, so anything left by an earlier
    // test would count as a result of this one.
    void SetUp() override {
        sim::ResetWorld();
        BindStandardStreams();
    }

    // Writes the sim's map directly and not through the platform call. The log stays empty, and
    // SetCalls later lists only what the directives asked for.
    static void Give(const Variables& variables) {
        for (const auto& [name, value] : variables) sim::TheWorld().environment[name] = value;
    }

    // Applies the section of `tail` as the driver does, with the end flag
    // found by the driver's own scan.
    static DirectiveResults Apply(const std::u16string& tail) {
        // The index is that of the backslash in the end flag, or negative if there is none. The
        // check below cannot be an ASSERT, because those return without a value and this function
        // has to return results; a bad case therefore fails but still runs on.
        const int32_t endFlagIndex = FindEndFlag(tail);
        EXPECT_GE(endFlagIndex, 0) << "no end flag in the case itself";
        return ApplyEnvironmentDirectives(tail.c_str(), endFlagIndex);
    }

    static std::string ErrorOutput() {
        // Text may still sit in the stream's buffer, so it has to be flushed before the sim's
        // bytes are read.
        FlushStandardError();
        return sim::ErrorBytes();
    }
};

// --- Variables --------------------------------------------------------------

struct VariableCase {
    std::string label;
    // The command line after the program name: the section, its end flag and whatever follows.
    std::u16string tail;
    Variables before;
    // The complete environment expected, untouched variables included; an extra variable fails the
    // case just as a missing one does.
    Variables after;
};

class VariableDirectivesTest : public DirectivesTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(VariableDirectivesTest, LeavesTheEnvironment) {
    const VariableCase& c = GetParam();
    Give(c.before);
    Apply(c.tail);
    EXPECT_EQ(Describe(sim::TheWorld().environment), Describe(c.after));
}

// In the tails a C++ "\\" is one backslash, so `\\r` is the pair backslash and r, not a carriage
// return. NAME runs up to a kind pair: r sets, p prepends, a appends, i informs. VALUE runs up to
// the n pair or the end flag. In the first case FOO is the name, r the kind and bar the value; "4
// x" lies behind the end flag and plays no part.
std::vector<VariableCase> VariableCases() {
    // Well past the first size of the value buffer, which a current value of 1500 units already
    // outgrows (see ValueBufferGrowth), so joining to it takes the growth path.
    const std::u16string longCurrent = Pattern(u'a', 5000);
    // Below the platform's limit of 32,767 units, so the set is accepted.
    // RefusedCombinedValueIsWarnedWhole covers the other side of the limit.
    const std::u16string bigValue = Pattern(u'A', 32000);
    // Which pairs are special depends on the place. Before a kind is known, the n pair is just the
    // letter n, hence nFOO; inside a value, the pairs p, a, i and r are plain letters, hence
    // "xpyaizr". Capitals have no special meaning, so the pairs N and E give N and E. Text after a
    // closed directive is the start of the next name, which makes zzBAR, and is dropped if the end
    // flag comes before a kind.
    return {
        {"Set", u"FOO\\rbar\\n\\e4 x", {}, {{u"FOO", u"bar"}}},
        {"SetReplaces", u"FOO\\rbar\\n\\e", {{u"FOO", u"old"}}, {{u"FOO", u"bar"}}},
        {"SetEmptyKeepsTheVariable", u"FOO\\r\\n\\e", {{u"FOO", u"old"}}, {{u"FOO", u""}}},
        {"PrependToMissing", u"FOO\\px\\n\\e", {}, {{u"FOO", u"x"}}},
        {"PrependToEmpty", u"FOO\\px\\n\\e", {{u"FOO", u""}}, {{u"FOO", u"x"}}},
        {"PrependToPresent", u"FOO\\pA;\\n\\e", {{u"FOO", u"P"}}, {{u"FOO", u"A;P"}}},
        {"AppendToMissing", u"FOO\\ax\\n\\e", {}, {{u"FOO", u"x"}}},
        {"AppendToEmpty", u"FOO\\ax\\n\\e", {{u"FOO", u""}}, {{u"FOO", u"x"}}},
        {"AppendToPresent", u"FOO\\a;B\\n\\e", {{u"FOO", u"P"}}, {{u"FOO", u"P;B"}}},
        {"EmptyValueJoinsNothing",
         u"FOO\\p\\nBAR\\a\\n\\e",
         {{u"FOO", u"f"}, {u"BAR", u"b"}},
         {{u"FOO", u"f"}, {u"BAR", u"b"}}},
        // No separator is added, and the second sees the first one's result.
        {"PrependThenAppend", u"PATH\\pA;\\nPATH\\aB\\n\\e", {{u"PATH", u"P"}}, {{u"PATH", u"A;PB"}}},
        {"NameMatchesInAnyCase", u"PATH\\pA;\\n\\e", {{u"Path", u"P"}}, {{u"Path", u"A;P"}}},
        {"ClosedByEndFlag", u"FOO\\rbar\\e4", {}, {{u"FOO", u"bar"}}},
        {"AppendClosedByEndFlag", u"FOO\\a!\\e", {{u"FOO", u"x"}}, {{u"FOO", u"x!"}}},
        {"OutsideTextJoinsNextName", u"FOO\\r1\\nzzBAR\\r2\\n\\e", {}, {{u"FOO", u"1"}, {u"zzBAR", u"2"}}},
        {"TextBeforeEndFlagSetsNothing", u"FOO\\r1\\nleft over\\e", {}, {{u"FOO", u"1"}}},
        {"NewlineBeforeDirectiveIsALetter", u"\\nFOO\\rbar\\n\\e", {}, {{u"nFOO", u"bar"}}},
        {"KindLettersInValueAreLetters", u"FOO\\rx\\py\\a\\iz\\r\\n\\e", {}, {{u"FOO", u"xpyaizr"}}},
        {"QuotePairsInNameAndValue", u"A\\dB\\qC\\r\\d\\q\\n\\e", {}, {{u"A\"B'C", u"\"'"}}},
        {"DoubledBackslashIsOne", u"D\\rD:\\\\bin\\n\\e", {}, {{u"D", u"D:\\bin"}}},
        // The driver's scan also reads "\\" then a plain e, so this is no end flag.
        {"EscapedBackslashBeforeE", u"A\\r\\\\e\\n\\e", {}, {{u"A", u"\\e"}}},
        {"OtherPairsGiveTheirUnit",
         u"\\N\\E\\x\\ \\\"\\r\\R\\P\\D\\Q\\\"\\n\\e",
         {},
         {{u"NEx \"", u"RPDQ\""}}},
        {"PlainUnitsPassUnchanged", u"A\\r\"x' = y;z\"\\n\\e", {}, {{u"A", u"\"x' = y;z\""}}},
        {"LeadingQuoteBelongsToNoName", u"\"A\\rB\\n\\e\" 4 x", {}, {{u"A", u"B"}}},
        {"QuoteInsideIsAUnit", u"A\\r\"\\n\"B\\r1\\n\\e", {}, {{u"A", u"\""}, {u"\"B", u"1"}}},
        {"LeadingEqualsNameIsAllowed", u"=C:\\rC:\\\\w\\n\\e", {}, {{u"=C:", u"C:\\w"}}},
        {"RefusedSetLeavesTheRest", u"A=B\\rx\\nC\\ry\\n\\e", {}, {{u"C", u"y"}}},
        {"NonLatinValue", u"V\\r\u00e9\u20ac\u4e2d\\n\\e", {}, {{u"V", u"\u00e9\u20ac\u4e2d"}}},
        // Long data, applied whole.
        {"ValueOf32000Units", u"BIG\\r" + bigValue + u"\\n\\e", {}, {{u"BIG", bigValue}}},
        {"PrependToLongValue", u"V\\pX;\\n\\e", {{u"V", longCurrent}}, {{u"V", u"X;" + longCurrent}}},
        {"AppendToLongValue", u"V\\a;X\\n\\e", {{u"V", longCurrent}}, {{u"V", longCurrent + u";X"}}},
        {"LongValueOntoLongValue",
         u"V\\a" + Pattern(u'A', 3000) + u"\\nV\\p" + Pattern(u'a', 2000) + u"\\n\\e",
         {{u"V", longCurrent}},
         {{u"V", Pattern(u'a', 2000) + longCurrent + Pattern(u'A', 3000)}}},
        {"LongValueThenShortDirectives",
         u"BIG\\r" + bigValue + u"\\nS\\ps\\nS\\a!\\n\\e",
         {{u"S", u"-"}},
         {{u"BIG", bigValue}, {u"S", u"s-!"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, VariableDirectivesTest, ::testing::ValuesIn(VariableCases()), CaseName());

TEST_F(DirectivesTest, EmptyValueIsSetNotRemoved) {
    Give({{u"FOO", u"old"}});
    Apply(u"FOO\\r\\n\\e");
    // Has to come before the lookup below: operator[] would create a missing FOO with an empty
    // value, and a removed variable would pass for one set to empty.
    ASSERT_EQ(sim::TheWorld().environment.count(u"FOO"), 1u);
    EXPECT_EQ(sim::TheWorld().environment[u"FOO"], u"");
    EXPECT_EQ(SetCalls(), (std::vector<std::string>{"FOO"}));
}

TEST_F(DirectivesTest, TenThousandSetDirectives) {
    std::u16string tail;
    // Names and values run apart, V3 holding 21 for example, so a value that lands on a
    // neighbouring name is noticed.
    for (int i = 0; i < 10000; ++i) tail += u"V" + DecimalText(i) + u"\\r" + DecimalText(i * 7) + u"\\n";
    tail += u"\\e4 x";
    Apply(tail);
    const auto& environment = sim::TheWorld().environment;
    // Together with the lookups below this proves that there are no names beyond the 10,000
    // expected.
    ASSERT_EQ(environment.size(), 10000u);
    for (int i = 0; i < 10000; ++i) {
        auto found = environment.find(u"V" + DecimalText(i));
        ASSERT_NE(found, environment.end()) << i;
        ASSERT_EQ(found->second, DecimalText(i * 7)) << i;
    }
}

TEST_F(DirectivesTest, TenThousandDirectivesOnOneVariable) {
    // Each one reads back what the one before left, past every first capacity.
    const std::u16string tail = Repeat(u"X\\a.\\nX\\p,\\n", 5000) + u"\\e";
    Apply(tail);
    // A round puts one dot at the end and one comma at the front: ",." after the first, ",,.."
    // after the second. The final 10,000 units come out right only if no step worked from a stale
    // or shortened value.
    EXPECT_EQ(sim::TheWorld().environment[u"X"], Repeat(u",", 5000) + Repeat(u".", 5000));
}

// --- Information keywords ---------------------------------------------------

struct InformationCase {
    std::string label;
    std::u16string tail;
    // No value means that no message directive took effect; an empty string means that one did,
    // with an empty VALUE. The two must stay distinct.
    std::optional<std::u16string> notFoundMessage;
    bool appletviewer;
    bool emulator;
};

class InformationDirectivesTest : public DirectivesTest,
                                  public ::testing::WithParamInterface<InformationCase> {};

TEST_P(InformationDirectivesTest, CarriesResultsAndTouchesNoVariable) {
    const InformationCase& c = GetParam();
    DirectiveResults results = Apply(c.tail);
    EXPECT_EQ(results.notFoundMessage.has_value(), c.notFoundMessage.has_value());
    // Presence was compared above. The texts are compared only when both exist, since reading an
    // empty optional is undefined.
    if (results.notFoundMessage && c.notFoundMessage) {
        EXPECT_EQ(ToUtf8(*results.notFoundMessage), ToUtf8(*c.notFoundMessage));
    }
    EXPECT_EQ(results.addAppletviewerClasspath, c.appletviewer);
    EXPECT_EQ(results.addEmulatorClasspath, c.emulator);
    EXPECT_FALSE(results.leadingQuote);
    // The environment alone would not show a set that was tried and refused; the log does.
    EXPECT_TRUE(SetCalls().empty());
    EXPECT_TRUE(sim::TheWorld().environment.empty());
}

// Holds no value. It has to stay above the cases, which copy it during static initialization, and
// that runs in order of definition within a file.
const std::optional<std::u16string> kAbsent;

// Keywords match whole and in exact case, so a trailing space, an added S or a leading zz makes
// another, ignored keyword. The classpath keywords count by being there: "anything", an empty
// VALUE and "1" all switch them on. For the message the last directive wins, even with an empty
// VALUE. A keyword without a kind pair is no directive.
INSTANTIATE_TEST_SUITE_P(
    Cases, InformationDirectivesTest,
    ::testing::Values(
        InformationCase{"Appletviewer", u"ADD_APPLETVIEWER_CLASSPATH\\ianything\\n\\e", kAbsent, true, false},
        InformationCase{"Emulator", u"ADD_EMULATOR_CLASSPATH\\i\\n\\e", kAbsent, false, true},
        InformationCase{"AllThree",
                        u"NOT_FOUND_MESSAGE\\iNo \\dx.exe\\d here\\nADD_EMULATOR_CLASSPATH\\i\\n"
                        u"ADD_APPLETVIEWER_CLASSPATH\\i1\\n\\e",
                        u"No \"x.exe\" here", true, true},
        InformationCase{"KeywordInOtherCase", u"add_emulator_classpath\\i\\nNot_Found_Message\\ix\\n\\e",
                        kAbsent, false, false},
        InformationCase{
            "KeywordWithMore",
            u"NOT_FOUND_MESSAGE \\ix\\nADD_EMULATOR_CLASSPATHS\\i\\nzzADD_APPLETVIEWER_CLASSPATH\\i\\n\\e",
            kAbsent, false, false},
        InformationCase{"KeywordWithoutKind", u"NOT_FOUND_MESSAGE\\e", kAbsent, false, false},
        InformationCase{"SecondMessageWins", u"NOT_FOUND_MESSAGE\\ifirst\\nNOT_FOUND_MESSAGE\\isecond\\n\\e",
                        u"second", false, false},
        InformationCase{"EmptyMessageIsPresent", u"NOT_FOUND_MESSAGE\\i\\n\\e", u"", false, false},
        InformationCase{"EmptyMessageReplaces", u"NOT_FOUND_MESSAGE\\ifirst\\nNOT_FOUND_MESSAGE\\i\\n\\e",
                        u"", false, false},
        InformationCase{"MessageClosedByEndFlag", u"NOT_FOUND_MESSAGE\\igone \\qfor\\q good\\e",
                        u"gone 'for' good", false, false},
        InformationCase{"KindLettersInMessage", u"NOT_FOUND_MESSAGE\\ia\\ib\\rc\\\\\\n\\e", u"aibrc\\", false,
                        false},
        InformationCase{"OtherKeywordIgnored", u"PATH\\i/bin\\n\\e", kAbsent, false, false}),
    CaseName());

TEST_F(DirectivesTest, InformationBetweenVariables) {
    // The message sits between two sets to show that it neither ends the section nor leaks into
    // the name that follows it.
    DirectiveResults results = Apply(u"A\\r1\\nNOT_FOUND_MESSAGE\\imsg\\nB\\r2\\n\\e");
    ASSERT_TRUE(results.notFoundMessage);
    EXPECT_EQ(*results.notFoundMessage, u"msg");
    EXPECT_EQ(Describe(sim::TheWorld().environment), "A=1\nB=2\n");
}

// --- Section bounds and the leading quote -----------------------------------

int allocations = 0;
int failingAllocation = 0;  // 0: none fails

// Counts a call before deciding whether it fails, so the failing call is included and a setting of
// 0 can never match. Both counters are globals that outlive a test; a test has to set them before
// it passes this function on.
char16_t* CountingAllocator(size_t units) {
    ++allocations;
    if (allocations == failingAllocation) return nullptr;
    return AllocateUnits(units);
}

struct BoundsCase {
    std::string label;
    std::u16string tail;
    // Counted over the whole tail, a leading quote included: in `"A\rB\n\e` the quote is 0, A is 1
    // and the end flag's backslash is 7. It is written by hand because these cases call the inner
    // function without the driver's scan.
    int32_t endFlagIndex;
    bool leadingQuote;
    Variables after;
};

class SectionBoundsTest : public DirectivesTest, public ::testing::WithParamInterface<BoundsCase> {};

// A quote sets leadingQuote only as the very first unit of a section that is not empty. With the
// end flag at 0 the quote behind it is not looked at, and a later quote goes into the value.
TEST_P(SectionBoundsTest, FindsTheSection) {
    const BoundsCase& c = GetParam();
    allocations = 0;
    failingAllocation = 0;
    DirectiveResults results =
        ApplyEnvironmentDirectivesWith(c.tail.c_str(), c.endFlagIndex, CountingAllocator);
    EXPECT_EQ(results.leadingQuote, c.leadingQuote);
    EXPECT_FALSE(results.notFoundMessage);
    EXPECT_FALSE(results.addAppletviewerClasspath);
    EXPECT_FALSE(results.addEmulatorClasspath);
    EXPECT_EQ(Describe(sim::TheWorld().environment), Describe(c.after));
    // An empty section makes no buffers and asks the platform nothing.
    if (c.endFlagIndex == 0) {
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(sim::TheWorld().log.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionBoundsTest,
    ::testing::Values(BoundsCase{"EndFlagFirst", u"\\e4 x", 0, false, {}},
                      BoundsCase{"EndFlagFirstThenQuote", u"\\e\"4 x", 0, false, {}},
                      BoundsCase{"QuoteThenEndFlag", u"\"\\e\" 4", 1, true, {}},
                      BoundsCase{"QuoteThenEndFlagAtTheEnd", u"\"\\e", 1, true, {}},
                      BoundsCase{"QuoteThenDirectives", u"\"A\\rB\\n\\e\" 4 x", 7, true, {{u"A", u"B"}}},
                      BoundsCase{"QuoteThenOpenDirective", u"\"A\\rB\\e\"4", 5, true, {{u"A", u"B"}}},
                      BoundsCase{"QuoteLaterIsAUnit", u"A\\r\"\\n\\e", 6, false, {{u"A", u"\""}}},
                      // Nothing after the end flag is read, even a further directive.
                      BoundsCase{"StopsAtTheEndFlag", u"A\\r1\\e\\nB\\r2\\n", 4, false, {{u"A", u"1"}}},
                      // Not an index the driver gives: the backslash in the last
                      // place is a plain unit, and the open directive is dropped.
                      BoundsCase{"IndexOffThePairs", u"A\\rx\\e", 3, false, {}}),
    CaseName());

// --- Refused sets -----------------------------------------------------------

TEST_F(DirectivesTest, RefusedSetWarnsAndGoesOn) {
    // "A=B" is refused for the equals sign behind its first unit. The expected bytes are spelled
    // out in full here, which also pins the form that RefusedSetBytes builds for the other tests.
    Apply(u"A=B\\rx\\nC\\ry\\n\\e");
    EXPECT_EQ(ErrorOutput(),
              "\r\n ----Tolvek wedge warning: could not set env var \"A=B\" to \"x\".\r\n"
              "     error # 87 \"The parameter is incorrect.\r\r\n\".\r\n");
    EXPECT_EQ(Describe(sim::TheWorld().environment), "C=y\n");
}

TEST_F(DirectivesTest, EmptyNameIsPassedOnAndRefused) {
    // The kind pair comes first, so the name is empty. The directive code does not filter it: the
    // log shows the call with "", and the refusal comes from the platform.
    Apply(u"\\rbar\\nFOO\\r1\\n\\e");
    EXPECT_EQ(ErrorOutput(), RefusedSetBytes(u"", u"bar"));
    EXPECT_EQ(SetCalls(), (std::vector<std::string>{"", "FOO"}));
    EXPECT_EQ(Describe(sim::TheWorld().environment), "FOO=1\n");
}

TEST_F(DirectivesTest, EachRefusalHasItsWarning) {
    // The first name, a lone "=", is accepted, since an equals sign may lead; its line below reads
    // "==1", name "=", then the separator, then 1. The other two have it further in and are
    // refused. The last is closed by the end flag and is still warned about.
    Apply(u"=\\r1\\nA=\\p2\\n\\d=\\a3\\e");
    EXPECT_EQ(ErrorOutput(), RefusedSetBytes(u"A=", u"2") + RefusedSetBytes(u"\"=", u"3"));
    EXPECT_EQ(Describe(sim::TheWorld().environment), "==1\n");
}

TEST_F(DirectivesTest, RefusedCombinedValueIsWarnedWhole) {
    // Beyond the platform's 32,767 units; the warning carries all of it.
    const std::u16string current = Pattern(u'a', 30000);
    // 30,000 + 3,000 = 33,000 units, over the limit only once joined.
    const std::u16string added = Pattern(u'A', 3000);
    Give({{u"V", current}});
    Apply(u"V\\a" + added + u"\\nW\\rw\\n\\e");
    EXPECT_EQ(ErrorOutput(), RefusedSetBytes(u"V", current + added));
    // A refused set leaves the old value in place, and the directive for W behind it is still
    // applied.
    EXPECT_EQ(sim::TheWorld().environment[u"V"], current);
    EXPECT_EQ(sim::TheWorld().environment[u"W"], u"w");
}

// --- Memory that runs out ---------------------------------------------------

struct MemoryCase {
    std::string label;
    Variables before;
    std::u16string tail;
    int failingAllocation;  // counted from 1: the two first buffers, then each growth
    // The environment at the moment of the throw: directives finished before the failing
    // allocation stay applied.
    Variables after;
};

class OutOfMemoryTest : public DirectivesTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(OutOfMemoryTest, ThrowsAndLeavesNoHalfSetVariable) {
    const MemoryCase& c = GetParam();
    Give(c.before);
    allocations = 0;
    // Set after the count is cleared and before the call, since CountingAllocator compares the two
    // on each allocation.
    failingAllocation = c.failingAllocation;
    const int32_t endFlagIndex = FindEndFlag(c.tail);
    ASSERT_GE(endFlagIndex, 0);
    EXPECT_THROW(ApplyEnvironmentDirectivesWith(c.tail.c_str(), endFlagIndex, CountingAllocator),
                 std::bad_alloc);
    // The failing allocation was reached and was the last one: there is no second try and no
    // further buffer after it.
    EXPECT_EQ(allocations, c.failingAllocation);
    EXPECT_EQ(Describe(sim::TheWorld().environment), Describe(c.after));
    // Running out of memory is not a refused set, so no warning may be written for it.
    EXPECT_EQ(ErrorOutput(), "");
}

// Allocations 1 and 2 come before any directive is applied, so nothing is set when they fail.
// Number 3 is the first growth. Those cases put a short directive in front, whose result must
// survive, while the variable that needed the room keeps its old value or stays missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfMemoryTest,
    ::testing::Values(MemoryCase{"FirstBuffer", {}, u"A\\r1\\n\\e", 1, {}},
                      MemoryCase{"SecondBuffer", {}, u"A\\r1\\n\\e", 2, {}},
                      MemoryCase{"PendingTextDoubling",
                                 {},
                                 u"A\\r1\\nBIG\\r" + Pattern(u'a', 2000) + u"\\n\\e",
                                 3,
                                 {{u"A", u"1"}}},
                      MemoryCase{"ValueBufferGrowth",
                                 {{u"V", Pattern(u'a', 1500)}},
                                 u"W\\r1\\nV\\aX\\n\\e",
                                 3,
                                 {{u"V", Pattern(u'a', 1500)}, {u"W", u"1"}}},
                      // The current value fits the value buffer, but not beside NAME and VALUE.
                      MemoryCase{"CombinedValueGrowth",
                                 {{u"V", Pattern(u'a', 999)}},
                                 u"W\\r1\\nV\\pX\\n\\e",
                                 3,
                                 {{u"V", Pattern(u'a', 999)}, {u"W", u"1"}}}),
    CaseName());

TEST_F(DirectivesTest, GrowthThatSucceedsKeepsEverything) {
    // The same sections as above with memory to spare.
    allocations = 0;
    failingAllocation = 0;
    Give({{u"V", Pattern(u'a', 999)}, {u"U", Pattern(u'b', 1500)}});
    // One section needs all three kinds of growth in turn: BIG for the pending text, V for the
    // joined value, U for the current value.
    const std::u16string tail = u"BIG\\r" + Pattern(u'A', 2000) + u"\\nV\\pX\\nU\\aY\\n\\e";
    ApplyEnvironmentDirectivesWith(tail.c_str(), FindEndFlag(tail), CountingAllocator);
    EXPECT_EQ(Describe(sim::TheWorld().environment), Describe(Variables{{u"BIG", Pattern(u'A', 2000)},
                                                                        {u"V", u"X" + Pattern(u'a', 999)},
                                                                        {u"U", Pattern(u'b', 1500) + u"Y"}}));
}

// --- The whole program ------------------------------------------------------

TEST(DirectivesProgramTest, BadFlagsAfterAWarning) {
    // These tests do not use the fixture, so each one resets the world itself.
    sim::ResetWorld();
    std::string bytes = testing::RunWedgeProgram(u"wedge.exe FOO\\rbar\\nA=B\\rx\\n\\e");
    EXPECT_EQ(bytes, "  \r\n" + RefusedSetBytes(u"A=B", u"x") +
                         " ----Tolvek wedge internal error: bad flags argument to wedge.\r\n");
    // The directives stay applied.
    EXPECT_EQ(Describe(sim::TheWorld().environment), "FOO=bar\n");
}

TEST(DirectivesProgramTest, NoEndFlagAppliesNothing) {
    sim::ResetWorld();
    // The capital E makes this an ordinary pair, not the end flag. FOO is complete in itself but
    // is not applied, because the search for the end flag comes before any directive.
    std::string bytes = testing::RunWedgeProgram(u"wedge.exe FOO\\rbar\\n\\E4 x");
    EXPECT_EQ(bytes, "  \r\n ----Tolvek wedge: bad command line, no environment end flag.\r\n");
    EXPECT_TRUE(sim::TheWorld().environment.empty());
}

struct ProgramCase {
    std::string label;
    std::u16string commandLine;
    Variables after;
};

class DirectivesProgramCaseTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(DirectivesProgramCaseTest, SetsTheEnvironmentAndWritesOnlyTheOpening) {
    sim::ResetWorld();
    // Present in each case, so each expected list has to name PATH even where the directives leave
    // it alone.
    sim::TheWorld().environment[u"PATH"] = u"C:\\Windows";
    std::string bytes = testing::RunWedgeProgram(GetParam().commandLine);
    // These two spaces and the line end are written on every run here; anything more would be a
    // warning or an error.
    EXPECT_EQ(bytes, "  \r\n");
    EXPECT_EQ(Describe(sim::TheWorld().environment), Describe(GetParam().after));
}

// Four backslashes in the source are two on the command line and one in the value: `C:\\\\tools`
// ends up as C:\tools. Behind the end flag pairs mean nothing, so paths there are written with
// single ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectivesProgramCaseTest,
    ::testing::Values(ProgramCase{"PrependToPath",
                                  u"wedge.exe PATH\\pC:\\\\tools;\\n\\e4 C:\\work hello.exe",
                                  {{u"PATH", u"C:\\tools;C:\\Windows"}}},
                      ProgramCase{"QuotedForm",
                                  u"wedge.exe \"PATH\\a;D:\\\\x\\nJ\\r1\\e\" 4 C:\\w x.exe",
                                  {{u"PATH", u"C:\\Windows;D:\\x"}, {u"J", u"1"}}},
                      // "% !<" decodes to a backslash before the directives are read.
                      ProgramCase{"PercentEscapedPairs",
                                  u"wedge.exe A% !<rB% !<n% !<e4 x",
                                  {{u"PATH", u"C:\\Windows"}, {u"A", u"B"}}},
                      ProgramCase{"InformationOnly",
                                  u"wedge.exe NOT_FOUND_MESSAGE\\inope\\nADD_EMULATOR_CLASSPATH\\i\\n\\e4 x",
                                  {{u"PATH", u"C:\\Windows"}}}),
    CaseName());

}  // namespace
}  // namespace wedge
