/*
 * Starts programs with pipes on their standard handles and gathers what they write, next to small
 * helpers for paths, text and temporary folders. RunProgram is the way in: it calls
 * RunProgramOnce, which makes the pipes, changes this process's environment for the start, reads
 * the child's streams to their end and then waits for its exit, and it runs the whole again when
 * HitTransientFailure finds Wine's passing error. WedgeBytes and SystemTextBytes build the bytes
 * that tests compare with a captured stream. Because a start alters the environment of the whole
 * process, runs must not overlap.
 */
#include "harness.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace e2e {

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

// Cuts the running program's path before its last backslash, so the result carries no trailing
// separator; DistDir counts on that when it cuts once more.
std::wstring E2eDir() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L'\\'));
}

// Takes the sibling of the test folder: D:\out\e2e is cut to D:\out and becomes D:\out\dist.
std::wstring DistDir() {
    std::wstring e2e = E2eDir();
    return Join(e2e.substr(0, e2e.find_last_of(L'\\')), L"dist");
}

// Converts in two calls, the first for the length and the second for the text. The length is
// passed explicitly, so no terminator is counted and inner NULs survive. Empty text returns early
// because the API rejects a length of zero.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

// Empties the folder depth first, since RemoveDirectoryW takes only an empty one. Failures are
// passed over, so a file still in use stays behind together with its folders.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(folder, L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Without this the recursion would go into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            std::wstring full = Join(folder, name);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &data));
        // An open search keeps the folder in use, so it ends before the removal.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Tries names of the form hint-pid-number, such as wedge-e2e-1234-1. CreateDirectoryW fails on a
// name that exists, so success proves that the folder is new, and a leftover of an earlier process
// with the same pid just costs another number.
TempFolder::TempFolder(const std::wstring& nameHint) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) throw std::runtime_error("GetTempPathW failed");
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstring candidate = Join(temp, nameHint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                std::to_wstring(InterlockedIncrement(&counter)));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not make a temporary folder");
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

// An existing target is overwritten.
std::wstring TempFolder::Copy(const std::wstring& source, const std::wstring& newName) const {
    std::wstring target = Join(path_, newName);
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE))
        throw std::runtime_error("CopyFileW failed for " + Narrow(source));
    return target;
}

