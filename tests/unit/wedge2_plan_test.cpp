// wedge2's decisions over the simulated platform: each refusal with its
// exact status and text, and where the program is looked for.
#include <gtest/gtest.h>

#include <string>

#include "common/wide_text.h"
#include "fixtures/sim_fixture.h"
#include "platform/sim/sim.h"
#include "wedge2/batch_command.h"
#include "wedge2/plan.h"
#include "wedge2/program.h"
#include "wedge2/run_control.h"

namespace wedge::wedge2 {
namespace {

const std::u16string kTitle = u" \"Tolvek: Console - closing this window will kill your program. (812)\"";

// Builds a line as the wedge would for flags 4, a mode with a title. The message must come with
// its quotes already on: "" and C:\work give the fields 812 4 0 "" C:\work, followed by the title
// with the same 812.
std::u16string Line(std::u16string_view message, std::u16string_view command) {
    return u"\"C:\\app\\wedge2.exe\" 812 4 0 " + std::u16string(message) + u" " + std::u16string(command) +
           kTitle;
}

class Wedge2PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, since a later one would drop the folder that is registered next.
        sim::ResetWorld();
        sim::PutFolder(dir_.Wide());
    }
    // GoogleTest makes a new fixture object for each test, so the tests do not share one folder
    // object.
    testing::TempDir dir_;
};

struct RefusalCase {
    const char* name;
    std::u16string line;
    uint32_t status;
    std::string text;
};

class Wedge2RefusalTest : public Wedge2PlanTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Wedge2RefusalTest, EndsWithItsStatusAndText) {
    // The arguments after the line are the current directory and PATH; std::nullopt means that
    // PATH is not set.
    const Plan plan = PlanRun(GetParam().line, u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, GetParam().status);
    EXPECT_EQ(ToUtf8(plan.refusal->text), GetParam().text);
}

// Starts with a full stop because it completes the sentence that the parser's reason began. It
// follows a bad command line, not the refusals that concern the program.
const char kUsage[] =
    ".\r\n  It is started by the wedge as: \"wedge2 path\" wedge-pid flags classpath-additions "
    "\"not-found message\" directory program [arguments]\r\n";

