// The wedge steps through its program name with a CharNextW of its own that
// answers a step onto an ASCII unit itself and asks USER32 for the others.
// Its answers must be USER32's own, for every input, whatever USER32 does
// with combining marks.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/platform.h"
#include "spy_report.h"

namespace {

using e2e::Narrow;

using SystemCharNext = wchar_t*(WINAPI*)(const wchar_t*);

SystemCharNext SystemCharNextW() {
    static const SystemCharNext found = [] {
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        return reinterpret_cast<SystemCharNext>(
            reinterpret_cast<void (*)()>(user32 ? GetProcAddress(user32, "CharNextW") : nullptr));
    }();
    return found;
}

// Steps as offsets from the start of the text: ours and the system's.
ptrdiff_t OurStep(const char16_t* text, size_t at) {
    return wedge::platform::CharNextW(text + at) - text;
}
ptrdiff_t SystemStep(const char16_t* text, size_t at) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    return SystemCharNextW()(wide + at) - wide;
}

std::string Units(const char16_t* text, size_t count) {
    std::string shown;
    for (size_t i = 0; i < count; ++i) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%s%04X", i ? " " : "", static_cast<unsigned>(text[i]));
        shown += unit;
    }
    return shown;
}

// Every unit before every ASCII unit, the NUL included, with a combining
// mark behind to show that only the next unit counts: the fast path whole.
TEST(CharNextTest, StepOntoAsciiUnitIsTheSystemsForEveryUnitBeforeIt) {
    ASSERT_NE(SystemCharNextW(), nullptr);
    size_t mismatches = 0;
    std::string first;
    for (unsigned current = 0; current <= 0xFFFF; ++current) {
        for (unsigned next = 0; next < 0x80; ++next) {
            const char16_t text[] = {static_cast<char16_t>(current), static_cast<char16_t>(next), u'\u0301',
                                     0};
            if (OurStep(text, 0) == SystemStep(text, 0)) continue;
            if (mismatches++ == 0)
                first = Units(text, 3) + ": ours " + std::to_string(OurStep(text, 0)) + ", system's " +
                        std::to_string(SystemStep(text, 0));
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first;
}

// Every unit from U+0080 up as the next one, before ASCII and before a mark.
TEST(CharNextTest, StepOntoOtherUnitIsTheSystemsForEveryUnit) {
    ASSERT_NE(SystemCharNextW(), nullptr);
    size_t mismatches = 0;
    std::string first;
    for (unsigned next = 0x80; next <= 0xFFFF; ++next) {
        for (char16_t after : {u'b', u'\u0301', u'\0'}) {
            const char16_t text[] = {u'a', static_cast<char16_t>(next), after, 0};
            if (OurStep(text, 0) == SystemStep(text, 0)) continue;
            if (mismatches++ == 0) first = Units(text, 3);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first;
}

// Every position of texts that a program name may hold, the NUL included.
TEST(CharNextTest, EveryPositionOfNonAsciiNames) {
    ASSERT_NE(SystemCharNextW(), nullptr);
    const std::u16string texts[] = {
        u"C:\\Programme\\w\u00e9dge.exe",
        u"\"C:\\e\u0301\u0300\u0323\\wedge.exe\" tail",  // several marks in a row
        u"\" \u0301\"\u0301 \u0301\t\u0301x",            // marks behind quotes and white space
        u"\u0301\u0301leading marks",
        u"\u4e2d\u6587\\\u7a0b\u5e8f.exe",               // CJK
        u"\U0001F600\u0301 \U0001F600x",                 // a surrogate pair, with and without a mark
        u"\xD800x\xDC00\xDC00\xD800\xD800",              // lone surrogates
        u"\u1100\u1161\u11A8 \u0915\u094D\u0937",        // Hangul jamo, Devanagari conjunct
        u"a\u200D\u20E3\uFE0F\uFE20\u0489\u05B0\u0E31",  // joiner, enclosing and other marks
        u"\u007F\u0080\u00A0\u00FF\u0100\uFEFF\uFFFF",
        u"\r\n\u0301\r\u0301\n",
    };
    for (const std::u16string& text : texts) {
        for (size_t at = 0; at <= text.size(); ++at)
            EXPECT_EQ(OurStep(text.c_str(), at), SystemStep(text.c_str(), at))
                << "at " << at << " of " << Units(text.c_str(), text.size());
    }
}

// The whole wedge, under a name that is not ASCII, with combining marks
// where the skip of the program name takes them along with the unit before
// them, if the system's CharNextW does (Windows does; Wine 8 steps one unit).
// A mark left in the tail becomes part of the variable's name.
struct NameCase {
    const char* name;
    // The command line up to the tail; {} stands for the wedge's path.
    std::wstring head;
    std::wstring variableWhenMarksGo, variableWhenMarksStay;
};

bool SystemTakesMarksAlong() {
    return SystemStep(u" \u0301", 0) == 2;
}

class NonAsciiNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NonAsciiNameTest, SkipsTheNameAsTheSystemSteps) {
    const NameCase& c = GetParam();
    const e2e::SpyFolder wedge(L"wedge-\u4e2d\u0301", L"w\u00e9\u0301dge2.exe", L"w\u00e9\u0301dge.exe");
    std::wstring head = c.head;
    const size_t slot = head.find(L"{}");
    if (slot != std::wstring::npos) head.replace(slot, 2, wedge.wedge());
    if (head.front() != L'"' && wedge.wedge().find(L' ') != std::wstring::npos)
        GTEST_SKIP() << "the temporary folder's path holds a space";
    const std::wstring variable = SystemTakesMarksAlong() ? c.variableWhenMarksGo : c.variableWhenMarksStay;
    const std::wstring other = SystemTakesMarksAlong() ? c.variableWhenMarksStay : c.variableWhenMarksGo;
    e2e::RunOptions options;
    options.commandLine = head + L"WEDGE_T_MARK\\rseen\\n\\e4 C:\\work x.exe";
    const e2e::RunResult result = wedge.Run(L"", L"", variable + L";" + other, options);
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_EQ(result.bytes, "  \r\n");
    e2e::SpyReport report;
    ASSERT_TRUE(wedge.ReadReport(&report)) << "wedge2 did not start";
    EXPECT_EQ(Narrow(report.environment[variable].value_or(L"(absent)")), "seen");
    if (other != variable) {
        EXPECT_FALSE(report.environment[other].has_value());
    }
    EXPECT_NE(report.commandLine.find(L" 4 0 \"\" C:\\work x.exe \""), std::wstring::npos)
        << Narrow(report.commandLine);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, NonAsciiNameTest,
    ::testing::Values(
        NameCase{"QuotedThenSpaceAndMark", L"\"{}\" \u0301", L"WEDGE_T_MARK", L"\u0301WEDGE_T_MARK"},
        NameCase{"QuoteAndMarkThenTail", L"\"{}\"\u0301", L"WEDGE_T_MARK", L"\u0301WEDGE_T_MARK"},
        NameCase{"UnquotedThenSpaceAndMark", L"{} \u0301", L"WEDGE_T_MARK", L"\u0301WEDGE_T_MARK"},
        NameCase{"MarksInsideTheName", L"\"\u0301w\u0301\u00e9\u0301.exe\u0301\"\t\u0301", L"WEDGE_T_MARK",
                 L"\u0301WEDGE_T_MARK"},
        NameCase{"LetterStartsTheTail", L"\"{}\" \u00e9", L"\u00e9WEDGE_T_MARK", L"\u00e9WEDGE_T_MARK"}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

}  // namespace
