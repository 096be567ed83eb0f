#include "platform/win32/tools_win32.h"

#include "common/growing_buffer.h"
#include "common/wide_text.h"

namespace wedge::win32 {

bool WriteAll(HANDLE handle, const char* bytes, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

void WriteText(HANDLE handle, std::u16string_view text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        ::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()),
                        static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToUtf8(text);
    WriteAll(handle, bytes.data(), bytes.size());
}

std::optional<std::u16string> ReadVariable(const wchar_t* name) {
    std::u16string value;
    ::SetLastError(0);
    const GrowingRead read = ReadGrowing(
        SizeRule::ReturnsNeededSize,
        [&](char16_t* buffer, uint32_t size) {
            return ::GetEnvironmentVariableW(name, reinterpret_cast<wchar_t*>(buffer), size);
        },
        &value);
    if (read == GrowingRead::Done) return value;
    // An empty variable reads as 0 too, without the not-found code.
    if (read == GrowingRead::Failed && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) return std::u16string();
    return std::nullopt;
}

std::u16string CurrentDirectory() {
    std::u16string directory;
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [](char16_t* buffer, uint32_t size) {
                return ::GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
            },
            &directory) != GrowingRead::Done)
        return u".";
    return directory;
}

bool CreateSuspendedProcess(const wchar_t* application, std::u16string& commandLine, STARTUPINFOW* startup,
                            PROCESS_INFORMATION* created, DWORD moreFlags) {
    constexpr DWORD kTransientRetryPauseMs = 50;
    for (int attempt = 0;; ++attempt) {
        if (::CreateProcessW(application, Wide(commandLine), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | moreFlags, nullptr, nullptr, startup, created))
            return true;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt > 0) return false;
        ::Sleep(kTransientRetryPauseMs);
    }
}

HANDLE MakeKillOnCloseJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace wedge::win32