// A line that cannot be parsed is reported with its reason and the usage. Once it is parsed, a
// not-found message that is not empty replaces wedge2's own text: "gone" comes out as gone and a
// line break, while an empty message gives the full sentence. The title added by Line must not
// turn up in the command that NoProgram quotes.
INSTANTIATE_TEST_SUITE_P(
    Lines, Wedge2RefusalTest,
    ::testing::Values(
        RefusalCase{"Empty", u"", kStatusBadCommandLine,
                    std::string("wedge2: bad command line: the line is empty") + kUsage},
        RefusalCase{"NoFlags", u"\"C:\\w2.exe\" 812", kStatusBadCommandLine,
                    std::string("wedge2: bad command line: the flags value is missing") + kUsage},
        RefusalCase{
            "BadClasspath", u"\"C:\\w2.exe\" 812 4 7 \"\" C:\\ x.exe", kStatusBadCommandLine,
            std::string("wedge2: bad command line: the classpath-additions number is not 0, 1, 2 or 3") +
                kUsage},
        RefusalCase{"NoProgram", Line(u"\"\"", u"C:\\work"), kStatusCannotStart,
                    "wedge2: the command \"C:\\work\" names no program; it needs a working directory and a "
                    "program.\r\n"},
        RefusalCase{"NoProgramWithMessage", Line(u"\"gone\"", u"C:\\work"), kStatusCannotStart, "gone\r\n"},
        RefusalCase{"MissingProgramWithMessage", Line(u"\"Cannot find \\\"x\\\"\"", u"\"\" nosuch"),
                    kStatusCannotStart, "Cannot find \"x\"\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// The name nosuch has no extension, so .exe is added before the search, and the text shows the
// name that was looked for.
TEST_F(Wedge2PlanTest, MissingProgramNamesItAndTheSystemsReason) {
    const std::u16string directory = dir_.Wide();
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + directory + u"\" nosuch"), u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(plan.refusal->text),
              "wedge2: could not start \"nosuch.exe\" in \"" + ToUtf8(directory) +
                  "\": The system cannot find the file specified (error 2); looked for in \"" +
                  ToUtf8(directory) + "\" and on PATH only, not in the parent's folder or in wedge2's.\r\n");
}

// A working directory that is not there, or that is a file, is refused before
// any search, as not found, with the system's code and reason.
TEST_F(Wedge2PlanTest, UnusableDirectoryIsRefusedBeforeAnySearch) {
    struct Case {
        const char* directory;
        uint32_t code;
        const char* reason;
    };
    // The program does exist on the PATH handed in below; if the directory were not checked first,
    // the search could find it and the run would be planned.
    dir_.Write("elsewhere/prog.exe", "MZ");
    dir_.Write("a-file", "text");
    // Windows gives error 2 for a missing file and 267 for an invalid directory name. The expected
    // text for 267 is the general "system error", which stands in when there is no system text for
    // a code.
    for (const Case& c : {Case{"gone", 2, "The system cannot find the file specified"},
                          Case{"a-file", 267, "system error"}}) {
        sim::TheWorld().log.clear();
        const std::u16string directory = dir_.Wide(c.directory);
        const Plan plan =
            PlanRun(Line(u"\"\"", u"\"" + directory + u"\" prog"), u"/", dir_.Wide("elsewhere"));
        ASSERT_TRUE(plan.refusal) << c.directory;
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        EXPECT_EQ(ToUtf8(plan.refusal->text), "wedge2: the working directory \"" + ToUtf8(directory) +
                                                  "\" cannot be used: " + c.reason + " (error " +
                                                  std::to_string(c.code) + ").\r\n");
        // Both codes are recorded as NotFound, 267 too; the code kept beside the outcome tells the
        // two apart.
        EXPECT_EQ(plan.refusal->record, (StatusRecord{Outcome::NotFound, c.code}));
        // The parent's own message says it instead, and the record stays.
        const Plan withMessage =
            PlanRun(Line(u"\"no such place\"", u"\"" + directory + u"\" prog"), u"/", dir_.Wide("elsewhere"));
        ASSERT_TRUE(withMessage.refusal) << c.directory;
        EXPECT_EQ(ToUtf8(withMessage.refusal->text), "no such place\r\n");
        EXPECT_EQ(withMessage.refusal->record, (StatusRecord{Outcome::NotFound, c.code}));
        // Covers both plans of this round, since the log was cleared before the first and not
        // between them. rfind with position 0 tests how an entry begins.
        for (const std::string& call : sim::TheWorld().log)
            EXPECT_EQ(call.rfind("SearchPathW", 0), std::string::npos) << c.directory;
    }
}

struct ResolutionCase {
    const char* name;
    bool inDirectory;
    bool onPath;
    std::string expected;  // "dir", "path" or "" for not found
};

class Wedge2ResolutionTest : public Wedge2PlanTest, public ::testing::WithParamInterface<ResolutionCase> {};

// The working directory comes before PATH; PATH is searched only when the
// directory does not hold the program.
TEST_P(Wedge2ResolutionTest, DirectoryThenPath) {
    if (GetParam().inDirectory) dir_.Write("work/tool.exe", "MZ");
    if (GetParam().onPath) dir_.Write("bin/tool.exe", "MZ");
    // Makes sure that the working directory exists even when it does not hold the program;
    // otherwise the run would be refused for the directory and PATH would go unsearched.
    dir_.Write("work/keep", "");
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + dir_.Wide("work") + u"\" tool a  \"b c\""), u"/",
                              dir_.Wide("missing") + u";" + dir_.Wide("bin"));
    if (GetParam().expected.empty()) {
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        return;
    }
    ASSERT_FALSE(plan.refusal) << ToUtf8(plan.refusal->text);
    const std::u16string found = dir_.Wide(GetParam().expected == "dir" ? "work" : "bin") + u"/tool.exe";
    EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(found));
    EXPECT_EQ(ToUtf8(plan.start.commandLine), "\"" + ToUtf8(found) + "\" a  \"b c\"");
    // Stays the working directory of the command even when the program came from bin: where a
    // program is found does not change where it runs.
    EXPECT_EQ(ToUtf8(plan.start.directory), ToUtf8(dir_.Wide("work")));
}

