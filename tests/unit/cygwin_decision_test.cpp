// Token splitting, extension defaulting, target resolution and the cygwin
// decision, over the simulated platform and its disk.
#include "wedge/cygwin/cygwin_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "fixtures/pe_image.h"
#include "fixtures/sim_fixture.h"
#include "wedge/driver/diagnostics.h"

namespace wedge {
namespace {

using testing::Latin1;

// Compared byte for byte, CR LF included, with the whole of standard error in
// DecideCygwinModeTest, and between the first line and the pid line in a whole run.
constexpr char kWarning[] =
    " ----Tolvek wedge warning: could not find cygwin1.dll.\r\n"
    " ----   If you are using Cygwin, you may need to add the\r\n"
    " ----   directory containing cygwin1.dll to your path.\r\n"
    " ----   DOS shell will be used instead of cygwin wedge.\r\n";

// The searches in the order they were made, taken from the world's log of calls. The prefix is 12
// units long, so what stays is the search path, or "(default)" when none was given, a space and
// the file name.
std::vector<std::string> Searches() {
    std::vector<std::string> searches;
    for (const std::string& entry : sim::TheWorld().log)
        if (entry.rfind("SearchPathW ", 0) == 0) searches.push_back(entry.substr(12));
    return searches;
}

std::string Narrow(const std::u16string& text) {
    return ToUtf8(text);
}

// --- Token splitting ------------------------------------------------------------

struct SplitCase {
    std::u16string command;
    // False when either token is missing or too long for its buffer.
    bool ok;
    // Checked on failure too: "single" fails for want of a second token but still gives its first.
    std::u16string directory;
    std::u16string executable;
};

class SplitTargetTokensTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTargetTokensTest, Splits) {
    const SplitCase& c = GetParam();
    // Start values that no case expects, so a directory that the split forgot to write shows up,
    // even for an empty command, which must give an empty one.
    std::u16string directory = u"untouched";
    std::u16string executable = u"untouched";
    EXPECT_EQ(SplitTargetTokens(c.command.c_str(), &directory, &executable), c.ok);
    EXPECT_EQ(Narrow(directory), Narrow(c.directory));
    // After a failure the executable is left unchecked, so the cases promise nothing about it.
    if (c.ok) {
        EXPECT_EQ(Narrow(executable), Narrow(c.executable));
    }
}

const std::u16string kLong759(759, u'd');
const std::u16string kLong760(760, u'd');

// Only space and tab separate tokens; CR, LF, U+00A0 and U+3000 stay inside them. A quote opens
// quoting only at the start of a token, so a"b is plain text, and a closing quote ends the token
// even with no space behind it: "dir"prog gives dir and prog. Backslashes escape nothing. The
// length limit applies to the units after unquoting: 1,518 quotes inside a quoted token are 759
// units and fit.
INSTANTIATE_TEST_SUITE_P(
    Commands, SplitTargetTokensTest,
    ::testing::Values(
        SplitCase{u"C:\\work hello.exe", true, u"C:\\work", u"hello.exe"},
        SplitCase{u"  C:\\work   hello.exe  arg1 \"arg 2\"", true, u"C:\\work", u"hello.exe"},
        SplitCase{u"\"C:\\my dir\" \"my prog\"", true, u"C:\\my dir", u"my prog"},
        SplitCase{u"\"a\"\"b\" x", true, u"a\"b", u"x"}, SplitCase{u"\"\"\"a\" x", true, u"\"a", u"x"},
        SplitCase{u"a\"b c", true, u"a\"b", u"c"}, SplitCase{u"\"dir\"prog rest", true, u"dir", u"prog"},
        SplitCase{u"\"\" x", true, u"", u"x"}, SplitCase{u"a \"\"", true, u"a", u""},
        SplitCase{u"a\tb", true, u"a", u"b"}, SplitCase{u"\ta\t\t\"b c\"\td", true, u"a", u"b c"},
        SplitCase{u"a\rb\nc d", true, u"a\rb\nc", u"d"},
        SplitCase{u"a\u00a0b\u3000c d", true, u"a\u00a0b\u3000c", u"d"},
        SplitCase{u"\"C:\\dir\\\\\" x\\", true, u"C:\\dir\\\\", u"x\\"},
        SplitCase{u"a \"b c", true, u"a", u"b c"}, SplitCase{u"a \"b\"\"", true, u"a", u"b\""},
        // An unclosed quote swallows the rest of the command.
        SplitCase{u"\"unclosed x y", false, u"unclosed x y", u""},
        SplitCase{u"single", false, u"single", u""}, SplitCase{u"single  \t ", false, u"single", u""},
        SplitCase{u" \t  ", false, u"", u""}, SplitCase{u"", false, u"", u""},
        // 760-unit buffers: 759 units fit, a longer token counts as missing.
        SplitCase{kLong759 + u" x", true, kLong759, u"x"}, SplitCase{u"x " + kLong759, true, u"x", kLong759},
        SplitCase{kLong760 + u" x", false, u"", u""}, SplitCase{u"x " + kLong760, false, u"x", u""},
        SplitCase{u"\"" + std::u16string(2 * 759, u'"') + u"\" x", true, std::u16string(759, u'"'), u"x"},
        SplitCase{u"\"" + std::u16string(2 * 760, u'"') + u"\" x", false, u"", u""}));

// --- Extension defaulting ------------------------------------------------------

struct NameCase {
    std::u16string executable;
    std::u16string candidate;
};

class CandidateNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CandidateNameTest, AddsExeWhenTheFileNameHasNoDot) {
    EXPECT_EQ(Narrow(CandidateName(GetParam().executable)), Narrow(GetParam().candidate));
}

