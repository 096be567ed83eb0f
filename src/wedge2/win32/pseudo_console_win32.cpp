#include "wedge2/win32/pseudo_console_win32.h"

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/growing_buffer.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "wedge2/program.h"
#include "wedge2/pseudo_console.h"
#include "wedge2/terminal_text.h"
#include "wedge2/win32/run_control_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;
using wedge::win32::AsWide;

// ProcThreadAttributeValue(22, FALSE, TRUE, FALSE); the headers give it only
// to builds for Windows 10 1809 and later, and this one runs before those too.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;
constexpr DWORD kCopyChunk = 64 * 1024;
// After the console is closed its output ends at once; this only keeps a
// console host that never lets go from holding wedge2 forever.
constexpr DWORD kOutputTailMs = 10000;
// A host's record fits one read; the loop takes one that arrives split.
constexpr DWORD kReportChunk = 64;

// Takes the system code out of an HRESULT of the Win32 facility.
uint32_t CodeOf(long result) {
    const auto bits = static_cast<uint32_t>(result);
    return (bits & 0xFFFF0000u) == 0x80070000u ? (bits & 0xFFFFu) : bits;
}

std::u16string ModulePath() {
    std::u16string path;
    ReadGrowing(
        SizeRule::FillsBuffer,
        [](char16_t* buffer, uint32_t size) {
            return GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
        },
        &path);
    return path;
}

void NotInherited(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
}

using CreatePseudoConsoleFunction = long(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
using ResizePseudoConsoleFunction = long(WINAPI*)(void*, COORD);

template <typename Function>
Function Find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Makes a pipe's two ends, or says how CreatePipe failed.
std::optional<SystemFailure> MakePipe(OwnedHandle* read, OwnedHandle* write, SECURITY_ATTRIBUTES* security) {
    HANDLE ends[2] = {};
    if (!CreatePipe(&ends[0], &ends[1], security, 0)) return SystemFailure{u"CreatePipe", GetLastError()};
    *read = OwnedHandle(ends[0]);
    *write = OwnedHandle(ends[1]);
    return std::nullopt;
}

uint64_t Count(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t SystemTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Count(now);
}

// The processes that wedge2 has started and that still run, with the times
// they were made; under Wine one is its own console's host.
std::vector<ChildProcess> Children() {
    std::vector<ChildProcess> children;
    const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return children;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != self || entry.th32ProcessID == self) continue;
        ChildProcess child{entry.th32ProcessID, std::nullopt};
        const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        FILETIME made{}, ended{}, kernel{}, user{};
        if (process.valid() && GetProcessTimes(process.get(), &made, &ended, &kernel, &user))
            child.made = Count(made);
        children.push_back(child);
    }
    return children;
}

}  // namespace

PseudoConsoleRun::PseudoConsoleRun(const PseudoConsoleSettings& settings) : settings_(settings) {}

PseudoConsoleRun::~PseudoConsoleRun() {
    ClosePseudoConsole();
}

void PseudoConsoleRun::ClosePseudoConsole() {
    AcquireSRWLockExclusive(&consoleLock_);
    if (console_ != nullptr) close_(console_);
    console_ = nullptr;
    ReleaseSRWLockExclusive(&consoleLock_);
}

std::optional<Refusal> PseudoConsoleRun::Start(const wedge2::Start& start, const std::u16string& application,
                                               HANDLE job, RunControl* control) {
    start_ = &start;
    control_ = control;
    programMade_ = OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!programMade_.valid()) return PseudoConsoleFailed(u"CreateEventW", GetLastError());
    if (!FindConsoleCalls()) return NoPseudoConsole();
    std::optional<SystemFailure> failure = MakeConsole();
    if (!failure) failure = StartHost(start.commandLine, application, job);
    // Even after a host that failed to start, so that what the console wrote is passed on.
    if (console_ != nullptr) {
        const std::optional<SystemFailure> copyFailure = StartOutputCopy();
        if (!failure) failure = copyFailure;
    }
    if (failure) return PseudoConsoleFailed(failure->call, failure->code);
    // Without a copy of its input the program still runs; it reads nothing.
    inputCopy_ = wedge::win32::OwnedThread::Start<&PseudoConsoleRun::CopyInput>(this);
    return std::nullopt;
}

bool PseudoConsoleRun::FindConsoleCalls() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    create_ = Find<CreatePseudoConsoleFunction>(kernel, "CreatePseudoConsole");
    close_ = Find<ClosePseudoConsoleFunction>(kernel, "ClosePseudoConsole");
    resize_ = Find<ResizePseudoConsoleFunction>(kernel, "ResizePseudoConsole");
    return create_ != nullptr && close_ != nullptr && resize_ != nullptr;
}

