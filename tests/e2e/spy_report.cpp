/*
 * Moves a spy program's findings to the test through a text file whose lines are a name and a
 * value in hex. SpyFolder puts the programs into one folder, and its Run hands the report path,
 * actions and variable names over in environment variables. WaitForSpyReport polls until the file
 * exists, then ReadSpyReport decodes it, together with a second file ending in ".end" if there is
 * one.
 */
#include "spy_report.h"

#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

// Four hex digits make one UTF-16 unit, so "00410062" gives "Ab". One to three digits left at the
// end are ignored, and std::stoul throws if a group doesn't start with a hex digit.
std::wstring DecodeHex(const std::string& hex) {
    std::wstring text;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        text.push_back(static_cast<wchar_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return text;
}

bool ReadLines(const std::wstring& path, std::map<std::wstring, std::wstring>* items) {
    // Sharing write and delete lets the open succeed while the writer still holds the file.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        (*items)[DecodeHex(line.substr(0, space))] = DecodeHex(line.substr(space + 1));
    }
    return true;
}

// A missing name gives 0, just like a reported 0; text that isn't a decimal number throws.
DWORD Number(const std::map<std::wstring, std::wstring>& items, const wchar_t* name) {
    auto found = items.find(name);
    return found == items.end() ? 0 : static_cast<DWORD>(std::stoul(found->second));
}

LONGLONG Counter(const std::map<std::wstring, std::wstring>& items, const wchar_t* name) {
    auto found = items.find(name);
    return found == items.end() ? 0 : std::stoll(found->second);
}

}  // namespace

// Hex keeps spaces and line breaks in the text from being taken for separators: "A" and "b c"
// become "0041 006200200063".
std::string EncodeSpyLine(const std::wstring& name, const std::wstring& value) {
    static const char digits[] = "0123456789abcdef";
    std::string line;
    for (const std::wstring* text : {&name, &value}) {
        if (text == &value) line.push_back(' ');
        for (wchar_t unit : *text)
            for (int shift = 12; shift >= 0; shift -= 4) line.push_back(digits[(unit >> shift) & 15]);
    }
    line.push_back('\n');
    return line;
}

std::wstring SpyProgram() {
    return Join(E2eDir(), L"spy_wedge2.exe");
}

std::vector<std::pair<std::wstring, std::wstring>> SpyEnvironment(const std::wstring& reportPath,
                                                                  const std::wstring& actions,
                                                                  const std::wstring& variables) {
    return {{kSpyReportVariable, reportPath},
            {kSpyActionsVariable, actions},
            {kSpyEnvironmentVariable, variables}};
}

bool ReadSpyReport(const std::wstring& reportPath, SpyReport* report) {
    std::map<std::wstring, std::wstring> items;
    if (!ReadLines(reportPath, &items)) return false;
    // Filled apart from *report, which stays untouched if reading fails.
    SpyReport r;
    r.commandLine = items[L"commandLine"];
    // Must come before the items[L"title"] lookup, which inserts an empty title when there is
    // none.
    r.hasTitle = items.count(L"title") != 0;
    r.title = items[L"title"];
    r.showWindow = Number(items, L"showWindow");
    r.xCountChars = Number(items, L"xCountChars");
    r.yCountChars = Number(items, L"yCountChars");
    r.flags = Number(items, L"flags");
    r.processId = Number(items, L"processId");
    r.currentDirectory = items[L"currentDirectory"];
    r.stdinType = Number(items, L"stdinType");
    r.stdoutType = Number(items, L"stdoutType");
    r.stderrType = Number(items, L"stderrType");
    r.startCounter = Counter(items, L"startCounter");
    const std::wstring prefix = L"env:";
    const std::wstring absent = L"absent:";
    // "env:X" stores a value under "X", "absent:X" stores nullopt. The map is sorted, so if both
    // exist "env:" comes later and wins.
    for (const auto& [name, value] : items) {
        if (name.rfind(prefix, 0) == 0) r.environment[name.substr(prefix.size())] = value;
        if (name.rfind(absent, 0) == 0) r.environment[name.substr(absent.size())] = std::nullopt;
    }
    // Without the ".end" file the report still counts as read, and these two fields keep their
    // defaults.
    std::map<std::wstring, std::wstring> end;
    if (ReadLines(reportPath + L".end", &end)) {
        r.endCounter = Counter(end, L"endCounter");
        r.cutHandles = static_cast<int>(Number(end, L"cutHandles"));
    }
    *report = std::move(r);
    return true;
}

SpyFolder::SpyFolder(const std::wstring& hint, const std::wstring& spyName, const std::wstring& wedgeName)
    : folder_(hint) {
    wedge_ = folder_.Copy(Join(DistDir(), L"wedge.exe"), wedgeName);
    if (!spyName.empty()) folder_.Copy(SpyProgram(), spyName);
    report_ = Join(folder_.path(), L"spy-report.txt");
}

RunResult SpyFolder::Run(const std::wstring& tail, const std::wstring& actions, const std::wstring& variables,
                         RunOptions options) const {
    // The options are a copy, so the caller's own list doesn't grow from run to run.
    for (auto& setting : SpyEnvironment(report_, actions, variables)) options.environment.push_back(setting);
    return RunProgram(wedge_, tail, options);
}

bool WaitForSpyReport(const std::wstring& reportPath, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Looked at before the deadline, so a timeout of 0 still checks once. Existence alone is
        // tested, not whether every line is written.
        if (GetFileAttributesW(reportPath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
}

}  // namespace e2e