// Only a backslash ends the folder part. In tools.d\prog the file name is prog, which has no dot
// and gets .exe; in tools.d/prog the slash belongs to the name, so the dot of tools.d counts and
// nothing is added. A dot at either end of the name is enough as well.
INSTANTIATE_TEST_SUITE_P(
    Names, CandidateNameTest,
    ::testing::Values(NameCase{u"prog", u"prog.exe"}, NameCase{u"prog.bat", u"prog.bat"},
                      NameCase{u"prog.", u"prog."}, NameCase{u"tools.d\\prog", u"tools.d\\prog.exe"},
                      NameCase{u"tools.d/prog", u"tools.d/prog"},
                      NameCase{u"C:\\tools\\run", u"C:\\tools\\run.exe"}, NameCase{u"a.b\\c.d", u"a.b\\c.d"},
                      NameCase{u"dir\\", u"dir\\.exe"}, NameCase{u"", u".exe"},
                      NameCase{u".profile", u".profile"}, NameCase{u"my prog", u"my prog.exe"},
                      NameCase{u"\\\\server\\share\\x", u"\\\\server\\share\\x.exe"}));

// --- Target resolution --------------------------------------------------------

class FindTargetTest : public ::testing::Test {
protected:
    // Empties the call log and the environment, so that Searches() shows only the test's own calls
    // and PATH is unset unless the test sets it.
    void SetUp() override {
        sim::ResetWorld();
    }
    // A folder below the temporary one holding prog.exe.
    std::u16string FolderWithProgram(const std::string& name) {
        // Two bytes are enough, because resolving a target only asks whether the file is there;
        // its imports are read later, by the decision.
        dir_.Write(name + "/prog.exe", "MZ");
        return dir_.Wide(name);
    }
    testing::TempDir dir_;
};

struct DriveCase {
    std::u16string name;
    bool driveAbsolute;
};

// Takes the folders and the reset from FindTargetTest and adds the parameter through the
// interface, since that fixture has none of its own.
class DriveAbsoluteTest : public FindTargetTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveAbsoluteTest, TakesDriveAbsoluteNamesWithoutASearch) {
    // An empty folder serves as both the directory token and the startup path, so no search can
    // succeed and a name that is searched for leaves exactly two entries in the log.
    const std::u16string folder = dir_.Wide("empty");
    dir_.MakeFolder("empty");
    std::u16string resolved;
    const bool found = FindTargetExecutable(GetParam().name, folder, folder, &resolved);
    if (GetParam().driveAbsolute) {
        // None of these files exists: a drive-absolute name is taken as it stands, without asking
        // the disk.
        EXPECT_TRUE(found);
        EXPECT_EQ(Narrow(resolved), Narrow(GetParam().name));
        EXPECT_TRUE(Searches().empty());
    } else {
        EXPECT_FALSE(found);
        EXPECT_EQ(Searches().size(), 2u);
    }
}

