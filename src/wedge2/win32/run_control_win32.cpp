#include "wedge2/win32/run_control_win32.h"

#include <psapi.h>

#include <vector>

#include "platform/owned_handle.h"
#include "platform/system_text.h"
#include "platform/win32/tools_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;

// One overlapped transfer, waited for to its end.
bool Transfer(HANDLE handle, bool write, void* buffer, DWORD size, DWORD* done) {
    OVERLAPPED overlapped{};
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return false;
    overlapped.hEvent = event.get();
    const BOOL ok = write ? WriteFile(handle, buffer, size, nullptr, &overlapped)
                          : ReadFile(handle, buffer, size, nullptr, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(handle, &overlapped, done, TRUE) != FALSE;
}

// The security calls live in ADVAPI32, which only the named pipe needs:
// loaded then, so that no other run pays for it.
struct SecurityCalls {
    decltype(&OpenProcessToken) openProcessToken = nullptr;
    decltype(&GetTokenInformation) getTokenInformation = nullptr;
    decltype(&GetLengthSid) getLengthSid = nullptr;
    decltype(&InitializeAcl) initializeAcl = nullptr;
    decltype(&AddAccessAllowedAce) addAccessAllowedAce = nullptr;
    decltype(&InitializeSecurityDescriptor) initializeSecurityDescriptor = nullptr;
    decltype(&SetSecurityDescriptorOwner) setSecurityDescriptorOwner = nullptr;
    decltype(&SetSecurityDescriptorDacl) setSecurityDescriptorDacl = nullptr;

    template <typename Call>
    static bool Find(HMODULE module, const char* name, Call* call) {
        *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return *call != nullptr;
    }

    bool Load() {
        HMODULE module = LoadLibraryW(L"advapi32.dll");
        return module != nullptr && Find(module, "OpenProcessToken", &openProcessToken) &&
               Find(module, "GetTokenInformation", &getTokenInformation) &&
               Find(module, "GetLengthSid", &getLengthSid) && Find(module, "InitializeAcl", &initializeAcl) &&
               Find(module, "AddAccessAllowedAce", &addAccessAllowedAce) &&
               Find(module, "InitializeSecurityDescriptor", &initializeSecurityDescriptor) &&
               Find(module, "SetSecurityDescriptorOwner", &setSecurityDescriptorOwner) &&
               Find(module, "SetSecurityDescriptorDacl", &setSecurityDescriptorDacl);
    }
};

// The current user alone may open the pipe.
struct OwnUserOnly {
    std::vector<unsigned char> user;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

    bool Make() {
        SecurityCalls call;
        if (!call.Load()) return false;
        HANDLE token = nullptr;
        if (!call.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        OwnedHandle owned(token);
        DWORD size = 0;
        call.getTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size == 0) return false;
        user.resize(size);
        if (!call.getTokenInformation(token, TokenUser, user.data(), size, &size)) return false;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + call.getLengthSid(sid);
        acl.resize(aclSize);
        PACL list = reinterpret_cast<PACL>(acl.data());
        if (!call.initializeAcl(list, aclSize, ACL_REVISION) ||
            !call.addAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, sid) ||
            !call.initializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !call.setSecurityDescriptorOwner(&descriptor, sid, FALSE) ||
            !call.setSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
            return false;
        attributes.lpSecurityDescriptor = &descriptor;
        return true;
    }
};

uint64_t Count(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<uint64_t>(value.QuadPart);
}

uint64_t Count(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

bool ChannelEnd::Write(const std::string& bytes) const {
    if (!overlapped) return wedge::win32::WriteAll(handle, bytes.data(), bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD done = 0;
        if (!Transfer(handle, true, const_cast<char*>(bytes.data() + at),
                      static_cast<DWORD>(bytes.size() - at), &done) ||
            done == 0)
            return false;
        at += done;
    }
    return true;
}

bool ChannelEnd::Read(char* buffer, DWORD size, DWORD* got) const {
    *got = 0;
    const bool ok = overlapped ? Transfer(handle, false, buffer, size, got)
                               : ReadFile(handle, buffer, size, got, nullptr) != FALSE;
    return ok && *got > 0;
}

bool OpenChannelPipe(const std::u16string& path, ChannelEnd* pipe, std::u16string* failure) {
    OwnUserOnly security;
    if (!security.Make()) {
        *failure = u"wedge2: the channel pipe \"" + path + u"\" cannot be made: " +
                   platform::SystemReason(GetLastError()) + u"; the program was not started.\r\n";
        return false;
    }
    HANDLE handle = CreateNamedPipeW(
        wedge::win32::Wide(path), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
        &security.attributes);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *failure =
            u"wedge2: the channel pipe \"" + path + u"\" cannot be made" +
            (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY ? u" (is the name in use?)" : u"") +
            u": " + platform::SystemReason(code) + u"; the program was not started.\r\n";
        return false;
    }
    OwnedHandle owned(handle);
    OVERLAPPED overlapped{};
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.get();
    bool connected = ConnectNamedPipe(handle, &overlapped) != FALSE;
    DWORD code = GetLastError();
    if (!connected && code == ERROR_PIPE_CONNECTED) connected = true;
    if (!connected && code == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event.get(), kPipeConnectWaitMs) == WAIT_OBJECT_0) {
            DWORD ignored = 0;
            connected = GetOverlappedResult(handle, &overlapped, &ignored, FALSE) != FALSE;
            code = GetLastError();
        } else {
            CancelIo(handle);
            DWORD ignored = 0;
            GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
            *failure = u"wedge2: nobody opened the channel pipe \"" + path + u"\" within " +
                       DecimalText(static_cast<uint32_t>(kPipeConnectWaitMs / 1000)) +
                       u" s; the program was not started.\r\n";
            return false;
        }
    }
    if (!connected) {
        *failure = u"wedge2: the channel pipe \"" + path + u"\" could not be connected: " +
                   platform::SystemReason(code) + u"; the program was not started.\r\n";
        return false;
    }
    pipe->handle = owned.release();
    pipe->overlapped = true;
    return true;
}

