// Win32 helpers of the programs' executors: text to a standard handle,
// process starts, the system's random source, and the job that ends a
// process tree.
// Every handle these give out is owned (platform::OwnedHandle).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/owned_handle.h"

namespace wedge::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on both sides");

// Gives the text as the wchar_t string that a Win32 call takes; same units.
inline const wchar_t* AsWide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* AsWide(std::u16string& text) {
    return reinterpret_cast<wchar_t*>(text.data());
}
inline std::u16string Utf16(const wchar_t* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// Writes every byte, in as many writes as it takes; false when one fails.
bool WriteAll(HANDLE handle, const char* bytes, size_t size);

// Writes text to a standard handle: a console gets it as UTF-16, anything
// else as UTF-8, so that no code page cuts it.
void WriteText(HANDLE handle, std::u16string_view text);

// A process that CreateSuspendedProcess made: its main thread waits for
// ResumeThread.
struct SuspendedProcess {
    platform::OwnedHandle process;
    platform::OwnedHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;
};

// CreateProcessW with inherited handles, created suspended; `moreFlags`
// joins CREATE_SUSPENDED (EXTENDED_STARTUPINFO_PRESENT for a STARTUPINFOEXW).
// `environment`, a UTF-16 block, replaces the inherited one when given.
// False with the system's code as the last error.
bool CreateSuspendedProcess(const wchar_t* application, std::u16string& commandLine, STARTUPINFOW* startup,
                            SuspendedProcess* created, DWORD moreFlags = 0,
                            const std::u16string* environment = nullptr);

// Wine fails about one process start in a thousand with ERROR_INTERNAL_ERROR
// and succeeds when asked again. Runs `start` (true or false with the
// system's code as the last error) once more after a short pause when it
// failed with that code; any other code is final.
template <typename Start>
bool RetryOnceIfTransient(Start&& start) {
    constexpr DWORD kTransientRetryPauseMs = 50;
    if (start()) return true;
    if (::GetLastError() != ERROR_INTERNAL_ERROR) return false;
    ::Sleep(kTransientRetryPauseMs);
    return start();
}

// A proc-thread attribute list of `count` entries, deleted with its owner.
class AttributeList {
public:
    explicit AttributeList(DWORD count);
    ~AttributeList();
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    // False with the system's code as the last error when the list could
    // not be made.
    bool valid() const {
        return made_;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    }
    // UpdateProcThreadAttribute; `value` must outlive the process start.
    bool Set(DWORD_PTR attribute, void* value, SIZE_T size);

private:
    std::unique_ptr<char[]> storage_;
    bool made_ = false;
};

// Fills `bytes` from the system's random source (RtlGenRandom, loaded only
// by a caller that needs it); false with the system's code as the last
// error.
bool FillRandom(void* bytes, size_t size);

// This process's environment block, the two NULs at its end included.
std::u16string EnvironmentBlock();

// Makes a job that ends every process in it when its last handle closes.
// No process in it can break away: one that asks is refused (access
// denied). Not valid when the system refuses a job.
platform::OwnedHandle MakeKillOnCloseJob();

}  // namespace wedge::win32