// The form is one letter, a colon and a backslash, in that order. C:/tools/run.exe and
// C:tools\run.exe miss the backslash and are searched for like any other name.
INSTANTIATE_TEST_SUITE_P(
    Names, DriveAbsoluteTest,
    ::testing::Values(DriveCase{u"C:\\tools\\run.exe", true}, DriveCase{u"z:\\run.exe", true},
                      DriveCase{u"C:\\", true},
                      // The platform's letters, not only A to Z.
                      DriveCase{u"\u00c9:\\run.exe", true}, DriveCase{u"\u0416:\\run.exe", true},
                      DriveCase{u"1:\\run.exe", false}, DriveCase{u"_:\\run.exe", false},
                      DriveCase{u"C:tools\\run.exe", false}, DriveCase{u"C:/tools/run.exe", false},
                      DriveCase{u"\\\\server\\share\\run.exe", false}, DriveCase{u"CC:\\run.exe", false},
                      DriveCase{u"C;\\run.exe", false}, DriveCase{u"C:", false}));

TEST_F(FindTargetTest, SearchesTheDirectoryTokenFirst) {
    const std::u16string first = FolderWithProgram("first");
    const std::u16string second = FolderWithProgram("second");
    std::u16string resolved;
    ASSERT_TRUE(FindTargetExecutable(u"prog.exe", first, second, &resolved));
    // The simulated search joins folder and file with a slash, hence the slash in the expected
    // path.
    EXPECT_EQ(Narrow(resolved), Narrow(first + u"/prog.exe"));
    // A single entry: after a hit in the directory token the startup path is not searched,
    // although it holds the program too.
    EXPECT_EQ(Searches(), std::vector<std::string>{Narrow(first) + " prog.exe"});
}

TEST_F(FindTargetTest, DirectoryTokenIsASearchList) {
    const std::u16string folder = FolderWithProgram("folder");
    std::u16string resolved;
    // The token goes to the search whole, as its path argument, so a semicolon in it separates
    // folders and the missing first one is passed over.
    ASSERT_TRUE(
        FindTargetExecutable(u"prog.exe", dir_.Wide("missing") + u";" + folder, std::nullopt, &resolved));
    EXPECT_EQ(Narrow(resolved), Narrow(folder + u"/prog.exe"));
}

TEST_F(FindTargetTest, ThenTheStartupPathNotThePathAsItIsNow) {
    const std::u16string startup = FolderWithProgram("startup");
    const std::u16string changed = FolderWithProgram("changed");
    // PATH now names a folder that has the program as well. The hit must still come from the
    // startup value handed in, not from the variable.
    sim::TheWorld().environment[u"PATH"] = changed;
    std::u16string resolved;
    ASSERT_TRUE(FindTargetExecutable(u"prog.exe", dir_.Wide("nothing"), startup, &resolved));
    EXPECT_EQ(Narrow(resolved), Narrow(startup + u"/prog.exe"));
    EXPECT_EQ(Searches(), (std::vector<std::string>{Narrow(dir_.Wide("nothing")) + " prog.exe",
                                                    Narrow(startup) + " prog.exe"}));
}

TEST_F(FindTargetTest, StartupPathWithoutTheProgramIsAMissEvenWhenPathHasItNow) {
    sim::TheWorld().environment[u"PATH"] = FolderWithProgram("changed");
    std::u16string resolved;
    // Once a startup path is given, a miss in it is final: there is no third search in the default
    // order, which would find the program through the current PATH.
    EXPECT_FALSE(FindTargetExecutable(u"prog.exe", dir_.Wide("nothing"), dir_.Wide("startup"), &resolved));
}

TEST_F(FindTargetTest, NoStartupPathMeansTheDefaultOrder) {
    const std::u16string folder = FolderWithProgram("folder");
    sim::TheWorld().environment[u"PATH"] = folder;
    std::u16string resolved;
    ASSERT_TRUE(FindTargetExecutable(u"prog.exe", dir_.Wide("nothing"), std::nullopt, &resolved));
    EXPECT_EQ(Narrow(resolved), Narrow(folder + u"/prog.exe"));
    // Without a startup path the second search passes none, and the default order takes in PATH as
    // it is at that moment.
    EXPECT_EQ(Searches().back(), "(default) prog.exe");
}

