#include "tools_win32.h"

#include "common/wide_text.h"

namespace wedge_tools {

bool WriteAll(HANDLE handle, const char* bytes, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

void WriteText(HANDLE handle, std::u16string_view text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()), static_cast<DWORD>(text.size()),
                      &written, nullptr);
        return;
    }
    const std::string bytes = wedge::ToUtf8(text);
    WriteAll(handle, bytes.data(), bytes.size());
}

std::u16string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string result;
    if (length != 0 && text != nullptr) result.assign(reinterpret_cast<const char16_t*>(text), length);
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == u'\r' || result.back() == u'\n' || result.back() == u' '))
        result.pop_back();
    return result;
}

bool ReadVariable(const wchar_t* name, std::u16string* value) {
    value->clear();
    SetLastError(0);
    if (ReadGrowing([&](wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(name, buffer, size); },
                    value))
        return true;
    // An empty variable reads as 0 too, without the not-found code.
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

HANDLE MakeKillOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace wedge_tools