std::optional<SystemFailure> PseudoConsoleRun::MakeConsole() {
    // The console's ends are its own: nothing that wedge2 starts inherits
    // them. The output is read overlapped, so that its copy can stop once
    // the console's process has ended.
    OwnedHandle inputRead, outputWrite;
    if (auto failure = MakePipe(&inputRead, &consoleInput_, nullptr)) return failure;
    if (!wedge::win32::CreateStreamPipe(&consoleOutput_, &outputWrite))
        return SystemFailure{u"CreateNamedPipeW", GetLastError()};
    NotInherited(outputWrite.get());
    consoleAsked_ = SystemTimeNow();
    void* console = nullptr;
    const long made =
        create_(COORD{static_cast<SHORT>(settings_.columns), static_cast<SHORT>(settings_.rows)},
                inputRead.get(), outputWrite.get(), 0, &console);
    if (made < 0) return SystemFailure{u"CreatePseudoConsole", CodeOf(made)};
    console_ = console;
    // The console holds its own copies; the output ends when it closes.
    inputRead.Close();
    outputWrite.Close();
    return std::nullopt;
}

std::optional<SystemFailure> PseudoConsoleRun::StartOutputCopy() {
    // Looked for while the host starts: the pipe keeps what the console
    // writes until then, and the program writes nothing before the host runs.
    if (const std::optional<uint32_t> id = ChooseConsoleProcess(Children(), consoleAsked_, hostId_))
        consoleProcess_ = OwnedHandle(OpenProcess(SYNCHRONIZE, FALSE, *id));
    outputCopy_ = wedge::win32::OwnedThread::Start<&PseudoConsoleRun::CopyOutput>(this, consoleOutput_.get());
    if (!outputCopy_.started()) return SystemFailure{u"CreateThread", GetLastError()};
    return std::nullopt;
}

std::optional<SystemFailure> PseudoConsoleRun::StartHost(const std::u16string& commandLine,
                                                         const std::u16string& application, HANDLE job) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle reportWrite, controlRead;
    if (auto failure = MakePipe(&reportRead_, &reportWrite, &inherit)) return failure;
    NotInherited(reportRead_.get());
    if (auto failure = MakePipe(&controlRead, &hostControl_, &inherit)) return failure;
    NotInherited(hostControl_.get());
    // wedge2's own standard handles lead to the parent: the program's are the console's.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        NotInherited(GetStdHandle(which));

    wedge::win32::AttributeList attributes(1);
    if (!attributes.valid()) return SystemFailure{u"InitializeProcThreadAttributeList", GetLastError()};
    if (!attributes.Set(kPseudoConsoleAttribute, console_, sizeof console_))
        return SystemFailure{u"UpdateProcThreadAttribute", GetLastError()};
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes.get();

    // Read by the host from this process's memory while it starts; fresh for each host.
    if (!wedge::win32::FillRandom(hostKey_.data(), hostKey_.size()))
        return SystemFailure{u"RtlGenRandom", GetLastError()};
    HostRequest host;
    host.wedge2ProcessId = GetCurrentProcessId();
    host.keyAddress = reinterpret_cast<uintptr_t>(hostKey_.data());
    host.key = hostKey_;
    host.reportHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reportWrite.get()));
    host.controlHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(controlRead.get()));
    host.application = application;
    const std::u16string request = WriteHostRequest(host);
    const wchar_t* const hostVariable = reinterpret_cast<const wchar_t*>(kPseudoConsoleHostVariable);
    SetEnvironmentVariableW(hostVariable, AsWide(request));
    const std::u16string self = ModulePath();
    std::u16string line = commandLine;
    wedge::win32::SuspendedProcess created;
    const bool started = wedge::win32::RetryOnceIfTransient([&] {
        return wedge::win32::CreateSuspendedProcess(AsWide(self), line, &startup.StartupInfo, &created,
                                                    EXTENDED_STARTUPINFO_PRESENT);
    });
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(hostVariable, nullptr);
    if (!started) return SystemFailure{u"CreateProcessW for its host", startError};
    host_ = std::move(created.process);
    hostId_ = created.processId;
    // Without a job the program still runs; only its leftovers are not ended.
    if (job != nullptr) AssignProcessToJobObject(job, host_.get());
    // Read from the start: the program's ids come as soon as it is made.
    reportWrite.Close();
    controlRead.Close();
    reportReader_ = wedge::win32::OwnedThread::Start<&PseudoConsoleRun::ReadReport>(this);
    if (!reportReader_.started()) return SystemFailure{u"CreateThread", GetLastError()};
    ResumeThread(created.thread.get());
    return std::nullopt;
}