// A folder below the temporary one whose prog.exe has a path of exactly
// `length` units.
std::u16string FolderForPathLength(const testing::TempDir& dir, size_t length) {
    const std::string file = "prog.exe";
    // What is left for the folder and the separator behind it. With a temporary path of 20 units
    // and a length of 259 that is 259 - 20 - 1 - 8 = 230. The length must be well above the
    // temporary path's own, or the unsigned subtraction wraps.
    size_t missing = length - dir.path().string().size() - 1 - file.size();
    std::string folder;
    // Splits the length over several folders, since one name may not exceed 255 units on common
    // file systems. The 230 become 100 p's with a slash and 129 left, and the last name is never
    // longer than 200.
    while (missing > 201) {
        folder += std::string(100, 'p') + "/";
        missing -= 101;
    }
    // One less, for the separator in front of prog.exe: 128 q's in the example, and 20 + 1 + 101 +
    // 128 + 1 + 8 = 259.
    folder += std::string(missing - 1, 'q');
    dir.Write(folder + "/" + file, "MZ");
    return dir.Wide(folder);
}

TEST_F(FindTargetTest, SearchResultMustFitTheBuffer) {
    // 259 units and the terminator fit the 260-unit buffer.
    const std::u16string fits = FolderForPathLength(dir_, 259);
    std::u16string resolved;
    ASSERT_TRUE(FindTargetExecutable(u"prog.exe", fits, std::nullopt, &resolved));
    EXPECT_EQ(resolved.size(), 259u);
}

TEST_F(FindTargetTest, OverlongSearchResultIsAMissAndTheNextStepRuns) {
    const std::u16string tooLong = FolderForPathLength(dir_, 260);
    const std::u16string startup = FolderWithProgram("startup");
    std::u16string resolved;
    // 260 units need 261 with the terminator. The first search finds the file but cannot return
    // it, which counts as a miss and not as an error, so the startup path gets its turn.
    ASSERT_TRUE(FindTargetExecutable(u"prog.exe", tooLong, startup, &resolved));
    EXPECT_EQ(Narrow(resolved), Narrow(startup + u"/prog.exe"));

    // Clears the path of the first call, so that the check below proves that a failed call writes
    // nothing.
    resolved.clear();
    EXPECT_FALSE(FindTargetExecutable(u"prog.exe", tooLong, tooLong, &resolved));
    EXPECT_TRUE(resolved.empty());
}

TEST_F(FindTargetTest, OverlongDriveAbsoluteNameIsNotResolved) {
    std::u16string resolved;
    const std::u16string fits = u"C:\\" + std::u16string(756, u'a');
    ASSERT_EQ(fits.size(), 759u);
    EXPECT_TRUE(FindTargetExecutable(fits, u"", std::nullopt, &resolved));
    EXPECT_EQ(resolved.size(), 759u);
    EXPECT_FALSE(FindTargetExecutable(fits + u"b", u"", std::nullopt, &resolved));
    // Covers both calls: the name that is one unit too long is refused outright and not searched
    // for instead.
    EXPECT_TRUE(Searches().empty());
}

// --- The decision --------------------------------------------------------------