INSTANTIATE_TEST_SUITE_P(Places, Wedge2ResolutionTest,
                         ::testing::Values(ResolutionCase{"OnlyInDirectory", true, false, "dir"},
                                           ResolutionCase{"Both", true, true, "dir"},
                                           ResolutionCase{"OnlyOnPath", false, true, "path"},
                                           ResolutionCase{"Nowhere", false, false, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

// The second argument of PlanRun takes the place of the missing directory for the search, while
// the directory in the planned start stays empty and is not filled in.
TEST_F(Wedge2PlanTest, EmptyDirectoryTokenSearchesTheCurrentDirectory) {
    dir_.Write("here/tool.exe", "MZ");
    const Plan plan = PlanRun(Line(u"\"\"", u"\"\" tool"), dir_.Wide("here"), std::nullopt);
    ASSERT_FALSE(plan.refusal);
    EXPECT_TRUE(plan.start.directory.empty());
    EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(dir_.Wide("here") + u"/tool.exe"));
}

TEST_F(Wedge2PlanTest, FailedStartUsesTheMessageOrNamesTheProgram) {
    Start start;
    start.candidate = u"tool.exe";
    start.directory = u"C:\\work";
    EXPECT_EQ(ToUtf8(CannotStart(start, 193).text),
              "wedge2: could not start \"tool.exe\" in \"C:\\work\": tool.exe is not a valid Win32 "
              "application (error "
              "193).\r\n");
    // The code decides the outcome here: 193 is recorded as CannotStart, while 2 in the next check
    // means that the program was not found.
    EXPECT_EQ(CannotStart(start, 193).record, (StatusRecord{Outcome::CannotStart, 193}));
    EXPECT_EQ(CannotStart(start, 2).record, (StatusRecord{Outcome::NotFound, 2}));
    EXPECT_EQ(ToUtf8(CannotStart(start, 4242).text),
              "wedge2: could not start \"tool.exe\" in \"C:\\work\": system error (error 4242).\r\n");
    start.line.notFoundMessage = u"install the tool";
    const Refusal refusal = CannotStart(start, 5);
    EXPECT_EQ(refusal.status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(refusal.text), "install the tool\r\n");
}

}  // namespace
}  // namespace wedge::wedge2

