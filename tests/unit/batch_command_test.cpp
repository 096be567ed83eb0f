// The batch-file rule over hostile arguments: what cmd.exe gets, checked
// against a model of how cmd.exe reads it and against the three readings of
// a command line that the program behind a batch file's %* may use.
#include "wedge2/batch_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/batch_arguments.h"
#include "fixtures/cmd_model.h"
#include "fixtures/windows_arguments.h"

namespace wedge::wedge2 {
namespace {

using wedge::testing::ArgumentRule;
using wedge::testing::BatchParameters;
using wedge::testing::ExpandAsCmdLine;
using wedge::testing::kArgumentRules;
using wedge::testing::kExpandedVariable;
using wedge::testing::kHostileBatchArguments;
using wedge::testing::RuleName;
using wedge::testing::SplitArgumentsBy;

// What cmd.exe and a program make of the quoted arguments: every variable
// and every unit of syntax stays inert, each reader of a command line that a
// batch file's %* reaches gets the arguments back, and the arguments before
// the first one that holds " are one parameter each, as the rule says.
void ExpectSafeAndExact(const std::vector<std::u16string>& arguments) {
    std::string shown;
    for (const std::u16string& argument : arguments) shown += "[" + ToUtf8(argument) + "]";
    // Both checks below work on the text after percent expansion, since cmd.exe expands variables
    // before it looks at quotes and operators.
    const std::u16string quoted = QuoteBatchArguments(arguments);
    const std::u16string expanded = ExpandAsCmdLine(quoted);
    SCOPED_TRACE(shown + " as" + ToUtf8(quoted));
    EXPECT_EQ(expanded.find(kExpandedVariable), std::u16string::npos);
    std::u16string syntax;
    const std::vector<std::u16string> parameters = BatchParameters(expanded, &syntax);
    EXPECT_EQ(ToUtf8(syntax), "");
    // The whole expanded text is split, not the single parameters, because %* hands a program the
    // tail as one piece.
    for (ArgumentRule rule : kArgumentRules)
        EXPECT_EQ(SplitArgumentsBy(rule, expanded), arguments) << RuleName(rule);
    // Counts the arguments in front of the first one with a quote. For {a, b"c, d} it stops at 1:
    // the quote in the second may leave cmd.exe's quoting open, so nothing is claimed about how d
    // is cut.
    size_t plain = 0;
    while (plain < arguments.size() && arguments[plain].find(u'"') == std::u16string::npos) ++plain;
    if (plain == arguments.size()) {
        EXPECT_EQ(parameters.size(), arguments.size());
    }
    for (size_t i = 0; i < plain; ++i) {
        // Stops before parameters[i] would read past the end when cmd.exe's cut gave too few. It
        // leaves only this function, and the caller goes on with its next arguments.
        ASSERT_LT(i, parameters.size());
        // A parameter still carries its quotes, as %1 does, so it is read by the runtime's rule
        // and must give exactly one argument.
        EXPECT_EQ(SplitArgumentsBy(ArgumentRule::Ucrt, parameters[i]),
                  std::vector<std::u16string>{arguments[i]});
    }
}

TEST(BatchQuotingTest, HostileArgumentsReachPercentOneAsDocumented) {
    std::vector<std::u16string> all;
    for (const auto& entry : kHostileBatchArguments) {
        ExpectSafeAndExact({entry.argument});
        std::u16string syntax;
        const std::vector<std::u16string> parameters =
            BatchParameters(ExpandAsCmdLine(QuoteBatchArguments({entry.argument})), &syntax);
        ASSERT_FALSE(parameters.empty()) << ToUtf8(entry.argument);
        // Here the parameter is compared raw, quotes included, while ExpectSafeAndExact compares
        // it only after unquoting.
        EXPECT_EQ(ToUtf8(parameters[0]), ToUtf8(entry.atPercentOne)) << ToUtf8(entry.argument);
        if (std::u16string_view(entry.argument).find(u'"') == std::u16string_view::npos) {
            EXPECT_EQ(parameters.size(), 1u) << ToUtf8(entry.argument);
        }
        all.push_back(entry.argument);
    }
    // Together, in both orders: what one leaves of cmd.exe's quoting the next meets.
    ExpectSafeAndExact(all);
    ExpectSafeAndExact(std::vector<std::u16string>(all.rbegin(), all.rend()));
}

// Every text of up to four units over cmd.exe's dangerous characters, alone,
// and every pair of texts of up to two.
TEST(BatchQuotingTest, EveryShortDangerousTextStaysInertAndExact) {
    // Twelve units, so the loop below makes 1 + 12 + 144 + 1,728 + 20,736 = 22,621 texts.
    const std::u16string alphabet = u"\"\\%&^ !<|(,a";
    std::vector<std::u16string> texts = {u""};
    size_t upToTwo = 0;
    for (size_t begin = 0, length = 0; length < 4; ++length) {
        // Fixed before the inner loop appends, so each round extends only the texts of the round
        // before it and not its own.
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i)
            for (char16_t unit : alphabet) texts.push_back(texts[i] + unit);
        begin = end;
        // After the second round the list holds the 157 texts of up to two units, which makes
        // 24,649 pairs below. Pairs of longer texts would grow far beyond that.
        if (length == 1) upToTwo = texts.size();
    }
    for (const std::u16string& text : texts) ExpectSafeAndExact({text});
    for (size_t i = 0; i < upToTwo; ++i)
        for (size_t j = 0; j < upToTwo; ++j) ExpectSafeAndExact({texts[i], texts[j]});
}

TEST(BatchCommandTest, LineStartsTheScriptThroughCmdWithEachArgumentRequoted) {
    // Each % becomes %%cd:~,%, where %cd:~,% expands to nothing and leaves a lone %; that
    // substring form needs /e:ON. The last argument reads as \"&x, and the quote added after its
    // escaped one keeps & inside quotes for cmd.exe. The outer pair of quotes is what cmd.exe
    // strips after /c.
    const BatchCommand command =
        BuildBatchCommandLine(u"C:\\work dir\\t.bat", u" a  \"b c\" \"%X%\" \\\\\\\"&x");
    EXPECT_EQ(command.problem, u"");
    EXPECT_EQ(ToUtf8(command.commandLine),
              "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\work dir\\t.bat\" a \"b c\" \"%%cd:~,%X%%cd:~,%\" "
              "\"\\\\\\\"\"&x\"");
    EXPECT_EQ(ToUtf8(BuildBatchCommandLine(u"C:\\t.cmd", u"").commandLine),
              "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\t.cmd\"\"");
}

TEST(BatchCommandTest, UnsafeScriptPathsAndArgumentsAreRefused) {
    struct Case {
        std::u16string path;
        std::u16string arguments;
        std::string problem;
    };
    // Arguments are numbered from 1 after the split, so the line feed in the quoted second one is
    // reported as 2. The NUL case gives its length, 5, because a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {u"C:\\100%\\t.bat", u"", "its path holds '%', which cmd.exe would read as syntax"},
        {u"C:\\a^b.bat", u"", "its path holds '^', which cmd.exe would read as syntax"},
        {u"C:\\a\"b.bat", u"", "its path holds '\"', which cmd.exe would read as syntax"},
        {u"C:\\t.bat\\", u"", "its path ends in '\\', which would escape the quote after it"},
        {u"C:\\t.bat", u"ok \"a\nb\"", "its argument 2 holds a line feed, which cmd.exe cannot pass on"},
        {u"C:\\t.bat", u"a\rb", "its argument 1 holds a carriage return, which cmd.exe cannot pass on"},
        {u"C:\\t.bat", std::u16string(u"x y\0z", 5),
         "its argument 2 holds a NUL character, which cmd.exe cannot pass on"},
    };
    for (const Case& entry : cases) {
        const BatchCommand command = BuildBatchCommandLine(entry.path, entry.arguments);
        EXPECT_EQ(ToUtf8(command.problem), entry.problem) << ToUtf8(entry.path);
        // A refusal leaves no command line at all, so there is nothing half built to start.
        EXPECT_EQ(command.commandLine, u"") << ToUtf8(entry.path);
    }
}