// Folders of one run: cyg/ and plain/ hold prog.exe, a Cygwin program and a
// plain one; rt/ holds cygwin1.dll; empty/ holds nothing.
class DecisionWorld {
public:
    DecisionWorld() {
        // A real image with an import table, because the decision reads the imports of the target.
        // The runtime stands second in the list, so looking at the first import alone would not
        // find it.
        dir_.Write("cyg/prog.exe",
                   testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll", "cygwin1.dll"})).bytes);
        dir_.Write("plain/prog.exe", testing::BuildPeImage(testing::ImageImporting({"KERNEL32.dll"})).bytes);
        // The presence check needs only the name. The same file serves as a target that is no
        // image in TargetNotAnImage.
        dir_.Write("rt/cygwin1.dll", "MZ");
        dir_.MakeFolder("empty");
    }
    // `text` with {cyg}, {plain}, {rt} and {empty} replaced by host folders.
    std::u16string Expand(std::u16string text) const {
        for (const char* folder : {"cyg", "plain", "rt", "empty"}) {
            const std::u16string key = u"{" + FromUtf8(folder) + u"}";
            // Searches from the start after each replacement until the key is gone, so a folder
            // whose own path held the key would keep this loop going for ever.
            for (size_t at; (at = text.find(key)) != std::u16string::npos;)
                text.replace(at, key.size(), dir_.Wide(folder));
        }
        return text;
    }

private:
    testing::TempDir dir_;
};

struct DecisionCase {
    // Becomes the name of the test case, so it must be unique and hold only letters and digits.
    const char* name;
    int32_t flags;
    std::u16string command;
    // When false, PATH stays unset after the reset, so the default search cannot find the runtime.
    bool runtimeOnPath;
    // A fallback clears the mode field 0x1C, sets 0x04 and drops the bits from 16 up: 0xD0 gives
    // 0xC4, 0x10010 gives 0x04 and 0xFFFF00F3 gives 0xE7. When cygwin mode stands, the flags stay
    // whole, bit 16 included.
    int32_t expected;
    bool warning;
};

class DecideCygwinModeTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecideCygwinModeTest, Decides) {
    const DecisionCase& c = GetParam();
    // The reset comes first, as the streams and the folders made below belong to the new world.
    sim::ResetWorld();
    BindStandardStreams();
    DecisionWorld world;
    if (c.runtimeOnPath) sim::TheWorld().environment[u"PATH"] = world.Expand(u"{empty};{rt}");
    int32_t flags = c.flags;
    const std::u16string command = world.Expand(c.command);
    DecideCygwinMode(command.c_str(), &flags, std::nullopt);
    // The warning must be pushed out before ErrorBytes() is read, or a buffered one would look
    // like silence.
    FlushStandardError();
    EXPECT_EQ(flags, c.expected);
    EXPECT_EQ(sim::ErrorBytes(), c.warning ? kWarning : "");
    // The target's image is opened to read its imports, and it must be closed again whichever way
    // the decision goes.
    EXPECT_EQ(sim::TheWorld().openFiles, 0);
    // Cygwin mode is the field 0x1C holding exactly 0x10. The values 0x14 and 0x1C also have that
    // bit set but are other modes, and for them no call at all may reach the platform.
    if ((c.flags & 0x1C) != 0x10) {
        EXPECT_TRUE(sim::TheWorld().log.empty());
    }
}

