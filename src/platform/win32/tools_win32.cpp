/*
 * Wraps the Win32 calls for output, suspended process starts, random bytes, the environment and
 * jobs. WriteText sends its text through WriteAll unless the handle is a console. For a start with
 * extended attributes, an AttributeList is built and filled by Set first, then reaches
 * CreateSuspendedProcess through the startup structure. The functions share no state.
 */
#include "platform/win32/tools_win32.h"

#include "common/wide_text.h"

namespace wedge::win32 {

using platform::OwnedHandle;

bool WriteAll(HANDLE handle, const char* bytes, size_t size) {
    while (size > 0) {
        // WriteFile counts in a DWORD, so a size_t is cut into pieces of at most 65536: 150000
        // bytes go as 65536, 65536 and 18928.
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // A write that succeeds with nothing written counts as failure; otherwise the loop could
        // spin forever.
        if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

void WriteText(HANDLE handle, std::u16string_view text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so it serves as the test; the mode itself
    // is not used.
    if (::GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        ::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()),
                        static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToUtf8(text);
    WriteAll(handle, bytes.data(), bytes.size());
}

bool CreateSuspendedProcess(const wchar_t* application, std::u16string& commandLine, STARTUPINFOW* startup,
                            SuspendedProcess* created, DWORD moreFlags, const std::u16string* environment) {
    PROCESS_INFORMATION information{};
    void* block = environment != nullptr ? const_cast<char16_t*>(environment->c_str()) : nullptr;
    // Without this flag CreateProcessW would read the UTF-16 block as ANSI text.
    if (environment != nullptr) moreFlags |= CREATE_UNICODE_ENVIRONMENT;
    if (!::CreateProcessW(application, AsWide(commandLine), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | moreFlags, block, nullptr, startup, &information))
        return false;
    // Reached only on success, so a failed start leaves `created` as it was.
    created->process = OwnedHandle(information.hProcess);
    created->thread = OwnedHandle(information.hThread);
    created->processId = information.dwProcessId;
    created->threadId = information.dwThreadId;
    return true;
}

AttributeList::AttributeList(DWORD count) {
    // The first call has no buffer and is expected to fail; it only reports the size needed.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) return;
    storage_.reset(new char[size]);
    made_ = ::InitializeProcThreadAttributeList(get(), count, 0, &size) != FALSE;
}

AttributeList::~AttributeList() {
    // Runs before storage_ is freed, and only for a list that was initialized.
    if (made_) ::DeleteProcThreadAttributeList(get());
}

bool AttributeList::Set(DWORD_PTR attribute, void* value, SIZE_T size) {
    return made_ && ::UpdateProcThreadAttribute(get(), 0, attribute, value, size, nullptr, nullptr) != FALSE;
}

bool FillRandom(void* bytes, size_t size) {
    // RtlGenRandom: the system's generator, in the ADVAPI32 that the named
    // pipe's security loads too; under Wine 8 it loads in a fraction of the
    // time of BCRYPT, and it needs no algorithm handle.
    using GenRandom = BOOLEAN(WINAPI*)(void*, ULONG);
    const HMODULE module = ::LoadLibraryW(L"advapi32.dll");
    if (module == nullptr) return false;
    const auto generate =
        reinterpret_cast<GenRandom>(reinterpret_cast<void*>(::GetProcAddress(module, "SystemFunction036")));
    if (generate == nullptr) return false;
    // The generator takes a ULONG; uncaught, a size of 0x100000010 would be cut to 16 and leave
    // the rest unfilled.
    if (size > 0xFFFFFFFFu) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!generate(bytes, static_cast<ULONG>(size))) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

std::u16string EnvironmentBlock() {
    wchar_t* const strings = ::GetEnvironmentStringsW();
    if (strings == nullptr) return std::u16string(2, u'\0');
    // Stops at the first of two adjacent NULs: "A=1", NUL, "B=2", NUL, NUL gives 7, so 9 units are
    // copied.
    size_t length = 0;
    while (strings[length] != L'\0' || strings[length + 1] != L'\0') ++length;
    std::u16string block(reinterpret_cast<const char16_t*>(strings), length + 2);
    ::FreeEnvironmentStringsW(strings);
    return block;
}

OwnedHandle MakeKillOnCloseJob() {
    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A job without the limit would not end its processes, so it is dropped and an empty handle
    // returned.
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return OwnedHandle();
    return job;
}

}  // namespace wedge::win32
