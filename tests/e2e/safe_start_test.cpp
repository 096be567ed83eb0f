// The program that runs is the one named, with the arguments given: hostile
// arguments through a batch file, names with a folder part, the ';' folder,
// and where the search may go. Every case has a decoy in the parent's
// folder that must never run, or a marker file that must never appear.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "echo_report.h"
#include "fixtures/batch_arguments.h"
#include "harness.h"
#include "protocol/request_encoder.h"

namespace {

using e2e::Join;
using e2e::Narrow;
using e2e::RunOptions;
using e2e::RunResult;

constexpr char kOpening[] = "  \r\n";

std::wstring Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

std::wstring Quoted(const std::wstring& argument) {
    const std::u16string quoted =
        wedge::QuoteProgramArgument(std::u16string(reinterpret_cast<const char16_t*>(argument.c_str())));
    return std::wstring(reinterpret_cast<const wchar_t*>(quoted.c_str()));
}

RunResult RunChain(const std::vector<std::wstring>& arguments, RunOptions options = {}) {
    std::wstring tail;
    for (const std::wstring& argument : arguments) tail += (tail.empty() ? L"" : L" ") + Quoted(argument);
    options.output = RunOptions::Output::Captured;
    return e2e::RunProgram(Join(e2e::DistDir(), L"wedge-run.exe"), tail, options);
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadBytes(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    return std::wstring(full, length);
}

std::wstring Lower(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The system's reason for `code` as wedge2 writes it: line end and full stop
// taken off, its %1 filled with the program.
std::string Reason(DWORD code, const std::wstring& program) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text ? text : L"system error";
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L'.' ||
                               reason.back() == L' '))
        reason.pop_back();
    for (size_t at; (at = reason.find(L"%1")) != std::wstring::npos;) reason.replace(at, 2, program);
    return Narrow(reason + L" (error " + std::to_wstring(code) + L")");
}

// --- Batch files -------------------------------------------------------------

// Writes each of %1 to %9 to args.txt in its folder, after setting variables
// of its own: Wine's cmd.exe expands %...% once more inside a parameter
// (Windows does not), and must then show the batch file's values, never the
// parent's.
constexpr char kArgumentsBatch[] =
    "@echo off\r\n"
    "set WEDGE_SAFE=batch-own\r\n"
    "set PATH=batch-path\r\n"
    ">>args.txt echo 1=[%1]\r\n>>args.txt echo 2=[%2]\r\n>>args.txt echo 3=[%3]\r\n"
    ">>args.txt echo 4=[%4]\r\n>>args.txt echo 5=[%5]\r\n>>args.txt echo 6=[%6]\r\n"
    ">>args.txt echo 7=[%7]\r\n>>args.txt echo 8=[%8]\r\n>>args.txt echo 9=[%9]\r\n";

// %1 as Wine's cmd.exe shows it: %NAME% expanded once more with the batch
// file's own variables (unknown ones give nothing), %% as one %, a % with no
// closing one dropped.
std::wstring WineReexpanded(const std::wstring& text) {
    std::wstring out;
    for (size_t at = 0; at < text.size();) {
        if (text[at] != L'%') {
            out.push_back(text[at++]);
            continue;
        }
        const size_t close = text.find(L'%', at + 1);
        if (close == std::wstring::npos) {
            out.append(text.substr(at + 1));
            break;
        }
        const std::wstring name = text.substr(at + 1, close - at - 1);
        if (name.empty())
            out.push_back(L'%');
        else if (Lower(name) == L"wedge_safe")
            out.append(L"batch-own");
        else if (Lower(name) == L"path")
            out.append(L"batch-path");
        at = close + 1;
    }
    return out;
}