// The warning belongs to the presence check only. DriveAbsoluteMissing resolves without a look at
// the disk, then fails as an image and falls back silently, while an unresolved name leaves the
// choice to the runtime. So UnclosedQuote keeps cygwin mode although it names the plain folder: it
// is one token, with no target. In OverlongDriveAbsoluteName the 757 units grow to 761 with .exe,
// which is over the 759 that fit.
const DecisionCase kDecisionCases[] = {
    // Not cygwin mode: nothing is split, searched or written.
    {"DosShell", 0x04, u"{cyg} prog", false, 0x04, false},
    {"ModeField1C", 0x1C, u"{cyg} prog", false, 0x1C, false},
    {"ModeField14", 0x14, u"{plain} prog", true, 0x14, false},
    {"AllBits", -1, u"{cyg} prog", false, -1, false},
    // A Cygwin target: the runtime decides.
    {"CygwinTargetWithRuntime", 0x10, u"{cyg} prog", true, 0x10, false},
    {"CygwinTargetWithoutRuntime", 0x10, u"{cyg} prog", false, 0x04, true},
    {"CygwinTargetBitsWithRuntime", 0xD0, u"{cyg} prog.exe", true, 0xD0, false},
    {"CygwinTargetBitsWithoutRuntime", 0xD0, u"{cyg} prog", false, 0xC4, true},
    {"CygwinTargetBit16WithRuntime", 0x10010, u"{cyg} prog", true, 0x10010, false},
    {"CygwinTargetBit16WithoutRuntime", 0x10010, u"{cyg} prog", false, 0x04, true},
    {"QuotedTokens", 0x10, u"\"{cyg}\" \"prog\" args", true, 0x10, false},
    // A resolved target that does not import the runtime: no presence check.
    {"PlainTarget", 0x10, u"{plain} prog", true, 0x04, false},
    {"PlainTargetWithoutRuntime", 0x10, u"{plain} prog", false, 0x04, false},
    {"PlainTargetBits", 0xD0, u"{plain} prog", true, 0xC4, false},
    {"PlainTargetBit16", 0x10010, u"{plain} prog", true, 0x04, false},
    {"PlainTargetHighBits", static_cast<int32_t>(0xFFFF00F3u), u"{plain} prog", true, 0xE7, false},
    {"TargetNotAnImage", 0x10, u"{rt} cygwin1.dll", false, 0x04, false},
    {"DriveAbsoluteMissing", 0x10, u"{empty} C:\\nowhere\\prog", false, 0x04, false},
    // No target to probe: the presence check alone decides.
    {"UnresolvedWithRuntime", 0x10, u"{empty} prog", true, 0x10, false},
    {"UnresolvedWithoutRuntime", 0x10, u"{empty} prog", false, 0x04, true},
    {"OneTokenWithRuntime", 0x10, u"{cyg}", true, 0x10, false},
    {"OneTokenWithoutRuntime", 0x10, u"{cyg}", false, 0x04, true},
    {"WhiteSpaceOnly", 0x10, u" \t ", false, 0x04, true},
    {"EmptyCommand", 0x10010, u"", true, 0x10010, false},
    {"UnclosedQuote", 0x10, u"\"{plain} prog", true, 0x10, false},
    {"OverlongDirectoryToken", 0x10, std::u16string(760, u'x') + u" prog", true, 0x10, false},
    {"OverlongExecutableToken", 0xD0, u"{plain} " + std::u16string(760, u'x'), false, 0xC4, true},
    {"OverlongDriveAbsoluteName", 0x10, u"{plain} C:\\" + std::u16string(754, u'x'), true, 0x10, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecideCygwinModeTest, ::testing::ValuesIn(kDecisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& param) {
                             return param.param.name;
                         });

TEST(DecideCygwinModeSearches, PresenceCheckUsesTheDefaultOrderForCygwin1Dll) {
    sim::ResetWorld();
    BindStandardStreams();
    DecisionWorld world;
    sim::TheWorld().environment[u"PATH"] = world.Expand(u"{rt}");
    int32_t flags = 0x10;
    const std::u16string command = world.Expand(u"{cyg} prog");
    // The startup path given here lacks the runtime. The mode stands all the same, because that
    // path serves the search for the target and not the one for cygwin1.dll.
    DecideCygwinMode(command.c_str(), &flags, world.Expand(u"{empty}"));
    EXPECT_EQ(flags, 0x10);
    EXPECT_EQ(Searches(),
              (std::vector<std::string>{Narrow(world.Expand(u"{cyg} prog.exe")), "(default) cygwin1.dll"}));
}

TEST(ReadPathVariableTest, ReadsPathWhole) {
    sim::ResetWorld();
    EXPECT_FALSE(ReadPathVariable().has_value());
    sim::TheWorld().environment[u"PATH"] = u"";
    // An empty PATH reads like a missing one, so FindTargetExecutable then uses the default order
    // and not an empty search path.
    EXPECT_FALSE(ReadPathVariable().has_value());
    // 5,005 units, far beyond the 260 and 760 unit buffers used elsewhere, to show that the value
    // is not cut. It is set as Path, since the name matches in any case.
    const std::u16string longPath = std::u16string(5000, u'p') + u";C:\\x";
    sim::TheWorld().environment[u"Path"] = longPath;
    EXPECT_EQ(ReadPathVariable(), longPath);
}

// --- Whole runs -----------------------------------------------------------------

// The world is made before the folders, whose files live in it.
struct FreshWorld {
    FreshWorld() {
        sim::ResetWorld();
    }
};

class DecisionProgramTest : public ::testing::Test {
protected:
    // Must stay declared before world_: members are built in the order of declaration, and a reset
    // after the folders were made would come too late.
    FreshWorld fresh_;
    std::string Run(const std::u16string& tail) {
        return testing::RunWedgeProgram(u"wedge.exe " + world_.Expand(tail));
    }
    // wedge2's command line, when the launch step ran.
    std::string Wedge2Start() {
        const auto& created = sim::TheWorld().created;
        // Empty when no process was created; the tests look at that list first and skip their
        // check of the command line.
        return created.empty() ? std::string() : Narrow(created[0].commandLine);
    }
    DecisionWorld world_;
};

TEST_F(DecisionProgramTest, CygwinModeStandsAndNamesTheCygwinWedge2) {
    sim::TheWorld().environment[u"PATH"] = world_.Expand(u"{rt}");
    // \e16 sets the flags to 16, which is 0x10, cygwin mode. The target imports the runtime and
    // PATH has it, so only the plain first line is written.
    EXPECT_EQ(Run(u"\\e16 {cyg} prog"), "  \r\n");
    if (sim::TheWorld().created.empty()) GTEST_SKIP() << "launch step not in this build";
    // The 31 units end with the space behind the flags, so 16 cannot be the start of a longer
    // number.
    EXPECT_EQ(Wedge2Start().substr(0, 31), "\"C:\\app\\bin\\wedgec.exe\" 812 16 ");
}

TEST_F(DecisionProgramTest, PlomtarixStartsGrevodak) {
    // The wedge's own file name picks the program it starts from the same folder. The mixed case
    // shows that the name is compared without regard to case.
    sim::TheWorld().modulePath = u"C:\\app\\bin\\PlomTarix.exe";
    sim::TheWorld().environment[u"PATH"] = world_.Expand(u"{rt}");
    EXPECT_EQ(Run(u"\\e16 {cyg} prog"), "  \r\n");
    if (sim::TheWorld().created.empty()) GTEST_SKIP() << "launch step not in this build";
    EXPECT_EQ(Wedge2Start().substr(0, 33), "\"C:\\app\\bin\\grevodak.exe\" 812 16 ");
}

TEST_F(DecisionProgramTest, MissingRuntimeWarnsThenUsesTheDosShell) {
    // 208 is 0xD0: cygwin mode with two higher bits. PATH is unset, so the mode falls back to
    // 0xC4, the 196 in the command line below. The warning comes before the pid line, which a run
    // with 16 alone does not write.
    EXPECT_EQ(Run(u"\\e208 {cyg} prog"),
              std::string("  \r\n") + kWarning + Latin1(u" ----Tolvek wedge: pid for wedge is 812.\r\n"));
    if (sim::TheWorld().created.empty()) GTEST_SKIP() << "launch step not in this build";
    EXPECT_EQ(Wedge2Start().substr(0, 32), "\"C:\\app\\bin\\wedge2.exe\" 812 196 ");
}

TEST_F(DecisionProgramTest, PlainTargetUsesTheDosShellSilently) {
    // The runtime is not on PATH here either, but the target does not import it, so the presence
    // check and its warning are never reached.
    EXPECT_EQ(Run(u"\\e16 {plain} prog"), "  \r\n");
    if (sim::TheWorld().created.empty()) GTEST_SKIP() << "launch step not in this build";
    EXPECT_EQ(Wedge2Start().substr(0, 30), "\"C:\\app\\bin\\wedge2.exe\" 812 4 ");
}

TEST_F(DecisionProgramTest, DirectiveChangesPathForThePresenceCheckOnly) {
    // The plain target lies only on the PATH the directive makes: it is not
    // found, so nothing speaks against cygwin, and the runtime is found there.
    sim::TheWorld().environment[u"PATH"] = world_.Expand(u"{empty}");
    // \p prepends, so PATH becomes {plain};{rt};{empty} before the decision is made.
    const std::string bytes = Run(u"PATH\\p{plain};{rt};\\n\\e16 {empty} prog");
    // An unchanged PATH means that the directive was not carried out, and then the rest of the
    // test would prove nothing.
    if (sim::TheWorld().environment[u"PATH"] == world_.Expand(u"{empty}"))
        GTEST_SKIP() << "environment directives not in this build";
    EXPECT_EQ(bytes, "  \r\n");
    // The first two entries look alike but are two steps: {empty} as the directory token, then
    // {empty} as the PATH kept from the start. Only the third search, for the runtime, sees the
    // changed PATH.
    EXPECT_EQ(Searches(), (std::vector<std::string>{Narrow(world_.Expand(u"{empty} prog.exe")),
                                                    Narrow(world_.Expand(u"{empty} prog.exe")),
                                                    "(default) cygwin1.dll"}));
    if (sim::TheWorld().created.empty()) GTEST_SKIP() << "launch step not in this build";
    EXPECT_EQ(Wedge2Start().substr(0, 31), "\"C:\\app\\bin\\wedgec.exe\" 812 16 ");
}

}  // namespace
}  // namespace wedge