namespace wedge::wedge2 {
namespace {

// A program token that is present but empty differs from a missing one: C:\work "" a has a
// directory, an empty name and an argument, and gets a text of its own. The test does not set up
// C:\work, yet the refusal is about the name, so the name is judged before the directory.
TEST_F(Wedge2PlanTest, EmptyProgramNameIsRefusedClearly) {
    const Plan plan = PlanRun(Line(u"\"\"", u"C:\\work \"\" a"), u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
    EXPECT_EQ(ToUtf8(plan.refusal->text),
              "wedge2: the program's name is empty in the command \"C:\\work \"\" a\".\r\n");
    EXPECT_EQ(plan.refusal->record.outcome, Outcome::NotFound);
}

// A program line that CreateProcessW would refuse (or Wine would cut) is
// refused here, one unit past the limit; one that fits starts whole.
TEST_F(Wedge2PlanTest, ProgramLineAtTheLimit) {
    dir_.Write("work/t.exe", "MZ");
    const std::u16string path = dir_.Wide("work") + u"/t.exe";
    // The finished line is the path, two quotes, one blank and the argument. A path of 40 units,
    // for example, leaves 32766 - 43 = 32723 units, and with these the line comes to exactly
    // 32766.
    const size_t room = 32766 - (path.size() + 3);  // "\"path\" " before the argument
    for (size_t length : {room, room + 1}) {
        const Plan plan =
            PlanRun(Line(u"\"\"", u"\"" + dir_.Wide("work") + u"\" t " + std::u16string(length, u'x')), u"/",
                    std::nullopt);
        if (length == room) {
            ASSERT_FALSE(plan.refusal);
            // CreateProcessW counts 32767 characters with the closing NUL, so 32766 is the most
            // that a line can have.
            EXPECT_EQ(plan.start.commandLine.size(), 32766u);
            continue;
        }
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        // 206 is the Windows code for a name that is too long. The outcome is CannotStart because
        // the program itself was found, as the path in the text shows.
        EXPECT_EQ(plan.refusal->record, (StatusRecord{Outcome::CannotStart, 206}));
        EXPECT_EQ(ToUtf8(plan.refusal->text),
                  "wedge2: the command line for \"" + ToUtf8(path) +
                      "\" takes 32767 characters; Windows passes at most 32766.\r\n");
    }
}

// The pause bit keeps only a console that is shown open: the modes whose
// console is hidden have nobody to press a key.
TEST(Wedge2PauseTest, OnlyWithTheBitAndAVisibleConsole) {
    const auto keeps = [](int32_t flags) { return KeepsConsoleOpen(flags, 0, Ending::Exited); };
    EXPECT_FALSE(keeps(0x04));
    EXPECT_TRUE(keeps(0x104));
    EXPECT_TRUE(keeps(0x110));
    // The bit 0x40 is the whole difference from 0x104, which keeps the console open.
    EXPECT_FALSE(keeps(0x144));  // hidden
    EXPECT_FALSE(keeps(0x100));  // mode 0: hidden too
    EXPECT_FALSE(keeps(0x11C));
}

}  // namespace
}  // namespace wedge::wedge2

namespace wedge::wedge2 {
namespace {

// Where a name leads, from a parent whose folder holds a decoy of every
// name: the working directory is WORK (DIR/a/work), PATH as the case says.
struct NameCase {
    const char* name;
    std::u16string directory;  // below DIR
    std::u16string program;    // "DIR/" stands for the test folder
    std::u16string path;       // PATH; "DIR/" as above; "-" for unset
    std::string found;         // below DIR; empty: not found
    // Written without the semicolon in front and the full stop behind, which the test adds before
    // comparing.
    std::string where;         // the end of the not-found text, "DIR/" as above
};

class Wedge2NameTest : public Wedge2PlanTest, public ::testing::WithParamInterface<NameCase> {};

// Replaces each DIR/ by the test folder. The search starts again from the front after a
// replacement, so the folder's own path must not contain DIR/, or the loop would not end.
std::u16string Placed(std::u16string text, const std::u16string& dir) {
    for (size_t at; (at = text.find(u"DIR/")) != std::u16string::npos;) text.replace(at, 4, dir + u"/");
    return text;
}

TEST_P(Wedge2NameTest, ResolvesInTheWorkingDirectoryAndOnPathOnly) {
    // The folder parent is handed to PlanRun as the current directory and holds its own probe.exe
    // and onlypath.exe, so a name resolved there by mistake would give the wrong path. semi;c has
    // no w.exe while semi has one, which shows up a directory split at its semicolon. The cases
    // share these files, so one added here can change what another case finds.
    for (const char* file :
         {"a/work/probe.exe", "a/work/sub/probe.exe", "a/probe.exe", "a/work/both.exe", "bin/both.exe",
          "bin/onlypath.exe", "bin/sub/onpath.exe", "a/up.exe", "a/work/tool.com", "a/work/tool.bat",
          "a/work/t.bat", "semi/w.exe", "semi;c/keep", "s;x/w.exe", "parent/decoy.exe", "parent/probe.exe",
          "parent/sub/probe.exe", "parent/onlypath.exe"})
        dir_.Write(file, "MZ");
    const std::u16string dir = dir_.Wide();
    const NameCase& c = GetParam();
    const std::optional<std::u16string> path =
        c.path == u"-" ? std::nullopt : std::optional<std::u16string>(Placed(c.path, dir));
    // Directory and program are both quoted, so a name such as t.bat. . with its blank stays one
    // token.
    const Plan plan =
        PlanRun(Line(u"\"\"", u"\"" + dir + u"/" + c.directory + u"\" \"" + Placed(c.program, dir) + u"\" x"),
                dir_.Wide("parent"), path);
    if (c.found.empty()) {
        ASSERT_TRUE(plan.refusal) << ToUtf8(plan.start.programPath);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        const std::string text = ToUtf8(plan.refusal->text);
        EXPECT_TRUE(text.ends_with("; " + ToUtf8(Placed(FromUtf8(c.where), dir)) + ".\r\n")) << text;
        EXPECT_EQ(plan.refusal->record.outcome, Outcome::NotFound);
        return;
    }
    ASSERT_FALSE(plan.refusal) << ToUtf8(plan.refusal->text);
    EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(dir_.Wide(c.found)));
}

// With a/work as the directory, ..\probe leads to a/probe.exe. Relative PATH entries go by the
// working directory as well: the entry work, seen from a, finds a/work/both.exe. In
// DIR/missing;;"DIR/bin" the missing folder and the empty entry are passed over and the quotes are
// taken off. The name ../work/sub/probe has dots in its folder part but none behind the last
// slash, and so still gets .exe.
INSTANTIATE_TEST_SUITE_P(
    Names, Wedge2NameTest,
    ::testing::Values(
        NameCase{"DotBackslash", u"a/work", u".\\probe", u"DIR/bin", "a/work/probe.exe", ""},
        NameCase{"DotSlash", u"a/work", u"./probe", u"DIR/bin", "a/work/probe.exe", ""},
        NameCase{"DotDot", u"a/work", u"..\\probe", u"DIR/bin", "a/probe.exe", ""},
        NameCase{"SubFolder", u"a/work", u"sub\\probe", u"DIR/bin", "a/work/sub/probe.exe", ""},
        NameCase{"ForwardSlashes", u"a/work", u"sub/probe", u"DIR/bin", "a/work/sub/probe.exe", ""},
        NameCase{"DotInFolderPartStillGetsExe", u"a/work", u"../work/sub/probe", u"-", "a/work/sub/probe.exe",
                 ""},
        NameCase{"FolderPartNeverOnPath", u"a/work", u"sub\\onpath", u"DIR/bin", "",
                 "a name with a folder part is looked for in the working directory only, here as "
                 "\"DIR/a/work/sub/onpath.exe\""},
        NameCase{"Absolute", u"a/work", u"DIR/bin/onlypath", u"-", "bin/onlypath.exe", ""},
        NameCase{"AbsoluteMissing", u"a/work", u"DIR/bin/gone", u"DIR/bin", "",
                 "looked for as \"DIR/bin/gone.exe\""},
        NameCase{
            "DriveRelativeOfAnotherDrive", u"a/work", u"C:probe", u"DIR/bin", "",
            "a drive-relative name is read against the working directory \"DIR/a/work\", which is on another "
            "drive"},
        NameCase{"DirectoryBeforePath", u"a/work", u"both", u"DIR/bin", "a/work/both.exe", ""},
        NameCase{"OnPath", u"a/work", u"onlypath", u"DIR/missing;;\"DIR/bin\"", "bin/onlypath.exe", ""},
        NameCase{"OnlyInTheParentsFolder", u"a/work", u"decoy", u"DIR/bin", "",
                 "looked for in \"DIR/a/work\" and on PATH only, not in the parent's folder or in wedge2's"},
        NameCase{"PathDotIsTheWorkingDirectory", u"a/work", u"decoy", u".", "",
                 "looked for in \"DIR/a/work\" and on PATH only, not in the parent's folder or in wedge2's"},
        NameCase{"PathDotDotIsAboveTheWorkingDirectory", u"a/work", u"up", u"..", "a/up.exe", ""},
        NameCase{"RelativePathEntry", u"a", u"both", u"work", "a/work/both.exe", ""},
        NameCase{"NoOtherExtensionGuessed", u"a/work", u"tool", u"-", "",
                 "looked for in \"DIR/a/work\" and on PATH only, not in the parent's folder or in wedge2's"},
        NameCase{"OtherExtensionAsGiven", u"a/work", u"tool.com", u"-", "a/work/tool.com", ""},
        NameCase{"SemicolonDirectoryIsOneFolder", u"semi;c", u"w", u"-", "",
                 "looked for in \"DIR/semi;c\" and on PATH only, not in the parent's folder or in wedge2's"},
        NameCase{"SemicolonDirectoryHoldsIt", u"s;x", u"w", u"-", "s;x/w.exe", ""},
        NameCase{"TrailingDotsAndSpacesDropped", u"a/work", u"t.bat. .", u"-", "a/work/t.bat", ""}),
    [](const auto& param) { return std::string(param.param.name); });

// However a batch file is named, it runs through the system's cmd.exe with
// its arguments requoted; never by itself.
TEST_F(Wedge2PlanTest, BatchFilesRunThroughTheSystemsCmd) {
    dir_.Write("work/t.bat", "@echo off");
    dir_.Write("work/U.Bat", "@echo off");
    dir_.Write("bin/p.CMD", "@echo off");
    sim::TheWorld().systemDirectory = u"C:\\Windows\\System32";
    const std::u16string work = dir_.Wide("work");
    struct Case {
        std::u16string program;
        std::u16string found;
    };
    // The name .\t.bat. checks that the last dot is dropped before the extension is examined, and
    // p.CMD that a batch file found on PATH is treated alike, with its extension in capitals.
    for (const Case& c :
         {Case{u"t.bat", work + u"/t.bat"}, Case{u"U.Bat", work + u"/U.Bat"},
          Case{u".\\t.bat.", work + u"/t.bat"}, Case{u"p.CMD", dir_.Wide("bin") + u"/p.CMD"}}) {
        const Plan plan = PlanRun(Line(u"\"\"", u"\"" + work + u"\" \"" + c.program + u"\" a&b \"%PATH%\""),
                                  u"/", dir_.Wide("bin"));
        ASSERT_FALSE(plan.refusal) << ToUtf8(plan.refusal->text);
        EXPECT_EQ(ToUtf8(plan.start.programPath), ToUtf8(c.found));
        EXPECT_EQ(ToUtf8(plan.start.applicationPath), "C:\\Windows\\System32\\cmd.exe");
        // The outer quotes are for cmd.exe, which strips the first and last quote behind /c here.
        // a&b is quoted since a bare & would begin a second command. Each % becomes %%cd:~,%,
        // where %cd:~,% expands to nothing and leaves a single %, so PATH is not expanded. This
        // substring form needs the command extensions, hence /e:ON; /v:OFF keeps ! literal and /d
        // skips AutoRun commands.
        EXPECT_EQ(ToUtf8(plan.start.commandLine), "cmd.exe /e:ON /v:OFF /d /c \"\"" + ToUtf8(c.found) +
                                                      "\" \"a&b\" \"%%cd:~,%PATH%%cd:~,%\"\"");
    }
    // The last extension counts: t.bat.exe is no batch file, and as no such file exists the run is
    // refused instead of falling back to t.bat.
    const Plan exe = PlanRun(Line(u"\"\"", u"\"" + work + u"\" t.bat.exe"), u"/", std::nullopt);
    ASSERT_TRUE(exe.refusal);
}

TEST_F(Wedge2PlanTest, UnsafeBatchRunIsRefusedWithItsOwnTextEvenWithAMessage) {
    dir_.Write("work/t.bat", "@echo off");
    dir_.Write("100%/t.bat", "@echo off");
    const std::u16string work = dir_.Wide("work");
    // Run without and with a message: a not-found message would mislead about a file that was
    // found, so the expected text is the same both times.
    for (const std::u16string& message : {std::u16string(u"\"\""), std::u16string(u"\"install it\"")}) {
        // Arguments are counted from 1 behind the batch file, so ok is 1 and the quoted text with
        // the line feed is 2.
        const Plan plan =
            PlanRun(Line(message, u"\"" + work + u"\" t.bat ok \"two\nlines\""), u"/", std::nullopt);
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(plan.refusal->status, kStatusCannotStart);
        EXPECT_EQ(plan.refusal->record, (StatusRecord{Outcome::CannotStart, kBatchRefusedCode}));
        EXPECT_EQ(ToUtf8(plan.refusal->text),
                  "wedge2: the batch file \"" + ToUtf8(work) +
                      "/t.bat\" is not run: its argument 2 holds a line feed, which "
                      "cmd.exe cannot pass on.\r\n");
    }
    // A % in an argument can be escaped, as the test above shows, but in the batch file's own path
    // it leads to a refusal.
    const Plan plan = PlanRun(Line(u"\"\"", u"\"" + dir_.Wide("100%") + u"\" t.bat"), u"/", std::nullopt);
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(ToUtf8(plan.refusal->text),
              "wedge2: the batch file \"" + ToUtf8(dir_.Wide("100%")) +
                  "/t.bat\" is not run: its path holds '%', which cmd.exe would read as "
                  "syntax.\r\n");
}

TEST_F(Wedge2PlanTest, AFoundProgramThatDoesNotStartIsCannotStart) {
    Start start;
    start.candidate = u"tool.com";
    start.programPath = u"C:\\work\\tool.com";
    // The same code 2 that CannotStart records as NotFound counts as CannotStart here, because the
    // file was found and the failure came later.
    EXPECT_EQ(CannotRun(start, 2).record, (StatusRecord{Outcome::CannotStart, 2}));
    // The directory is empty and so left out of the sentence, and the reason names the full path
    // instead of the candidate.
    EXPECT_EQ(ToUtf8(CannotRun(start, 193).text),
              "wedge2: could not start \"tool.com\": C:\\work\\tool.com is not a valid Win32 application "
              "(error 193).\r\n");
}

}  // namespace
}  // namespace wedge::wedge2
