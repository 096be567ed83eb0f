#include "wedge2/win32/pseudo_console_host_win32.h"

#include <windows.h>

#include <string>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"
#include "platform/win32/tools_win32.h"
#include "wedge2/failure.h"
#include "wedge2/program.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/run_timeline.h"
#include "wedge2/variables.h"
#include "wedge2/win32/channels_win32.h"
#include "wedge2/win32/run_control_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;
using wedge::win32::AsWide;

void NotInherited(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
}

uint64_t Count(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The id of the process that started this one, as the system keeps it.
DWORD ParentProcessId() {
    // PROCESS_BASIC_INFORMATION's layout, which ntdll alone declares.
    struct BasicInformation {
        LONG exitStatus;
        void* environmentBlock;
        ULONG_PTR affinity;
        LONG basePriority;
        ULONG_PTR processId;
        ULONG_PTR parentProcessId;
    };
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    BasicInformation information{};
    ULONG size = 0;
    if (query == nullptr || query(GetCurrentProcess(), 0, &information, sizeof information, &size) < 0)
        return 0;
    return static_cast<DWORD>(information.parentProcessId);
}

std::u16string ImagePath(HANDLE process) {
    std::u16string path(32768, u'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, AsWide(path), &size)) return {};
    path.resize(size);
    return path;
}

ParentFacts FactsOfParent(const HostRequest& request) {
    ParentFacts facts;
    facts.processId = ParentProcessId();
    if (facts.processId == 0 || facts.processId != request.wedge2ProcessId) return facts;
    const OwnedHandle parent(
        OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, facts.processId));
    FILETIME theirs[4], ours[4];
    // A process that took the id of a parent that has gone started after us.
    if (!parent.valid() || !GetProcessTimes(parent.get(), &theirs[0], &theirs[1], &theirs[2], &theirs[3]) ||
        !GetProcessTimes(GetCurrentProcess(), &ours[0], &ours[1], &ours[2], &ours[3]) ||
        Count(theirs[0]) > Count(ours[0]))
        return facts;
    const std::u16string parentImage = ImagePath(parent.get());
    const std::u16string ownImage = ImagePath(GetCurrentProcess());
    facts.runsThisProgram =
        !ownImage.empty() &&
        CompareStringOrdinal(AsWide(parentImage), -1, AsWide(ownImage), -1, TRUE) == CSTR_EQUAL;
    HostKey bytes{};
    SIZE_T got = 0;
    if (ReadProcessMemory(parent.get(),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(request.keyAddress)),
                          bytes.data(), bytes.size(), &got) &&
        got == bytes.size())
        facts.bytesAtKey = bytes;
    return facts;
}

BOOL WINAPI OnHostConsoleEvent(DWORD event) {
    // The program takes Ctrl+C for itself; the host stays to end with its
    // status. A closing console takes the host along.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// Makes the program, suspended, with the console's own handles as its
// standard handles.
std::optional<SystemFailure> MakeProgram(const HostRequest& request, std::u16string commandLine,
                                         wedge::win32::SuspendedProcess* created) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const OwnedHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                        nullptr));
    if (!input.valid()) return SystemFailure{u"CreateFileW", GetLastError()};
    // Two handles to the one screen, so that a program that closes one keeps the other.
    OwnedHandle outputs[2];
    for (OwnedHandle& output : outputs) {
        output =
            OwnedHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        if (!output.valid()) return SystemFailure{u"CreateFileW", GetLastError()};
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outputs[0].get();
    startup.hStdError = outputs[1].get();
    if (!wedge::win32::RetryOnceIfTransient([&] {
            return wedge::win32::CreateSuspendedProcess(
                request.application.empty() ? nullptr : AsWide(request.application), commandLine, &startup,
                created);
        }))
        return SystemFailure{u"CreateProcessW", GetLastError()};
    return std::nullopt;
}

// Says on the report pipe when the console lists the program, which wedge2
// resumes, maybe much later; nothing when it ends first.
void ReportAttach(HANDLE report, const wedge::win32::SuspendedProcess& program) {
    constexpr ULONGLONG kQuickLookMs = 2000;
    const ULONGLONG made = GetTickCount64();
    while (WaitForSingleObject(program.process.get(),
                               GetTickCount64() - made < kQuickLookMs ? kAttachPollMs : kDebuggerPollMs) ==
           WAIT_TIMEOUT) {
        if (!ConsoleHolds(program.processId)) continue;
        wedge::win32::WriteAll(report, kHostAttachedLine, sizeof kHostAttachedLine - 1);
        return;
    }
}

// Sends a Ctrl+C inside the console for each byte that wedge2 writes.
class Interrupts {
public:
    explicit Interrupts(HANDLE control) : control_(control) {
        reader_ = wedge::win32::OwnedThread::Start<&Interrupts::Read>(this);
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    void Read() {
        char byte = 0;
        DWORD got = 0;
        while (ReadFile(control_.get(), &byte, 1, &got, nullptr) && got == 1)
            // Group 0: every process of the console, the host too, which lets it pass.
            if (byte == kHostInterrupt) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }

    OwnedHandle control_;
    wedge::win32::OwnedThread reader_;
};

// Makes the program, says so, waits for it and gives its status.
int HostTheProgram(const HostRequest& request, const std::u16string& commandLine, OwnedHandle& report,
                   HANDLE control) {
    wedge::win32::SuspendedProcess program;
    if (const std::optional<SystemFailure> failure = MakeProgram(request, commandLine, &program)) {
        const std::string record = HostStartFailureRecord(failure->code);
        wedge::win32::WriteAll(report.get(), record.data(), record.size());
        return static_cast<int>(kStatusCannotStart);
    }
    const std::string started = WriteStartedRecord({program.processId, program.threadId});
    wedge::win32::WriteAll(report.get(), started.data(), started.size());
    // Off the program's start: wedge2 sends no interrupt before the program
    // runs, and a byte waits in the pipe. Never stopped: its read ends with
    // the host, and cutting it would delay the end that wedge2 waits for.
    static_cast<void>(new Interrupts(control));
    ReportAttach(report.get(), program);
    report.Close();
    WaitForSingleObject(program.process.get(), INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(program.process.get(), &status)) status = kStatusCannotStart;
    return static_cast<int>(status);
}

}  // namespace

std::optional<int> RunAsPseudoConsoleHost(const std::u16string& commandLine) {
    const std::optional<HostRequest> request =
        ChooseHostRole(TakeVariable(kPseudoConsoleHostVariable), FactsOfHandle, FactsOfParent);
    if (!request) return std::nullopt;
    // The report pipe's write end, which wedge2 made for this host alone.
    OwnedHandle report(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request->reportHandle)));
    const HANDLE control = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request->controlHandle));
    // Nothing of the host's reaches the program but the console: under Wine
    // the host holds wedge2's standard handles, which lead to the parent.
    for (HANDLE handle : {report.get(), control, GetStdHandle(STD_INPUT_HANDLE),
                          GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)})
        NotInherited(handle);
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnHostConsoleEvent, TRUE);
    return HostTheProgram(*request, commandLine, report, control);
}

}  // namespace wedge::wedge2::win32
