// The cygwin decision of the real wedge over the real path search: which
// wedge2 it starts, with which flags, console and title, for a Cygwin and a
// plain target named and found in different ways, with the runtime
// reachable from different places or not at all.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

#include "harness.h"
#include "spy_report.h"

namespace {

using e2e::Join;
using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::SpyReport;

constexpr wchar_t kTitle[] = L"Tolvek: Console - closing this window will kill your program.";

constexpr char kRuntimeWarning[] =
    " ----Tolvek wedge warning: could not find cygwin1.dll.\r\n"
    " ----   If you are using Cygwin, you may need to add the\r\n"
    " ----   directory containing cygwin1.dll to your path.\r\n"
    " ----   DOS shell will be used instead of cygwin wedge.\r\n";

std::wstring TitleFor(DWORD wedgePid) {
    return std::wstring(kTitle) + L" (" + std::to_wstring(wedgePid) + L")";
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Laid out by tests/e2e/cygwin.cmake.
std::wstring FixtureDir(const std::wstring& arch) {
    return Join(Join(e2e::E2eDir(), L"cygwin-fixtures"), arch);
}

// A backslash in a directive value is written as two.
std::wstring DirectiveValue(const std::wstring& text) {
    std::wstring value;
    for (wchar_t unit : text) {
        if (unit == L'\\') value.push_back(L'\\');
        value.push_back(unit);
    }
    return value;
}

std::wstring PrependToPath(const std::wstring& folder) {
    return L"PATH\\p" + DirectiveValue(folder) + L";\\n";
}

// A path as a command token; quoted only where the temporary folder holds
// white space (possible on Windows, not under Wine).
std::wstring Token(const std::wstring& path) {
    return path.find_first_of(L" \t") == std::wstring::npos ? path : L"\"" + path + L"\"";
}

// PATH of a machine without Cygwin: the system folders only, so that the
// runtime is reachable only where a test puts it.
std::wstring CleanPath() {
    wchar_t system[MAX_PATH];
    wchar_t windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(system) + L";" + windows;
}

// A test's own world: the wedge with the spy under both names the wedge can
// derive from it, a folder with the runtime and a Cygwin target, one with a
// plain target, the same two for PE32, and an empty folder that is the
// wedge's current directory. None of these folders is on any search path
// unless a test puts it there.
class CygwinWorld {
public:
    explicit CygwinWorld(const std::wstring& wedgeName = L"wedge.exe",
                         const std::wstring& dosSpy = L"wedge2.exe",
                         const std::wstring& cygwinSpy = L"wedgec.exe")
        : spy_(L"wedge-cyg", dosSpy, wedgeName), dosSpy_(dosSpy), cygwinSpy_(cygwinSpy) {
        spy_.folder().Copy(e2e::SpyProgram(), cygwinSpy_);
        work_ = spy_.folder().Sub(L"work");
        for (const wchar_t* arch : {L"x86_64", L"i686"}) {
            const std::wstring from = FixtureDir(arch);
            if (!Exists(Join(from, L"plain_target.exe"))) continue;
            const bool pe32 = std::wstring(arch) == L"i686";
            const std::wstring runtime = spy_.folder().Sub(std::wstring(L"cygwin-") + arch);
            const std::wstring plain = spy_.folder().Sub(std::wstring(L"plain-") + arch);
            CopyInto(Join(from, L"cygwin\\cygwin1.dll"), runtime);
            CopyInto(Join(from, L"cygwin\\cygwin_target.exe"), runtime);
            CopyInto(Join(from, L"plain_target.exe"), plain);
            (pe32 ? runtime32_ : runtime64_) = runtime;
            (pe32 ? plain32_ : plain64_) = plain;
        }
    }

    bool HasFixtures(bool pe32 = false) const {
        return !(pe32 ? plain32_ : plain64_).empty();
    }
    // cygwin1.dll and cygwin_target.exe.
    const std::wstring& runtimeDir(bool pe32 = false) const {
        return pe32 ? runtime32_ : runtime64_;
    }
    // plain_target.exe.
    const std::wstring& plainDir(bool pe32 = false) const {
        return pe32 ? plain32_ : plain64_;
    }
    const std::wstring& work() const {
        return work_;
    }
    std::wstring Path(const std::wstring& name) const {
        return spy_.Path(name);
    }
    // The wedge's own folder, searched first for the runtime.
    const std::wstring& wedgeDir() const {
        return spy_.folder().path();
    }

    // The wedge started in `work` with `parentPath` as its PATH (empty: no PATH at all).
    RunResult Run(const std::wstring& tail, const std::wstring& parentPath) const {
        RunOptions options;
        options.workingDirectory = work_;
        options.environment = {{L"PATH", parentPath}};
        return spy_.Run(tail, L"", L"", options);
    }

    // What the parent and wedge2 see for one outcome of the decision.
    void Expect(const RunResult& result, const std::wstring& command, bool cygwin, const std::wstring& flags,
                bool warning, DWORD show) const {
        ASSERT_TRUE(result.started) << result.startError;
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0u);
        std::string bytes = "  \r\n";
        if (warning) bytes += kRuntimeWarning;
        if (std::stol(flags) & 0x80)
            bytes += " ----Tolvek wedge: pid for wedge is " + std::to_string(result.processId) + ".\r\n";
        EXPECT_EQ(result.bytes, bytes);

        SpyReport report;
        ASSERT_TRUE(spy_.ReadReport(&report)) << "wedge2 did not start";
        std::wstring line = L"\"" + Path(cygwin ? cygwinSpy_ : dosSpy_) + L"\" " +
                            std::to_wstring(result.processId) + L" " + flags + L" 0 \"\" " + command;
        if (!cygwin) line += L" \"" + TitleFor(result.processId) + L"\"";
        EXPECT_EQ(Narrow(report.commandLine), Narrow(line));
        EXPECT_TRUE(report.hasTitle);
        EXPECT_EQ(Narrow(report.title), Narrow(cygwin ? std::wstring(kTitle) : TitleFor(result.processId)));
        EXPECT_EQ(report.showWindow, show);
    }

private:
    static void CopyInto(const std::wstring& file, const std::wstring& folder) {
        const std::wstring target = Join(folder, file.substr(file.find_last_of(L'\\') + 1));
        if (!CopyFileW(file.c_str(), target.c_str(), FALSE))
            throw std::runtime_error("CopyFileW failed for " + Narrow(file));
    }

    e2e::SpyFolder spy_;
    std::wstring dosSpy_;
    std::wstring cygwinSpy_;
    std::wstring work_;
    std::wstring runtime64_, plain64_, runtime32_, plain32_;
};

// --- How the target is named and found ----------------------------------------------

enum class Route {
    DirectoryToken,  // <dir> <name>
    QuotedTokens,    // "<dir>" "<name>.exe" with arguments
    DirectoryList,   // "<work>;<dir>" <name>: the directory token is a search path
    DriveAbsolute,   // <work> <dir>\<name>, taken without a search
    StartupPath,     // <work> <name>, <dir> on the parent's PATH
    DirectivePath,   // <work> <name>, <dir> put in front of PATH by a directive only
    NoStartupPath,   // <work> <name>, no PATH at start-up; a directive makes one with <dir>
};

struct RouteCase {
    const char* name;
    Route route;
    bool resolves;  // the target is found, so a plain one gives the DOS shell
};

struct TargetCase {
    const char* name;
    bool cygwin;
    bool pe32;
};

class CygwinRouteTest : public ::testing::TestWithParam<std::tuple<RouteCase, TargetCase>> {};

// The runtime is always reachable, through a directive: a Cygwin target
// keeps the mode, a plain one gives it up exactly when it was found.
TEST_P(CygwinRouteTest, PlainTargetGivesUpTheModeWhenFound) {
    const auto& [route, target] = GetParam();
    CygwinWorld world;
    if (!world.HasFixtures(target.pe32)) GTEST_SKIP() << "no PE fixtures for this architecture";
    const std::wstring dir = target.cygwin ? world.runtimeDir(target.pe32) : world.plainDir(target.pe32);
    const std::wstring name = target.cygwin ? L"cygwin_target" : L"plain_target";

    std::wstring directives = PrependToPath(world.runtimeDir());
    std::wstring parentPath = CleanPath();
    std::wstring command;
    switch (route.route) {
        case Route::DirectoryToken:
            command = Token(dir) + L" " + name;
            break;
        case Route::QuotedTokens:
            command = L"\"" + dir + L"\" \"" + name + L".exe\" one \"two three\"";
            break;
        case Route::DirectoryList:
            command = L"\"" + world.work() + L";" + dir + L"\" " + name;
            break;
        case Route::DriveAbsolute:
            command = Token(world.work()) + L" " + Token(Join(dir, name)) + L" arg";
            break;
        case Route::StartupPath:
            command = Token(world.work()) + L" " + name;
            parentPath = dir + L";" + parentPath;
            break;
        case Route::DirectivePath:
            command = Token(world.work()) + L" " + name;
            directives = PrependToPath(dir) + directives;
            break;
        case Route::NoStartupPath:
            command = Token(world.work()) + L" " + name;
            directives = PrependToPath(dir) + directives;
            parentPath.clear();
            break;
    }
    const RunResult result = world.Run(directives + L"\\e16 " + command, parentPath);
    const bool cygwin = target.cygwin || !route.resolves;
    world.Expect(result, command, cygwin, cygwin ? L"16" : L"4", false,
                 cygwin ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
}

INSTANTIATE_TEST_SUITE_P(
    CygwinRoutes, CygwinRouteTest,
    ::testing::Combine(::testing::Values(RouteCase{"DirectoryToken", Route::DirectoryToken, true},
                                         RouteCase{"QuotedTokens", Route::QuotedTokens, true},
                                         RouteCase{"DirectoryList", Route::DirectoryList, true},
                                         RouteCase{"DriveAbsolute", Route::DriveAbsolute, true},
                                         RouteCase{"StartupPath", Route::StartupPath, true},
                                         // The target search reads PATH as the wedge received it.
                                         RouteCase{"DirectivePath", Route::DirectivePath, false},
                                         // Without one, the default order reads PATH as it is now.
                                         RouteCase{"NoStartupPath", Route::NoStartupPath, true}),
                       ::testing::Values(TargetCase{"Cygwin", true, false}, TargetCase{"Plain", false, false},
                                         TargetCase{"Cygwin32", true, true},
                                         TargetCase{"Plain32", false, true})),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

// --- Where the runtime is looked for, and the flags on a fallback -------------------

enum class Target {
    Cygwin,          // <runtime dir> cygwin_target arg
    Plain,           // <plain dir> plain_target arg
    OneToken,        // cygwin_target: no executable token, no target
    AbsentRelative,  // <work> absent_target: found nowhere
    AbsentAbsolute,  // <work> <work>\absent_target: taken as found, and unreadable
};

enum class Runtime {
    None,           // nowhere on the default search order
    DirectivePath,  // its folder put in front of PATH by a directive
    WedgeFolder,    // beside the wedge
    WorkingFolder,  // in the wedge's current directory
    StartupPath,    // its folder on the parent's PATH
    PathReplaced,   // on the parent's PATH, which a directive replaces
};

struct FallbackCase {
    const char* name;
    Target target;
    Runtime runtime;
    const wchar_t* flags;
    const wchar_t* flagsSeen;  // as wedge2 receives them
    bool cygwin;               // the mode stands
    bool warning;
    DWORD show;
};

class CygwinFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(CygwinFallbackTest, ModeFlagsAndWarning) {
    const FallbackCase& c = GetParam();
    CygwinWorld world;
    if (!world.HasFixtures()) GTEST_SKIP() << "no PE fixtures";

    std::wstring command;
    switch (c.target) {
        case Target::Cygwin:
            command = Token(world.runtimeDir()) + L" cygwin_target arg";
            break;
        case Target::Plain:
            command = Token(world.plainDir()) + L" plain_target arg";
            break;
        case Target::OneToken:
            command = L"cygwin_target";
            break;
        case Target::AbsentRelative:
            command = Token(world.work()) + L" absent_target";
            break;
        case Target::AbsentAbsolute:
            command = Token(world.work()) + L" " + Token(Join(world.work(), L"absent_target"));
            break;
    }
    std::wstring directives;
    std::wstring parentPath = CleanPath();
    const std::wstring dll = Join(world.runtimeDir(), L"cygwin1.dll");
    switch (c.runtime) {
        case Runtime::None:
            // The default order looks beside the wedge and in the current folder too.
            ASSERT_FALSE(Exists(Join(world.wedgeDir(), L"cygwin1.dll")));
            ASSERT_FALSE(Exists(Join(world.work(), L"cygwin1.dll")));
            break;
        case Runtime::DirectivePath:
            directives = PrependToPath(world.runtimeDir());
            break;
        case Runtime::WedgeFolder:
            ASSERT_TRUE(CopyFileW(dll.c_str(), Join(world.wedgeDir(), L"cygwin1.dll").c_str(), FALSE));
            break;
        case Runtime::WorkingFolder:
            ASSERT_TRUE(CopyFileW(dll.c_str(), Join(world.work(), L"cygwin1.dll").c_str(), FALSE));
            break;
        case Runtime::StartupPath:
            parentPath = world.runtimeDir() + L";" + parentPath;
            break;
        case Runtime::PathReplaced:
            parentPath = world.runtimeDir() + L";" + parentPath;
            directives = L"PATH\\r" + DirectiveValue(CleanPath()) + L"\\n";
            break;
    }
    const RunResult result = world.Run(directives + L"\\e" + c.flags + L" " + command, parentPath);
    world.Expect(result, command, c.cygwin, c.flagsSeen, c.warning, c.show);
}

INSTANTIATE_TEST_SUITE_P(
    CygwinCases, CygwinFallbackTest,
    ::testing::Values(FallbackCase{"RuntimeOnDirectivePath", Target::Cygwin, Runtime::DirectivePath, L"16",
                                   L"16", true, false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"RuntimeBesideTheWedge", Target::Cygwin, Runtime::WedgeFolder, L"16",
                                   L"16", true, false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"RuntimeInCurrentFolder", Target::Cygwin, Runtime::WorkingFolder, L"16",
                                   L"16", true, false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"RuntimeOnStartupPath", Target::Cygwin, Runtime::StartupPath, L"16", L"16",
                                   true, false, SW_SHOWMINNOACTIVE},
                      // The runtime is looked for on PATH as the directives left it.
                      FallbackCase{"RuntimeDroppedByDirective", Target::Cygwin, Runtime::PathReplaced, L"16",
                                   L"4", false, true, SW_SHOWNORMAL},
                      FallbackCase{"RuntimeMissing", Target::Cygwin, Runtime::None, L"16", L"4", false, true,
                                   SW_SHOWNORMAL},
                      // Bits 16 to 31 go with either fallback, and stay while the mode stands.
                      FallbackCase{"RuntimeMissingHighBits", Target::Cygwin, Runtime::None, L"65680", L"132",
                                   false, true, SW_SHOWNORMAL},
                      FallbackCase{"RuntimeMissingHiddenAnnounced", Target::Cygwin, Runtime::None, L"208",
                                   L"196", false, true, SW_HIDE},
                      FallbackCase{"ModeStandsHighBits", Target::Cygwin, Runtime::DirectivePath, L"65552",
                                   L"65552", true, false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"ModeStandsHiddenAnnounced", Target::Cygwin, Runtime::DirectivePath,
                                   L"208", L"208", true, false, SW_HIDE},
                      FallbackCase{"PlainTarget", Target::Plain, Runtime::DirectivePath, L"16", L"4", false,
                                   false, SW_SHOWNORMAL},
                      FallbackCase{"PlainTargetHiddenAnnounced", Target::Plain, Runtime::DirectivePath,
                                   L"208", L"196", false, false, SW_HIDE},
                      FallbackCase{"PlainTargetBit16", Target::Plain, Runtime::DirectivePath, L"65552", L"4",
                                   false, false, SW_SHOWNORMAL},
                      FallbackCase{"PlainTargetHighBits", Target::Plain, Runtime::DirectivePath, L"-65520",
                                   L"4", false, false, SW_SHOWNORMAL},
                      // No presence check after a target that is not a Cygwin program.
                      FallbackCase{"PlainTargetRuntimeMissing", Target::Plain, Runtime::None, L"16", L"4",
                                   false, false, SW_SHOWNORMAL},
                      FallbackCase{"AbsentAbsoluteTarget", Target::AbsentAbsolute, Runtime::None, L"16", L"4",
                                   false, false, SW_SHOWNORMAL},
                      FallbackCase{"AbsentRelativeTarget", Target::AbsentRelative, Runtime::DirectivePath,
                                   L"16", L"16", true, false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"AbsentRelativeTargetRuntimeMissing", Target::AbsentRelative,
                                   Runtime::None, L"16", L"4", false, true, SW_SHOWNORMAL},
                      FallbackCase{"OneToken", Target::OneToken, Runtime::DirectivePath, L"16", L"16", true,
                                   false, SW_SHOWMINNOACTIVE},
                      FallbackCase{"OneTokenRuntimeMissing", Target::OneToken, Runtime::None, L"16", L"4",
                                   false, true, SW_SHOWNORMAL}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The special wedge name -------------------------------------------------------

TEST(CygwinSpecialNameTest, PlomtarixStartsGrevodakWhileTheModeStands) {
    for (const bool cygwinTarget : {true, false}) {
        SCOPED_TRACE(cygwinTarget ? "cygwin target" : "plain target");
        CygwinWorld world(L"plomtarix.exe", L"plomtarix2.exe", L"grevodak.exe");
        if (!world.HasFixtures()) GTEST_SKIP() << "no PE fixtures";
        const std::wstring command = cygwinTarget ? Token(world.runtimeDir()) + L" cygwin_target"
                                                  : Token(world.plainDir()) + L" plain_target";
        const RunResult result =
            world.Run(PrependToPath(world.runtimeDir()) + L"\\e16 " + command, CleanPath());
        world.Expect(result, command, cygwinTarget, cygwinTarget ? L"16" : L"4", false,
                     cygwinTarget ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
    }
}

}  // namespace