// The result of the creation is not looked at, so a subfolder that already exists is returned in
// the same way.
std::wstring TempFolder::Sub(const std::wstring& name) const {
    std::wstring folder = Join(path_, name);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Wine's ntdll exports wine_get_version and that of Windows does not.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A timeout of 0 asks for the present state without waiting.
bool Ends(DWORD processId, DWORD timeoutMs) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return true;  // already gone
    const bool ended = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

namespace {

// Makes one attempt. A process that cannot be created is reported through startError, while a pipe
// that cannot be made throws.
RunResult RunProgramOnce(const std::wstring& program, const std::wstring& tail, const RunOptions& options) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0) ||
        !CreatePipe(&errorRead, &errorWrite, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // The parent's own ends must not leak into the child.
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    HANDLE outputRead = nullptr, outputWrite = nullptr;
    if (options.output == RunOptions::Output::Captured) {
        if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    }
    // With SameAsError both streams are the same handle, so the child's output and error bytes
    // arrive in the order it wrote them. With None the handle stays null.
    startup.hStdOutput = options.output == RunOptions::Output::SameAsError ? errorWrite : outputWrite;
    startup.hStdError = errorWrite;
    PROCESS_INFORMATION info{};
    std::wstring commandLine =
        options.commandLine.empty() ? L"\"" + program + L"\" " + tail : options.commandLine;

    // The handle variable can be added only now that the pipe exists; an inherited handle has the
    // same value in the child.
    std::vector<std::pair<std::wstring, std::wstring>> environment = options.environment;
    if (!options.errorHandleVariable.empty())
        environment.emplace_back(options.errorHandleVariable,
                                 std::to_wstring(reinterpret_cast<uintptr_t>(errorWrite)));
    // The old values are kept for the time after the start. One that reads as empty is saved as an
    // empty string, which the restoring loop turns into a removal.
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const auto& [name, value] : environment) {
        std::wstring old(32768, L'\0');
        DWORD n = GetEnvironmentVariableW(name.c_str(), old.data(), static_cast<DWORD>(old.size()));
        saved.emplace_back(name, n ? old.substr(0, n) : std::wstring());
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    std::wstring block = options.environmentBlock;
    // CreateProcessW may write into the command line, so it gets a local, writable string.
    BOOL created = CreateProcessW(
        program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        options.creationFlags | (block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
        block.empty() ? nullptr : block.data(),
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup, &info);
    // Read before the environment is restored, as later system calls may replace the last error.
    result.startError = created ? 0 : GetLastError();
    for (const auto& [name, value] : saved)
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    // The child has its own copies now. While this process held a write end, the reads below would
    // never see the end of the pipe.
    CloseHandle(inputRead);
    CloseHandle(errorWrite);
    if (outputWrite) CloseHandle(outputWrite);
    if (!created) {
        CloseHandle(inputWrite);
        CloseHandle(errorRead);
        if (outputRead) CloseHandle(outputRead);
        return result;
    }
    result.started = true;
    result.processId = info.dwProcessId;
    CloseHandle(info.hThread);

    // Feed standard input from a thread so a child that reads late cannot block us.
    Thread feeder([inputWrite, input = options.input] {
        // The thread owns the write end; closing it is what gives the child the end of its input.
        DWORD written = 0;
        if (!input.empty())
            WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        CloseHandle(inputWrite);
    });

    // Standard output is drained beside standard error, or a child that fills one pipe would block
    // while this process waits on the other.
    Thread outputReader([outputRead, &result] {
        if (outputRead == nullptr) return;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(outputRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
            result.output.append(buffer, got);
        CloseHandle(outputRead);
    });

    bool keepReading = true;
    if (options.whileRunning) keepReading = options.whileRunning(info.hProcess, errorRead);
    if (keepReading) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
            result.bytes.append(buffer, got);
    }
    // After an early stop this closing is what the child sees as its parent going away.
    CloseHandle(errorRead);
    feeder.Join();
    // The reader appends to the local result, so it must end before the function returns.
    outputReader.Join();

    // The timeout starts after the streams have ended, not at the start of the child. When it runs
    // out, the open process handle passes to the caller.
    if (WaitForSingleObject(info.hProcess, options.timeoutMs) == WAIT_OBJECT_0) {
        result.exited = true;
        GetExitCodeProcess(info.hProcess, &result.exitCode);
        CloseHandle(info.hProcess);
    } else {
        result.process = info.hProcess;
    }
    return result;
}

// Wine fails a process creation now and then with ERROR_INTERNAL_ERROR; it
// succeeds when tried again. Only that code, seen by this parent or reported
// by a program of the chain, earns another run.
bool HitTransientFailure(const RunResult& result) {
    // wedge-run hands its output down: the wedge's report is then there.
    for (const std::string* stream : {&result.bytes, &result.output})
        if (stream->find("error # 1359 ") != std::string::npos ||
            stream->find("(error 1359)") != std::string::npos)
            return true;
    return result.startError == ERROR_INTERNAL_ERROR;
}

}  // namespace

// Makes up to three attempts 50 ms apart, and gives up at once on a code other than
// ERROR_INTERNAL_ERROR. The line is taken by value because CreateProcessW may change it.
DWORD StartInheriting(const std::wstring& program, std::wstring line, const STARTUPINFOW& startup,
                      PROCESS_INFORMATION* info) {
    DWORD error = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        STARTUPINFOW copy = startup;
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &copy,
                           info))
            return 0;
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
        Sleep(50);
    }
    return error;
}

// Repeats the whole run, input and whileRunning included, so a callback must bear being called up
// to three times. The third result is returned whatever it holds.
RunResult RunProgram(const std::wstring& program, const std::wstring& tail, const RunOptions& options) {
    for (int attempt = 1;; ++attempt) {
        RunResult result = RunProgramOnce(program, tail, options);
        if (attempt == 3 || !HitTransientFailure(result)) return result;
        // A child left over from the attempt being dropped is ended, so that it cannot disturb the
        // next one.
        if (result.process != nullptr) {
            TerminateProcess(result.process, 1);
            CloseHandle(result.process);
        }
        Sleep(50);
    }
}

// Turns the units of é, LF, Ж, x into the bytes E9 0D 0A: LF gains a CR, and Ж (U+0416) ends the
// text, so x is lost too.
std::string WedgeBytes(const std::wstring& text) {
    std::string bytes;
    for (wchar_t unit : text) {
        if (static_cast<unsigned>(unit) > 0xFF) break;
        if (unit == L'\n') bytes.push_back('\r');
        bytes.push_back(static_cast<char>(unit));
    }
    return bytes;
}

// The system allocates the text, hence the LocalFree. A CR LF inside it comes out as CR CR LF,
// since WedgeBytes adds a CR to any LF. A code without a text gives an empty string.
std::string SystemTextBytes(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring value = (n && text) ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    return WedgeBytes(value);
}

}  // namespace e2e
