// The real operating-system surface. The only file of the wedge that sees
// <windows.h>; wchar_t and char16_t are the same units here.
#include <windows.h>

#include "platform/platform.h"

// Puts the functions of platform.h onto Win32, mostly one system call each, with char16_t pointers
// recast as wchar_t, BOOL results turned into bool and the seam's own records copied field by
// field. Constants cross the seam untranslated, which the compile-time checks below make sound: a
// value that differed would stop the build. Failures are told by the return value, while their
// reason stays in the thread's last error, so a caller reads GetLastError before making another
// system call. The one state kept between calls is the lookup in CharNextW.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

// The values that platform.h copies from <windows.h>.
namespace seam = wedge::platform;
static_assert(seam::kFileTypeUnknown == FILE_TYPE_UNKNOWN && seam::kFileTypeDisk == FILE_TYPE_DISK &&
              seam::kFileTypeChar == FILE_TYPE_CHAR && seam::kFileTypePipe == FILE_TYPE_PIPE);
static_assert(seam::kC1Alpha == C1_ALPHA && seam::kC1Space == C1_SPACE);
static_assert(seam::kWaitObject0 == WAIT_OBJECT_0 && seam::kWaitTimeout == WAIT_TIMEOUT &&
              seam::kWaitFailed == WAIT_FAILED);
static_assert(seam::kPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(seam::kStartUseShowWindow == STARTF_USESHOWWINDOW &&
              seam::kStartUseCountChars == STARTF_USECOUNTCHARS &&
              seam::kStartUseStdHandles == STARTF_USESTDHANDLES);
static_assert(seam::kShowHide == SW_HIDE && seam::kShowNormal == SW_SHOWNORMAL &&
              seam::kShowMinNoActive == SW_SHOWMINNOACTIVE);
static_assert(seam::kCreateNewConsole == CREATE_NEW_CONSOLE &&
              seam::kCreateNewProcessGroup == CREATE_NEW_PROCESS_GROUP);
static_assert(seam::kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES &&
              seam::kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY &&
              seam::kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(
    seam::kErrorSuccess == ERROR_SUCCESS && seam::kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
    seam::kErrorPathNotFound == ERROR_PATH_NOT_FOUND && seam::kErrorAccessDenied == ERROR_ACCESS_DENIED &&
    seam::kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
    seam::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && seam::kErrorOutOfMemory == ERROR_OUTOFMEMORY &&
    seam::kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
    seam::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER &&
    seam::kErrorNegativeSeek == ERROR_NEGATIVE_SEEK && seam::kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT &&
    seam::kErrorEnvVarNotFound == ERROR_ENVVAR_NOT_FOUND &&
    seam::kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE && seam::kErrorNoData == ERROR_NO_DATA &&
    seam::kErrorDirectory == ERROR_DIRECTORY && seam::kErrorMrMidNotFound == ERROR_MR_MID_NOT_FOUND &&
    seam::kErrorInternalError == ERROR_INTERNAL_ERROR);

namespace wedge::platform {
namespace {

// Only the pointer's type changes: nothing is copied, so the system writes straight into the
// caller's buffer, and null stays null, which some calls give a meaning of its own.
const wchar_t* W(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* W(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}

}  // namespace

Handle InvalidHandle() {
    return INVALID_HANDLE_VALUE;
}

// Win32 has two values for no handle: GetStdHandle gives null when the process has none, while
// CreateFileW reports failure with INVALID_HANDLE_VALUE.
bool IsUsableHandle(Handle handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

const char16_t* GetCommandLineW() {
    return reinterpret_cast<const char16_t*>(::GetCommandLineW());
}

// CharNextW steps past one unit and the combining marks after it. No unit
// below U+0080 is a combining mark, so when the next unit is one of them the
// answer is the next position, and USER32, which costs a GUI program about
// 10 ms of start-up under Wine, is loaded only for the other units.
const char16_t* CharNextW(const char16_t* position) {
    // Staying on the terminator keeps a loop from running past the text, and makes the read of
    // position[1] below stay inside it.
    if (*position == 0) return position;
    // In u"ab" at 'a' the next unit is 0x62, so the answer is one step on. In 'e' followed by
    // U+0301 the next unit is 0x301, so the system is asked. The terminator is below 0x80 too, so
    // the last unit of a text never needs USER32.
    if (position[1] < 0x80) return position + 1;
    using CharNext = wchar_t*(WINAPI*)(const wchar_t*);
    // The wedge has one thread; a plain flag spares the runtime's guard.
    static CharNext systemCharNext = nullptr;
    static bool looked = false;
    if (!looked) {
        // Set before the load, so that a failed lookup is not tried again at every call. The
        // library is never freed, since the pointer kept here leads into it.
        looked = true;
        HMODULE user32 = ::LoadLibraryW(L"user32.dll");
        FARPROC found = user32 ? ::GetProcAddress(user32, "CharNextW") : nullptr;
        // The step through void (*)() avoids GCC's warning about casts between unlike function
        // types; a null result stays null.
        systemCharNext = reinterpret_cast<CharNext>(reinterpret_cast<void (*)()>(found));
    }
    // Without USER32 no mark can be told; one unit is the nearest answer.
    if (systemCharNext == nullptr) return position + 1;
    return reinterpret_cast<const char16_t*>(systemCharNext(W(position)));
}

uint16_t GetStringTypeW(char16_t unit) {
    WORD type = 0;
    wchar_t text = static_cast<wchar_t>(unit);
    // Zero has no class bit set, so on failure the unit counts as neither a letter nor a space.
    if (!::GetStringTypeW(CT_CTYPE1, &text, 1, &type)) return 0;
    return type;
}

uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(nullptr, W(buffer), size);
}

uint32_t GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t code) {
    ::SetLastError(code);
}

Handle GetStdHandle(StdHandle which) {
    DWORD id = which == StdHandle::Input    ? STD_INPUT_HANDLE
               : which == StdHandle::Output ? STD_OUTPUT_HANDLE
                                            : STD_ERROR_HANDLE;
    return ::GetStdHandle(id);
}

uint32_t GetFileType(Handle handle) {
    return ::GetFileType(handle);
}

bool WriteFile(Handle handle, const void* data, uint32_t size, uint32_t* written) {
    // Starting from zero gives the caller a defined count even when the call fails.
    DWORD count = 0;
    BOOL ok = ::WriteFile(handle, data, size, &count, nullptr);
    if (written) *written = count;
    return ok != FALSE;
}

bool CloseHandle(Handle handle) {
    return ::CloseHandle(handle) != FALSE;
}

// On success the caller owns the text and must give it to LocalFree. On failure the result is 0
// and `*text` is left untouched.
uint32_t FormatMessageW(uint32_t code, char16_t** text) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system expects the address of a pointer where the buffer would go,
    // hence the cast. IGNORE_INSERTS leaves marks such as %1 as they are, because no arguments are
    // passed for them.
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return 0;
    *text = reinterpret_cast<char16_t*>(buffer);
    return length;
}

void LocalFree(void* memory) {
    ::LocalFree(memory);
}

// The result has two meanings: for the value "abc", capacity 4 gives 3, the length without the
// terminator, but capacity 3 gives 4, the size needed with it. Zero may be a failure or an empty
// value, which only the last error tells apart.
uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t capacity) {
    return ::GetEnvironmentVariableW(W(name), W(buffer), capacity);
}

// A null `value` removes the variable; an empty one does not mean the same.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
    return ::SetEnvironmentVariableW(W(name), W(value)) != FALSE;
}

