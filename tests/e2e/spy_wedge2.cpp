// A stand-in for wedge2 that reports what it received (see spy_report.h):
// its command line, its start-up record, chosen variables, its directory and
// its standard handles; then it acts as its environment asks.
#include <windows.h>

#include <string>
#include <vector>

#include "spy_report.h"

namespace {

// Gives raw counter ticks, not milliseconds: a difference of two of them must be divided by the
// counter's frequency to become a time.
LONGLONG Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Tells an empty variable from a missing one through `present`, since both give a length of 0. The
// buffer of 32768 units holds the longest value Windows allows with its terminator.
std::wstring Variable(const wchar_t* name, bool* present) {
    std::wstring value(32768, L'\0');
    // An empty value also returns 0, so a stale ERROR_ENVVAR_NOT_FOUND from an earlier call would
    // make it look absent.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    *present = n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    // On success n leaves out the terminator; if the value did not fit, n is the size needed, and
    // the result becomes empty.
    value.resize(n < value.size() ? n : 0);
    return value;
}

// Drops empty parts: "a,,b," gives "a" and "b", and an empty text gives none. The parts are
// copies, so they outlive the text.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Written beside the target and moved into place, so a reader never sees half.
void WriteWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The handle was opened without sharing, so it must be closed before the file can be moved.
    CloseHandle(file);
    MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Line(const std::wstring& name, const std::wstring& value) {
    return e2e::EncodeSpyLine(name, value);
}

// Takes `start` from main instead of reading the counter here, so that the time spent gathering
// the report counts as part of the run.
std::string Report(LONGLONG start) {
    std::string report;
    report += Line(L"commandLine", GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (startup.lpTitle != nullptr) report += Line(L"title", startup.lpTitle);
    report += Line(L"showWindow", std::to_wstring(startup.wShowWindow));
    report += Line(L"xCountChars", std::to_wstring(startup.dwXCountChars));
    report += Line(L"yCountChars", std::to_wstring(startup.dwYCountChars));
    report += Line(L"flags", std::to_wstring(startup.dwFlags));
    report += Line(L"processId", std::to_wstring(GetCurrentProcessId()));
    std::wstring directory(32768, L'\0');
    // The returned length leaves out the terminator, so the resize trims the buffer to the path; a
    // failure returns 0 and reports an empty directory.
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    report += Line(L"currentDirectory", directory);
    report += Line(L"stdinType", std::to_wstring(GetFileType(GetStdHandle(STD_INPUT_HANDLE))));
    report += Line(L"stdoutType", std::to_wstring(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE))));
    report += Line(L"stderrType", std::to_wstring(GetFileType(GetStdHandle(STD_ERROR_HANDLE))));
    bool present = false;
    // Without a list the loop has no names and the report has neither env nor absent lines.
    // `present` is then reused for each name.
    for (const std::wstring& name : Split(Variable(e2e::kSpyEnvironmentVariable, &present), L';')) {
        std::wstring value = Variable(name.c_str(), &present);
        report += present ? Line(L"env:" + name, value) : Line(L"absent:" + name, L"");
    }
    report += Line(L"startCounter", std::to_wstring(start));
    return report;
}

// Sends at most 65536 bytes a call and goes on from what was taken: 150000 bytes go as 65536,
// 65536 and 18928 if each call takes all. A failed or empty write drops the rest silently.
void Write(DWORD which, const std::string& bytes) {
    HANDLE handle = GetStdHandle(which);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() - done < 65536 ? bytes.size() - done : 65536);
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

// The wedge's pid is the first number after the quoted path.
DWORD WedgeProcessId() {
    const wchar_t* line = GetCommandLineW();
    // The search starts behind the opening quote, so it finds the closing one. wcstoul then skips
    // the space and stops at the first non-digit; without a closing quote the pid is 0.
    const wchar_t* end = wcschr(line + 1, L'"');
    return end ? static_cast<DWORD>(wcstoul(end + 1, nullptr, 10)) : 0;
}

// Closes every handle that the wedge holds to this process. Handle values are
// small multiples of four; each is tried.
int CutWedgeHandles() {
    HANDLE wedge = OpenProcess(PROCESS_DUP_HANDLE, FALSE, WedgeProcessId());
    if (wedge == nullptr) return 0;
    int cut = 0;
    // Tries 4 to 0x3FFC, 4095 values; those that are no open handle fail to duplicate and are
    // skipped.
    for (UINT_PTR value = 4; value < 0x4000; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(wedge, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            continue;
        // The first copy is only for looking, and leaves the wedge's handle open. GetProcessId
        // gives 0 for what is not a process, which never equals our own id.
        const bool ours = GetProcessId(copy) == GetCurrentProcessId();
        CloseHandle(copy);
        // Wine refuses a close without a target process; take the handle over instead.
        HANDLE moved = nullptr;
        // DUPLICATE_CLOSE_SOURCE closes the handle in the wedge, and the copy made here is closed
        // in turn.
        if (ours && DuplicateHandle(wedge, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &moved, 0,
                                    FALSE, DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
            CloseHandle(moved);
            ++cut;
        }
    }
    CloseHandle(wedge);
    return cut;
}

}  // namespace

int main() {
    const LONGLONG start = Now();
    bool present = false;
    const std::wstring reportPath = Variable(e2e::kSpyReportVariable, &present);
    // Comes before the actions, so a test can read the report while the spy still sleeps or after
    // "exit:N". Without a path the actions still run.
    if (!reportPath.empty()) WriteWhole(reportPath, Report(start));

    int cut = 0;
    for (const std::wstring& action : Split(Variable(e2e::kSpyActionsVariable, &present), L',')) {
        const size_t colon = action.find(L':');
        // "sleep:200" gives "sleep" and 200; "mark" has no colon, so substr takes it whole and the
        // number is 0. An unknown verb does nothing.
        const std::wstring verb = action.substr(0, colon);
        const unsigned long number =
            colon == std::wstring::npos ? 0 : wcstoul(action.c_str() + colon + 1, nullptr, 10);
        if (verb == L"mark") {
            Write(STD_OUTPUT_HANDLE, e2e::kSpyStdoutMark);
            Write(STD_ERROR_HANDLE, e2e::kSpyStderrMark);
        } else if (verb == L"out") {
            Write(STD_OUTPUT_HANDLE, e2e::SpyPattern(number));
        } else if (verb == L"stdin") {
            char buffer[4096];
            DWORD got = 0;
            // Ends on an empty read or a failed one, as when the writer of a pipe has closed its
            // end.
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
                Write(STD_OUTPUT_HANDLE, std::string(buffer, got));
        } else if (verb == L"sleep") {
            Sleep(number);
        } else if (verb == L"cut") {
            cut += CutWedgeHandles();
        } else if (verb == L"exit") {
            ExitProcess(static_cast<UINT>(number));
        }
    }

    // Reached only when no action exited, so endCounter is read after the last action, and `cut`
    // is the sum over all "cut" actions.
    if (!reportPath.empty())
        WriteWhole(reportPath + L".end",
                   Line(L"endCounter", std::to_wstring(Now())) + Line(L"cutHandles", std::to_wstring(cut)));
    return 0;
}