void PseudoConsoleRun::ReadReport() {
    HostReportReader reader;
    char chunk[kReportChunk];
    DWORD got = 0;
    // The pipe ends with the host; a host's report is a few short lines.
    while (ReadFile(reportRead_.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        if (report_.size() < kLongestHostReport) report_.append(chunk, got);
        for (const HostEvent& event : reader.Feed(std::string_view(chunk, got))) {
            if (event.kind == HostEvent::Kind::Attached) {
                control_->Attached();
            } else if (WaitForSingleObject(programMade_.get(), 0) != WAIT_OBJECT_0) {
                program_ = event.ids;
                SetEvent(programMade_.get());
            }
        }
    }
}

std::optional<ProgramIds> PseudoConsoleRun::AwaitProgram() {
    const HANDLE waits[] = {programMade_.get(), host_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    return program_;
}

void PseudoConsoleRun::CopyInput() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    EnterKeys keys;
    std::string buffer(kCopyChunk, '\0');
    std::string keyed;
    DWORD got = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        while (ReadFile(input, buffer.data(), kCopyChunk, &got, nullptr) && got > 0) {
            keyed.clear();
            keys.Feed(std::string_view(buffer.data(), got), &keyed);
            if (!wedge::win32::WriteAll(consoleInput_.get(), keyed.data(), keyed.size())) return;
        }
    }
    // A console's end of input: Ctrl+Z at the start of a line.
    wedge::win32::WriteAll(consoleInput_.get(), "\x1A\r", 2);
}

void PseudoConsoleRun::CopyOutput() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    PlainText plain(settings_.columns);
    std::string text;
    // Once the parent has gone the console is still read, so that it never
    // waits on a full pipe.
    bool passing = true;
    auto pass = [&](std::string_view bytes) {
        if (passing && !bytes.empty()) passing = wedge::win32::WriteAll(output, bytes.data(), bytes.size());
    };
    wedge::win32::StreamReader reader(consoleOutput_.get());
    auto take = [&](DWORD got) {
        const std::string_view bytes(reader.bytes(), got);
        if (!settings_.plain) {
            pass(bytes);
            return;
        }
        text.clear();
        plain.Feed(bytes, &text);
        pass(text);
    };
    // The console's process holds the output's write end, and so may what it
    // started (Wine's desktop process, which lingers a second or more): once
    // that process has ended, what the pipe holds is all there is.
    const bool watchesConsole = consoleProcess_.valid() && reader.ready();
    bool consoleEnded = false;
    for (;;) {
        DWORD got = 0;
        bool ended = false;
        if (reader.Start(kCopyChunk, &got, &ended)) {
            take(got);
            continue;
        }
        if (ended) break;
        if (!consoleEnded) {
            const HANDLE waits[2] = {reader.event(), consoleProcess_.get()};
            if (!watchesConsole || WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                if (!reader.Finish(&got, true)) break;
                take(got);
                continue;
            }
            consoleEnded = true;
        }
        if (reader.Cancel(&got)) {
            take(got);
            continue;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(consoleOutput_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0)
            break;
    }
    text.clear();
    plain.Finish(&text);
    pass(text);
}

uint32_t PseudoConsoleRun::Signal(ControlAction action) {
    if (action != ControlAction::Interrupt) return ERROR_NOT_SUPPORTED;
    return hostControl_.valid() && wedge::win32::WriteAll(hostControl_.get(), &kHostInterrupt, 1)
               ? 0
               : GetLastError();
}

void PseudoConsoleRun::Resize(uint16_t columns, uint16_t rows) {
    if (columns == 0 || rows == 0 || columns > kLargestPseudoConsoleSide || rows > kLargestPseudoConsoleSide)
        return;
    AcquireSRWLockExclusive(&consoleLock_);
    if (console_ != nullptr) resize_(console_, COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
    ReleaseSRWLockExclusive(&consoleLock_);
}

PseudoConsoleRun::Ended PseudoConsoleRun::CloseAndDrain() {
    Ended ended;
    if (!GetExitCodeProcess(host_.get(), &ended.status)) ended.status = kStatusCannotStart;
    ClosePseudoConsole();
    outputCopy_.Wait(kOutputTailMs);

    // The host's end closed the pipe, which ends the report; only a start
    // that failed leaves a record.
    if (reportReader_.Wait(kOutputTailMs)) ended.refusal = RefusalOfHostReport(report_, *start_);
    return ended;
}

bool PseudoConsoleRun::StopCopies(DWORD limitMs) {
    const bool output = outputCopy_.Stop(limitMs);
    const bool report = reportReader_.Stop(limitMs);
    return inputCopy_.Stop(limitMs) && output && report;
}

}  // namespace wedge::wedge2::win32