uint32_t SearchPathW(const char16_t* path, const char16_t* fileName, uint32_t bufferLength,
                     char16_t* buffer) {
    return ::SearchPathW(W(path), W(fileName), nullptr, bufferLength, W(buffer), nullptr);
}

uint32_t GetFileAttributesW(const char16_t* path) {
    return ::GetFileAttributesW(W(path));
}

uint32_t GetCurrentDirectoryW(uint32_t bufferLength, char16_t* buffer) {
    return ::GetCurrentDirectoryW(bufferLength, W(buffer));
}

uint32_t GetFullPathNameW(const char16_t* path, uint32_t bufferLength, char16_t* buffer) {
    return ::GetFullPathNameW(W(path), bufferLength, W(buffer), nullptr);
}

uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t bufferLength) {
    return ::GetSystemDirectoryW(W(buffer), bufferLength);
}

// Sharing all three accesses lets the open succeed while another program writes or deletes the
// file. Failure gives INVALID_HANDLE_VALUE, not null, so test the result with IsUsableHandle.
Handle OpenFileForReading(const char16_t* path) {
    return ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool GetFileSizeEx(Handle file, int64_t* size) {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(file, &value)) return false;
    *size = value.QuadPart;
    return true;
}

bool SetFilePointerEx(Handle file, int64_t offset) {
    // From FILE_BEGIN the system takes the distance as unsigned, so -1 would become a huge
    // position instead of an error.
    if (offset < 0) {
        ::SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// At the end of a file this returns true with a count of 0; false means an error.
bool ReadFile(Handle file, void* buffer, uint32_t count, uint32_t* read) {
    DWORD done = 0;
    BOOL ok = ::ReadFile(file, buffer, count, &done, nullptr);
    if (read) *read = done;
    return ok != FALSE;
}

bool GetVersionExW(uint32_t* platformId) {
    OSVERSIONINFOW info{};
    // The system tells the record's version by this size and refuses the call without it.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = ::GetVersionExW(&info);
#pragma GCC diagnostic pop
    if (!ok) return false;
    *platformId = info.dwPlatformId;
    return true;
}

bool CreateProcessW(char16_t* commandLine, bool inheritHandles, uint32_t creationFlags,
                    const StartupRecord& startup, ProcessInformation* information) {
    STARTUPINFOW record{};
    record.cb = sizeof record;
    // lpTitle is declared without const, though the title is only input here.
    record.lpTitle = const_cast<wchar_t*>(W(startup.title));
    record.dwXCountChars = startup.xCountChars;
    record.dwYCountChars = startup.yCountChars;
    record.dwFlags = startup.flags;
    record.wShowWindow = startup.showWindow;
    record.hStdInput = startup.stdInput;
    record.hStdOutput = startup.stdOutput;
    record.hStdError = startup.stdError;
    PROCESS_INFORMATION process{};
    // With no application name the program is taken from the start of the command line, which must
    // be writable memory because the system may alter it during the call. The null environment and
    // directory give the child those of this process.
    BOOL ok = ::CreateProcessW(nullptr, W(commandLine), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                               creationFlags, nullptr, nullptr, &record, &process);
    if (!ok) return false;
    // Both handles now belong to the caller, who must close each; on failure `information` is left
    // as it was.
    information->process = process.hProcess;
    information->thread = process.hThread;
    information->processId = process.dwProcessId;
    information->threadId = process.dwThreadId;
    return true;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
}

}  // namespace wedge::platform