TEST(BatchCommandTest, ArgumentsAreSplitByTheRuntimesRules) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> arguments;
    };
    // The text holds arguments only, with no program name in front. Backslashes count only before
    // a quote: \\"x y" gives one backslash and opens the quotes, so it reads as \x y, while a\\b
    // keeps both. Inside quotes "" is one quote.
    const Case cases[] = {
        {u"", {}},
        {u"  \t ", {}},
        {u"a b\tc", {u"a", u"b", u"c"}},
        {u"\"a b\" \"\"", {u"a b", u""}},
        {u"a\\\\b \\\\\"x y\"", {u"a\\\\b", u"\\x y"}},
        {u"\\\"a \\\\\\\"b", {u"\"a", u"\\\"b"}},
        {u"\"a\"\"b\" c", {u"a\"b", u"c"}},
        {u"a\"b\"c\"d e\"f", {u"abcd ef"}},
        {u"\"open to the end", {u"open to the end"}},
        {u"tail\\", {u"tail\\"}},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(SplitRuntimeArguments(entry.text), entry.arguments) << ToUtf8(entry.text);
}

TEST(BatchCommandTest, BatchFilesByTheirNormalisedExtension) {
    // Trailing dots and spaces are dropped before the extension is read, as Windows does when it
    // opens a path, so "t.cmd . ." still counts as a batch file.
    for (const char16_t* path :
         {u"C:\\t.bat", u"C:\\T.BAT", u"C:\\t.Cmd", u"C:\\t.bat.", u"C:\\t.bat ", u"C:\\t.cmd . .", u"x.bat"})
        EXPECT_TRUE(IsBatchFile(path)) << ToUtf8(path);
    for (const char16_t* path :
         {u"C:\\t.exe", u"C:\\t.bat.exe", u"C:\\bat", u"C:\\t.ba", u"C:\\tbat", u"C:\\t.com", u""})
        EXPECT_FALSE(IsBatchFile(path)) << ToUtf8(path);
}

}  // namespace
}  // namespace wedge::wedge2