RunControl::RunControl() {
    deliver = [](ControlAction action) -> uint32_t {
        const DWORD event = action == ControlAction::Break ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        // Group 0: every process of the console, wedge2 too, which lets it pass.
        return GenerateConsoleCtrlEvent(event, 0) ? 0 : GetLastError();
    };
}

void RunControl::SetProgram(HANDLE program, HANDLE job) {
    program_ = program;
    job_ = job;
}

bool RunControl::ReadCommands(ChannelEnd control) {
    control_ = control;
    HANDLE thread = CreateThread(nullptr, 0, CommandThread, this, 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

DWORD WINAPI RunControl::CommandThread(void* self) {
    auto* run = static_cast<RunControl*>(self);
    ControlReader reader;
    char buffer[256];
    DWORD got = 0;
    while (run->control_.Read(buffer, sizeof buffer, &got))
        for (const ControlMessage& message : reader.Feed(std::string_view(buffer, got))) run->Act(message);
    run->Stop(Ending::ChannelEnded);
    return 0;
}

void RunControl::Act(const ControlMessage& message) {
    if (finished_) return;
    const ControlAction action = ActionFor(message.command);
    if (action == ControlAction::EndTree) return Stop(Ending::Terminated);
    if (action == ControlAction::Resize) {
        if (resize) resize(message.columns, message.rows);
        return;
    }
    const uint32_t error = deliver(action);
    if (error == 0)
        delivered_ = true;
    else
        (action == ControlAction::Break ? breakError_ : interruptError_) = error;
}

void RunControl::Stop(Ending why) {
    if (finished_) return;
    int none = -1;
    if (!stoppedBy_.compare_exchange_strong(none, static_cast<int>(why))) return;
    // Without a job the program alone can be ended.
    const UINT status =
        why == Ending::ConsoleClosed ? static_cast<UINT>(STATUS_CONTROL_C_EXIT) : kStatusTerminated;
    const HANDLE job = job_;
    if (job == nullptr || !TerminateJobObject(job, status)) {
        const HANDLE program = program_;
        if (program != nullptr) TerminateProcess(program, status);
    }
}

void RunControl::Finish() {
    finished_ = true;
}

Ending RunControl::ending() const {
    const int stopped = stoppedBy_;
    return EndingOf(stopped < 0 ? std::nullopt : std::optional<Ending>(static_cast<Ending>(stopped)),
                    delivered_);
}

HANDLE OpenWedgeProcess(int32_t processId) {
    if (processId <= 0) return nullptr;
    HANDLE wedge =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (wedge == nullptr) return nullptr;
    FILETIME theirs[4], ours[4];
    if (!GetProcessTimes(wedge, &theirs[0], &theirs[1], &theirs[2], &theirs[3]) ||
        !GetProcessTimes(GetCurrentProcess(), &ours[0], &ours[1], &ours[2], &ours[3]) ||
        Count(theirs[0]) > Count(ours[0])) {
        CloseHandle(wedge);
        return nullptr;
    }
    return wedge;
}

uint64_t RunMeter::JobPeak() const {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (job_ == nullptr ||
        !QueryInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return 0;
    return limits.PeakJobMemoryUsed;
}

void RunMeter::Sample() {
    const uint64_t job = JobPeak();
    if (job > peak_) peak_ = job;
    if (job != 0) return;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(program_, &memory, sizeof memory) && memory.PeakPagefileUsage > peak_)
        peak_ = memory.PeakPagefileUsage;
}

void RunMeter::Measure(RunFigures* figures) {
    Sample();
    uint64_t cpu = 0;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (job_ != nullptr && QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                                     sizeof accounting, nullptr))
        cpu = Count(accounting.TotalUserTime) + Count(accounting.TotalKernelTime);
    // Wine keeps no times for a job, and poor ones for another process; its
    // thread times are right.
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(program_, &created, &exited, &kernel, &user) && Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    if (thread_ != nullptr && GetThreadTimes(thread_, &created, &exited, &kernel, &user) &&
        Count(kernel) + Count(user) > cpu)
        cpu = Count(kernel) + Count(user);
    figures->cpuMs = MillisecondsOf(cpu);
    figures->peakKib = KibibytesOf(peak_);
}

void WaitForProgram(HANDLE program, HANDLE wedge, RunControl* run, RunMeter* meter) {
    const HANDLE waits[] = {program, wedge};
    const DWORD count = wedge != nullptr ? 2 : 1;
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, RunMeter::kSampleMs);
        if (woke == WAIT_OBJECT_0) return;
        if (woke == WAIT_OBJECT_0 + 1) {
            run->Stop(Ending::WedgeEnded);
            WaitForSingleObject(program, INFINITE);
            return;
        }
        if (woke != WAIT_TIMEOUT) {
            WaitForSingleObject(program, INFINITE);
            return;
        }
        meter->Sample();
    }
}

}  // namespace wedge::wedge2::win32
