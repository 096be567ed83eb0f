// The operating-system surface of the wedge. Each routine stands for the
// Windows call it is named after, with UTF-16 text as char16_t. The build
// links exactly one implementation: win32/ for the real program, sim/ for
// native tests, fuzzers and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wedge::platform {

using Handle = void*;

// INVALID_HANDLE_VALUE.
Handle InvalidHandle();
// Neither null nor INVALID_HANDLE_VALUE.
bool IsUsableHandle(Handle handle);

enum class StdHandle { Input, Output, Error };

inline constexpr uint32_t kFileTypeUnknown = 0;
inline constexpr uint32_t kFileTypeDisk = 1;
inline constexpr uint32_t kFileTypeChar = 2;
inline constexpr uint32_t kFileTypePipe = 3;

inline constexpr uint16_t kC1Alpha = 0x0100;
inline constexpr uint16_t kC1Space = 0x0008;

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

inline constexpr uint32_t kPlatformWin32Windows = 1;

// STARTUPINFOW.dwFlags and wShowWindow.
inline constexpr uint32_t kStartUseShowWindow = 0x001;
inline constexpr uint32_t kStartUseCountChars = 0x008;
inline constexpr uint32_t kStartUseStdHandles = 0x100;
inline constexpr uint16_t kShowHide = 0;
inline constexpr uint16_t kShowNormal = 1;
inline constexpr uint16_t kShowMinNoActive = 7;

// CreateProcessW takes a command line of at most this many units, the
// terminator included; Windows refuses a longer one and Wine cuts it.
inline constexpr size_t kLongestCommandLineUnits = 32767;

// CreateProcessW creation flags.
inline constexpr uint32_t kCreateNewConsole = 0x010;
inline constexpr uint32_t kCreateNewProcessGroup = 0x200;

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorEnvVarNotFound = 203;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorMrMidNotFound = 317;
inline constexpr uint32_t kErrorInternalError = 1359;

// --- Command line and characters -------------------------------------------

const char16_t* GetCommandLineW();
// One character forward; at the terminating NUL it returns the same position.
const char16_t* CharNextW(const char16_t* position);
// GetStringTypeW with CT_CTYPE1 for one unit; 0 when the call fails.
uint16_t GetStringTypeW(char16_t unit);

// --- This process ----------------------------------------------------------

// GetModuleFileNameW(NULL, buffer, size).
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size);
uint32_t GetCurrentProcessId();
uint32_t GetLastError();
void SetLastError(uint32_t code);

// --- Handles and error texts -----------------------------------------------

Handle GetStdHandle(StdHandle which);
uint32_t GetFileType(Handle handle);
bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written);
bool CloseHandle(Handle handle);
// FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER
// | FORMAT_MESSAGE_IGNORE_INSERTS and the user's default language. Returns the
// length of the text; on success *text owns it (release with LocalFree). On
// failure it returns 0 and *text is left as the caller set it.
uint32_t FormatMessageW(uint32_t code, char16_t** text);
void LocalFree(void* memory);

// --- Environment -----------------------------------------------------------

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t capacity);
// A null value removes the variable.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

// --- Files -----------------------------------------------------------------

// SearchPathW(path, fileName, NULL, bufferLength, buffer, NULL); path may be
// null for the default search order.
uint32_t SearchPathW(const char16_t* path, const char16_t* fileName, uint32_t bufferLength, char16_t* buffer);
uint32_t GetFileAttributesW(const char16_t* path);
uint32_t GetCurrentDirectoryW(uint32_t bufferLength, char16_t* buffer);
uint32_t GetFullPathNameW(const char16_t* path, uint32_t bufferLength, char16_t* buffer);
// The system's own folder (System32), where its cmd.exe lies.
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t bufferLength);
// CreateFileW for reading raw bytes, sharing read, write and delete, without
// locking. Returns InvalidHandle() on failure.
Handle OpenFileForReading(const char16_t* path);
bool GetFileSizeEx(Handle file, int64_t* size);
// Positions the file at an offset from its start; a negative offset fails.
bool SetFilePointerEx(Handle file, int64_t offset);
bool ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read);

// --- Processes -------------------------------------------------------------

// GetVersionExW; *platformId receives dwPlatformId.
bool GetVersionExW(uint32_t* platformId);

struct StartupRecord {
    const char16_t* title = nullptr;
    uint32_t xCountChars = 0;
    uint32_t yCountChars = 0;
    uint32_t flags = 0;
    uint16_t showWindow = 0;
    Handle stdInput = nullptr;
    Handle stdOutput = nullptr;
    Handle stdError = nullptr;
};

struct ProcessInformation {
    Handle process = nullptr;
    Handle thread = nullptr;
    uint32_t processId = 0;
    uint32_t threadId = 0;
};

// CreateProcessW with no application name, no security attributes, no
// environment block and no current directory; the start-up record is filled
// from `startup` with its real size.
bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                    const StartupRecord& startup, ProcessInformation* information);
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);

}  // namespace wedge::platform