// What cmd.exe writes for a line of text into a file: Windows uses the
// console's code page (the OEM one), Wine's cmd.exe the ANSI one.
std::string CmdBytes(const std::wstring& text, UINT page) {
    const int size = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

class BatchFolder {
public:
    BatchFolder() : folder_(L"safe start \u0416") {
        WriteBytes(Join(folder_.path(), L"args.bat"), kArgumentsBatch);
    }
    const std::wstring& path() const {
        return folder_.path();
    }
    std::wstring File(const std::wstring& name) const {
        return Join(folder_.path(), name);
    }
    void Copy(const std::wstring& source, const std::wstring& name) const {
        folder_.Copy(source, name);
    }
    // The lines that args.txt holds, emptied for the next run.
    std::vector<std::string> TakeLines() const {
        const std::string bytes = ReadBytes(File(L"args.txt"));
        DeleteFileW(File(L"args.txt").c_str());
        std::vector<std::string> lines;
        for (size_t at = 0; at < bytes.size();) {
            size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) end = bytes.size();
            lines.push_back(bytes.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

private:
    e2e::TempFolder folder_;
};

RunOptions ParentVariables() {
    RunOptions options;
    options.environment = {{L"WEDGE_SAFE", L"parent-own"}};
    return options;
}

bool HoldsQuote(const char16_t* argument) {
    return std::u16string_view(argument).find(u'"') != std::u16string_view::npos;
}

// Eight hostile arguments a run, then "end" as %9: an argument split in two
// or run together with the next moves it. Only those without a quote reach
// %1 to %9 one each; the others are below, passed on with %*.
TEST(SafeStartTest, HostileArgumentsReachTheBatchFileWholeAndInert) {
    BatchFolder folder;
    std::vector<wedge::testing::BatchArgumentCase> table;
    for (const auto& entry : wedge::testing::kHostileBatchArguments)
        if (!HoldsQuote(entry.argument)) table.push_back(entry);
    for (size_t first = 0; first < std::size(table); first += 8) {
        std::vector<std::wstring> command = {L"--", folder.path(), L"args.bat"};
        std::vector<std::wstring> expected;
        for (size_t i = first; i < first + 8; ++i) {
            const bool real = i < std::size(table);
            command.push_back(real ? Wide(table[i].argument) : L"filler");
            expected.push_back(real ? Wide(table[i].atPercentOne) : L"filler");
        }
        command.push_back(L"end");
        expected.push_back(L"end");
        const RunResult result = RunChain(command, ParentVariables());
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_EQ(result.output, kOpening) << result.output;
        const std::vector<std::string> lines = folder.TakeLines();
        ASSERT_EQ(lines.size(), 9u) << result.output;
        for (size_t n = 0; n < 9; ++n) {
            const std::wstring label = std::to_wstring(n + 1) + L"=[";
            const std::string windows = CmdBytes(label + expected[n] + L"]", GetOEMCP());
            const std::string wine = CmdBytes(label + WineReexpanded(expected[n]) + L"]", GetACP());
            EXPECT_TRUE(lines[n] == windows || lines[n] == wine)
                << "argument " << first + n << ": got " << lines[n] << ", expected " << windows << " (or "
                << wine << " under Wine)";
            EXPECT_EQ(lines[n].find("parent-own"), std::string::npos) << lines[n];
        }
        EXPECT_FALSE(Exists(folder.File(L"marker"))) << "an argument ran as a command";
    }
}

// A batch file that hands %* on to a program (CommandLineToArgvW reads the
// echo child's arguments): every hostile argument arrives as given, all in
// one run and in both orders, and none runs. Those with a % are left out:
// Wine's cmd.exe expands %...% once more inside %* (Windows does not), which
// the test above covers.
TEST(SafeStartTest, HostileArgumentsPassedOnReachTheProgramExactly) {
    BatchFolder folder;
    folder.Copy(e2e::EchoProgram(), L"echo_child.exe");
    WriteBytes(folder.File(L"pass-on.bat"), "@\"%~dp0echo_child.exe\" %*\r\n");
    std::vector<std::wstring> arguments;
    for (const auto& entry : wedge::testing::kHostileBatchArguments)
        if (std::u16string_view(entry.argument).find(u'%') == std::u16string_view::npos)
            arguments.push_back(Wide(entry.argument));
    for (int order = 0; order < 2; ++order) {
        std::vector<std::wstring> command = {L"--", folder.path(), L"pass-on.bat"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const RunResult result = RunChain(command);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        const e2e::EchoReport report = e2e::ReadEchoReport(result.output);
        EXPECT_TRUE(report.complete) << result.output;
        EXPECT_EQ(report.arguments, arguments) << result.output;
        EXPECT_FALSE(Exists(folder.File(L"marker"))) << "an argument ran as a command";
        std::reverse(arguments.begin(), arguments.end());
    }
}

// However the batch file is named, it runs through the system's cmd.exe by
// the same rule; a cmd.exe in DIRECTORY, on PATH or named by COMSPEC is a
// decoy.
TEST(SafeStartTest, EveryNameOfABatchFileRunsItByTheSameRule) {
    BatchFolder folder;
    e2e::TempFolder bin(L"safe-start-bin");
    const std::wstring decoy = folder.File(L"cmd.exe");
    CopyFileW(e2e::EchoProgram().c_str(), decoy.c_str(), FALSE);
    CopyFileW(e2e::EchoProgram().c_str(), Join(bin.path(), L"cmd.exe").c_str(), FALSE);
    WriteBytes(Join(folder.path(), L"T2.BAT"), kArgumentsBatch);
    CreateDirectoryW(folder.File(L"sub").c_str(), nullptr);
    WriteBytes(folder.File(L"sub\\s.cmd"), kArgumentsBatch);
    WriteBytes(Join(bin.path(), L"onpath.cmd"), kArgumentsBatch);
    for (const wchar_t* name : {L"args.bat", L"ARGS.Bat", L"T2.bat", L"args.bat.", L"args.bat ",
                                L".\\args.bat", L"sub\\s.cmd", L"onpath.cmd"}) {
        const RunResult result =
            RunChain({L"--prepend", L"PATH=" + bin.path() + L";", L"--set", L"COMSPEC=" + decoy, L"--",
                      folder.path(), name, L"&echo pwned>marker", L"%WEDGE_SAFE%"},
                     ParentVariables());
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0u) << Narrow(name) << ": " << result.output;
        EXPECT_EQ(result.output, kOpening) << "a decoy cmd.exe ran: " << result.output;
        const std::vector<std::string> lines = folder.TakeLines();
        ASSERT_GE(lines.size(), 3u) << Narrow(name) << ": " << result.output;
        EXPECT_EQ(lines[0], "1=[\"&echo pwned>marker\"]") << Narrow(name);
        EXPECT_TRUE(lines[1] == "2=[\"%WEDGE_SAFE%\"]" || lines[1] == "2=[\"batch-own\"]") << lines[1];
        EXPECT_EQ(lines[2], "3=[]");
        EXPECT_FALSE(Exists(folder.File(L"marker"))) << Narrow(name);
    }
}

// Refused means nothing runs: the batch file never writes its file.
TEST(SafeStartTest, UnsafeBatchRunsAreRefusedAndNothingRuns) {
    BatchFolder folder;
    const std::wstring percent = folder.File(L"100%");
    const std::wstring caret = folder.File(L"a^b");
    CreateDirectoryW(percent.c_str(), nullptr);
    CreateDirectoryW(caret.c_str(), nullptr);
    WriteBytes(Join(percent, L"args.bat"), kArgumentsBatch);
    WriteBytes(Join(caret, L"args.bat"), kArgumentsBatch);
    struct Case {
        std::wstring directory;
        std::wstring argument;
        std::string problem;
    };
    const Case cases[] = {
        {folder.path(), L"two\nlines", "its argument 1 holds a line feed, which cmd.exe cannot pass on"},
        {folder.path(), L"a\rb", "its argument 1 holds a carriage return, which cmd.exe cannot pass on"},
        {percent, L"x", "its path holds '%', which cmd.exe would read as syntax"},
        {caret, L"x", "its path holds '^', which cmd.exe would read as syntax"},
    };
    for (const Case& c : cases) {
        const RunResult result =
            RunChain({L"--not-found-message", L"install it", L"--", c.directory, L"args.bat", c.argument});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 126u) << result.output;
        EXPECT_EQ(result.output, kOpening +
                                     Narrow(L"wedge2: the batch file \"" + Join(c.directory, L"args.bat") +
                                            L"\" is not run: ") +
                                     c.problem + ".\r\n");
        EXPECT_FALSE(Exists(Join(c.directory, L"args.txt"))) << result.output;
    }
}

// --- Where the program is looked for -----------------------------------------

// The parent's folder P holds a decoy of every name; the working directory
// is P\a\work. The program that runs shows in the echo child's command line.
class NameLayout {
public:
    NameLayout() : parent_(L"safe-start-parent") {
        parent_.Sub(L"a");
        parent_.Sub(L"a\\work");
        parent_.Sub(L"a\\work\\sub");
        parent_.Sub(L"sub");
        parent_.Sub(L"bin");
        parent_.Sub(L"semi");
        parent_.Sub(L"semi;c");
        for (const wchar_t* name :
             {L"a\\work\\probe.exe", L"a\\work\\sub\\probe.exe", L"a\\probe.exe", L"a\\work\\both.exe",
              L"bin\\both.exe", L"bin\\onlypath.exe", L"probe.exe", L"sub\\probe.exe", L"decoy.exe",
              L"semi\\w.exe", L"a\\work\\pe.com"})
            parent_.Copy(e2e::EchoProgram(), name);
        WriteBytes(Join(parent_.path(), L"a\\work\\tool.ps1"), "Write-Output ran\r\n");
        WriteBytes(Join(parent_.path(), L"a\\work\\tool.com"), "not a program\r\n");
        WriteBytes(Join(parent_.path(), L"a\\work\\tool.bat"), "@echo ran>ran.txt\r\n");
    }
    std::wstring Path(const std::wstring& relative) const {
        return relative.empty() ? parent_.path() : Join(parent_.path(), relative);
    }
    std::wstring Work() const {
        return Path(L"a\\work");
    }
    // A run from the parent's folder, which is the chain's current directory.
    RunResult Run(const std::vector<std::wstring>& command) const {
        RunOptions options;
        options.workingDirectory = parent_.path();
        return RunChain(command, options);
    }

private:
    e2e::TempFolder parent_;
};

struct NameCase {
    const char* name;
    std::wstring program;  // "WORK" stands for the working directory's path
    std::wstring found;    // below the parent's folder; empty: not found
};

std::wstring Placed(std::wstring text, const std::wstring& work) {
    const size_t at = text.find(L"WORK");
    if (at != std::wstring::npos) text.replace(at, 4, work);
    if (text.rfind(L"DRIVE:", 0) == 0) text.replace(0, 6, work.substr(0, 2));
    if (text.rfind(L"OTHER:", 0) == 0)
        text.replace(0, 6, (towupper(work[0]) == L'C' ? L"D" : L"C") + std::wstring(L":"));
    return text;
}

class SafeStartNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeStartNameTest, RunsTheProgramOfTheWorkingDirectoryNeverADecoy) {
    NameLayout layout;
    const NameCase& c = GetParam();
    const RunResult result = layout.Run({L"--prepend", L"PATH=" + layout.Path(L"bin") + L";", L"--",
                                         layout.Work(), Placed(c.program, layout.Work()), L"x"});
    ASSERT_TRUE(result.exited);
    if (c.found.empty()) {
        EXPECT_EQ(result.exitCode, 127u) << result.output;
        EXPECT_EQ(result.output.find("echo: pid="), std::string::npos) << "a decoy ran: " << result.output;
        EXPECT_EQ(result.output.rfind(std::string(kOpening) + "wedge2: could not start ", 0), 0u)
            << result.output;
        return;
    }
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const e2e::EchoReport report = e2e::ReadEchoReport(result.output);
    ASSERT_TRUE(report.complete) << result.output;
    const std::wstring expected = L"\"" + FullPath(layout.Path(c.found)) + L"\" x";
    std::wstring line = report.commandLine;
    // A name given with the long-path prefix runs under that name.
    if (line.rfind(L"\"\\\\?\\", 0) == 0) line.erase(1, 4);
    EXPECT_EQ(Narrow(Lower(line)), Narrow(Lower(expected)));
    EXPECT_EQ(Narrow(Lower(report.currentDirectory)), Narrow(Lower(layout.Work())));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeStartNameTest,
    ::testing::Values(NameCase{"DotBackslash", L".\\probe", L"a\\work\\probe.exe"},
                      NameCase{"DotSlash", L"./probe", L"a\\work\\probe.exe"},
                      NameCase{"DotDot", L"..\\probe", L"a\\probe.exe"},
                      NameCase{"SubFolder", L"sub\\probe", L"a\\work\\sub\\probe.exe"},
                      NameCase{"ForwardSlashes", L"sub/probe.exe", L"a\\work\\sub\\probe.exe"},
                      NameCase{"DriveRelative", L"DRIVE:probe", L"a\\work\\probe.exe"},
                      NameCase{"DriveRelativeOfAnotherDrive", L"OTHER:probe", L""},
                      NameCase{"LongPathPrefix", L"\\\\?\\WORK\\probe", L"a\\work\\probe.exe"},
                      NameCase{"UncToNowhere", L"\\\\wedge-no-such-host.invalid\\share\\probe", L""},
                      NameCase{"DirectoryBeforePath", L"both", L"a\\work\\both.exe"},
                      NameCase{"OnPath", L"onlypath", L"bin\\onlypath.exe"},
                      NameCase{"FolderPartNeverOnPath", L"bin\\onlypath", L""},
                      NameCase{"OnlyInTheParentsFolder", L"decoy", L""},
                      NameCase{"OnlyInWedge2sFolder", L"wedge-run", L""},
                      NameCase{"OtherExtensionAsGiven", L"pe.com", L"a\\work\\pe.com"},
                      NameCase{"NoOtherExtensionGuessed", L"tool", L""}),
    [](const auto& param) { return std::string(param.param.name); });

// PATH's relative entries are read against the working directory.
TEST(SafeStartTest, RelativePathEntriesAreReadAgainstTheWorkingDirectory) {
    NameLayout layout;
    const RunResult dot = layout.Run({L"--set", L"PATH=.", L"--", layout.Work(), L"decoy"});
    ASSERT_TRUE(dot.exited);
    EXPECT_EQ(dot.exitCode, 127u) << "the parent's decoy ran: " << dot.output;
    const RunResult up = layout.Run({L"--set", L"PATH=..;", L"--", layout.Path(L"a\\work\\sub"), L"both"});
    ASSERT_TRUE(up.exited);
    EXPECT_EQ(up.exitCode, 0u) << up.output;
    EXPECT_EQ(Narrow(Lower(e2e::ReadEchoReport(up.output).commandLine)),
              Narrow(Lower(L"\"" + layout.Path(L"a\\work\\both.exe") + L"\"")));
}

// A working directory whose name holds ';' is one folder.
TEST(SafeStartTest, TheSemicolonDirectoryIsOneFolder) {
    NameLayout layout;
    const RunResult missing = layout.Run({L"--", layout.Path(L"semi;c"), L"w"});
    ASSERT_TRUE(missing.exited);
    EXPECT_EQ(missing.exitCode, 127u) << "semi\\w.exe ran: " << missing.output;
    EXPECT_EQ(missing.output.find("echo: pid="), std::string::npos) << missing.output;
    CopyFileW(e2e::EchoProgram().c_str(), layout.Path(L"semi;c\\w.exe").c_str(), FALSE);
    const RunResult found = layout.Run({L"--", layout.Path(L"semi;c"), L"w"});
    ASSERT_TRUE(found.exited);
    EXPECT_EQ(found.exitCode, 0u) << found.output;
    EXPECT_EQ(Narrow(Lower(e2e::ReadEchoReport(found.output).commandLine)),
              Narrow(Lower(L"\"" + layout.Path(L"semi;c\\w.exe") + L"\"")));
}

// Found but not a program: 126 and the system's reason, whatever the code.
TEST(SafeStartTest, AnotherExtensionThatWindowsCannotStartGetsTheSystemsReason) {
    NameLayout layout;
    for (const wchar_t* name : {L"tool.ps1", L"tool.com"}) {
        const RunResult result = layout.Run({L"--", layout.Work(), name});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 126u) << result.output;
        const size_t at = result.output.rfind("(error ");
        ASSERT_NE(at, std::string::npos) << result.output;
        const DWORD code = std::stoul(result.output.substr(at + 7));
        EXPECT_EQ(result.output, kOpening +
                                     Narrow(L"wedge2: could not start \"" + std::wstring(name) + L"\" in \"" +
                                            layout.Work() + L"\": ") +
                                     Reason(code, Join(layout.Work(), name)) + ".\r\n");
    }
    EXPECT_FALSE(Exists(layout.Path(L"a\\work\\ran.txt")));
}

// The not-found text says where the program was looked for.
TEST(SafeStartTest, NotFoundSaysWhereItWasLookedFor) {
    NameLayout layout;
    const RunResult result = layout.Run({L"--", layout.Work(), L"decoy"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 127u);
    EXPECT_TRUE(result.output.ends_with(
        Narrow(L"; looked for in \"" + layout.Work() +
               L"\" and on PATH only, not in the parent's folder or in wedge2's.\r\n")))
        << result.output;
}

}  // namespace
