// Win32 helpers of the programs' executors: text to a standard handle,
// environment reads, and the job that ends a process tree.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace wedge::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on both sides");

inline const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* Wide(std::u16string& text) {
    return reinterpret_cast<wchar_t*>(text.data());
}
inline std::u16string Utf16(const wchar_t* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// Every byte, in as many writes as it takes. False when a write fails.
bool WriteAll(HANDLE handle, const char* bytes, size_t size);

// Text to a standard handle: a console gets it as UTF-16, anything else as
// UTF-8, so that no code page cuts it.
void WriteText(HANDLE handle, std::u16string_view text);

// The value of an environment variable; absent when it is not set.
std::optional<std::u16string> ReadVariable(const wchar_t* name);

// The current directory; "." when the system cannot say.
std::u16string CurrentDirectory();

// CreateProcessW, created suspended with inherited handles, asked once more
// after a short pause when it fails with ERROR_INTERNAL_ERROR: Wine fails a
// start now and then so and succeeds when asked again. Any other code is
// final and stays the last error. `moreFlags` joins CREATE_SUSPENDED
// (EXTENDED_STARTUPINFO_PRESENT for a STARTUPINFOEXW with a handle list).
bool CreateSuspendedProcess(const wchar_t* application, std::u16string& commandLine, STARTUPINFOW* startup,
                            PROCESS_INFORMATION* created, DWORD moreFlags = 0);

// A job that ends every process in it when its last handle closes. No
// process in it can break away: one that asks is refused (access denied).
// Null when the system refuses a job.
HANDLE MakeKillOnCloseJob();

}  // namespace wedge::win32
