// The Windows parent of the end-to-end tests: starts a program with pipes
// for standard input and standard error, as the real parent starts the
// wedge, and reads standard error to its end.
#pragma once

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A joinable thread over CreateThread: the win32 thread model of the
// compiler has no std::thread.
class Thread {
public:
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
        if (handle_ == nullptr) throw std::runtime_error("CreateThread failed");
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() {
        Join();
    }
    // Whether the thread has ended within `timeoutMs`; joined then.
    bool Join(DWORD timeoutMs = INFINITE) {
        if (handle_ == nullptr) return true;
        if (WaitForSingleObject(handle_, timeoutMs) != WAIT_OBJECT_0) return false;
        CloseHandle(handle_);
        handle_ = nullptr;
        return true;
    }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Thread*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    HANDLE handle_ = nullptr;
};

// Folder of the shipped programs (..\dist beside the test program's folder).
std::wstring DistDir();
// Folder of the test program and its helpers (spy wedge2, fixtures).
std::wstring E2eDir();
std::wstring Join(const std::wstring& folder, const std::wstring& name);

// A fresh folder below %TEMP%, removed with its contents at scope end.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& nameHint = L"wedge-e2e");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const {
        return path_;
    }
    // Copies a file into the folder under a new name; returns the new path.
    std::wstring Copy(const std::wstring& source, const std::wstring& newName) const;
    std::wstring Sub(const std::wstring& name) const;  // makes a subfolder

private:
    std::wstring path_;
};

struct RunOptions {
    // Written to the program's standard input, which is then closed.
    std::string input;
    // Environment changes for the child, applied to this process for the
    // start and undone after it (name, value; empty value removes).
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    DWORD timeoutMs = 60000;
    // Called with the child's process handle and the read end of its
    // standard error once the child has started; return false to stop
    // reading (the read end is then closed and the child left running).
    std::function<bool(HANDLE process, HANDLE errorRead)> whileRunning;
    // Working directory of the child; empty means this process's.
    std::wstring workingDirectory;
    // The whole command line, in place of "\"program\" " + tail, when not empty.
    std::wstring commandLine;
    // When not empty, a variable set for the start to the value of the child's
    // standard error handle, in decimal (as an inherited value reads there).
    std::wstring errorHandleVariable;
    // CreateProcessW's creation flags for the child.
    DWORD creationFlags = 0;
    // The child's whole environment block ("NAME=value" entries, each with
    // its NUL, and one NUL more), in place of this process's, when not empty.
    std::wstring environmentBlock;
    // The child's standard output: none, the write end of its standard error
    // pipe (as the wedge gives wedge2), or a pipe of its own read into
    // RunResult::output (RunProgram then also waits for that pipe's end).
    enum class Output { None, SameAsError, Captured } output = Output::None;
};

struct RunResult {
    bool started = false;
    DWORD startError = 0;
    std::string bytes;   // everything read from standard error
    std::string output;  // standard output, with Output::Captured
    bool exited = false;
    DWORD exitCode = 0;
    DWORD processId = 0;
    HANDLE process = nullptr;  // kept open when the child did not exit
};

// Starts `program` with the command line "\"program\" " + tail.
RunResult RunProgram(const std::wstring& program, const std::wstring& tail, const RunOptions& options = {});

// CreateProcessW with inherited handles, tried again when Wine fails it
// with ERROR_INTERNAL_ERROR; the system's code when it fails, else 0.
DWORD StartInheriting(const std::wstring& program, std::wstring line, const STARTUPINFOW& startup,
                      PROCESS_INFORMATION* info);

// A variable of this process for a scope; the children started in it
// inherit it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() {
        SetEnvironmentVariableW(name_, nullptr);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

// Whether this runs under Wine, whose consoles differ from Windows' in ways
// that some tests must allow for.
bool UnderWine();

// Whether the process `processId` is gone, or goes within `timeoutMs`.
bool Ends(DWORD processId, DWORD timeoutMs);

// The system text for a code as the wedge writes it: FormatMessageW at run
// time, LF as CR LF, cut before the first unit above U+00FF.
std::string SystemTextBytes(DWORD code);
// Text as the wedge writes it (ISO 8859-1, LF as CR LF, cut at > U+00FF).
std::string WedgeBytes(const std::wstring& text);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);  // UTF-8

}  // namespace e2e
