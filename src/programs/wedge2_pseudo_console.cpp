#include "programs/wedge2_pseudo_console.h"

#include <string>

#include "common/growing_buffer.h"
#include "platform/win32/tools_win32.h"
#include "protocol/status_channel.h"
#include "wedge2/program.h"
#include "wedge2/pseudo_console.h"

namespace wedge::wedge2 {
namespace {

using platform::OwnedHandle;
using win32::Wide;

using CreatePseudoConsoleFunction = long(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
using ResizePseudoConsoleFunction = long(WINAPI*)(void*, COORD);

// ProcThreadAttributeValue(22, FALSE, TRUE, FALSE); the headers give it only
// to builds for Windows 10 1809 and later, and this one runs before those too.
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;
constexpr DWORD kCopyChunk = 64 * 1024;
// After the console is closed its output ends at once; this only keeps a
// console host that never lets go from holding wedge2 forever.
constexpr DWORD kOutputTailMs = 10000;

const wchar_t* HostVariable() {
    return reinterpret_cast<const wchar_t*>(kPseudoConsoleHostVariable);
}

// An HRESULT of the Win32 facility carries a system code.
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

BOOL WINAPI OnHostConsoleEvent(DWORD event) {
    // The program takes Ctrl+C for itself; the host stays to end with its
    // status. A closing console takes the host along.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

std::optional<std::u16string> TakePseudoConsoleVariable() {
    const wchar_t* name = reinterpret_cast<const wchar_t*>(kPseudoConsoleVariable);
    auto value = win32::ReadVariable(name);
    if (value) SetEnvironmentVariableW(name, nullptr);
    return value;
}

std::optional<int> RunAsPseudoConsoleHost() {
    const auto value = win32::ReadVariable(HostVariable());
    if (!value) return std::nullopt;
    SetEnvironmentVariableW(HostVariable(), nullptr);
    // A variable that wedge2 did not set for a host of its own (no pipe, or
    // one of the standard handles) makes no host: wedge2 runs as it would.
    const auto request = ReadHostRequest(*value);
    if (!request) return std::nullopt;
    const HANDLE report = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(request->reportHandle));
    if (GetFileType(report) != FILE_TYPE_PIPE) return std::nullopt;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        if (GetStdHandle(which) == report) return std::nullopt;
    // Nothing of the host's reaches the program but the console: under Wine
    // the host holds wedge2's standard handles, which lead to the parent.
    for (HANDLE handle : {report, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)})
        NotInherited(handle);
    auto fail = [report](DWORD code) {
        const std::string record = WriteStatusRecord({OutcomeOfStartFailure(code), code});
        win32::WriteAll(report, record.data(), record.size());
        return static_cast<int>(kStatusCannotStart);
    };

    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnHostConsoleEvent, TRUE);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
    if (!input.valid()) return fail(GetLastError());
    OwnedHandle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!output.valid()) return fail(GetLastError());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    // The host was started with the program's own command line.
    std::u16string commandLine = win32::Utf16(GetCommandLineW());
    PROCESS_INFORMATION created{};
    if (!win32::CreateSuspendedProcess(request->application.empty() ? nullptr : Wide(request->application),
                                       commandLine, &startup, &created))
        return fail(GetLastError());
    OwnedHandle program(created.hProcess);
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    input.Close();
    output.Close();
    CloseHandle(report);

    WaitForSingleObject(program.get(), INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(program.get(), &status)) status = kStatusCannotStart;
    return static_cast<int>(status);
}

PseudoConsoleRun::PseudoConsoleRun(const PseudoConsoleSettings& settings) : settings_(settings) {}

PseudoConsoleRun::~PseudoConsoleRun() {
    ClosePseudoConsole();
}

void PseudoConsoleRun::ClosePseudoConsole() {
    if (console_ != nullptr) close_(console_);
    console_ = nullptr;
}

std::optional<Refusal> PseudoConsoleRun::Start(const wedge2::Start& start, const wchar_t* application,
                                               HANDLE job) {
    start_ = &start;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto create = reinterpret_cast<CreatePseudoConsoleFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
    close_ = reinterpret_cast<ClosePseudoConsoleFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    resize_ = reinterpret_cast<ResizePseudoConsoleFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "ResizePseudoConsole")));
    if (create == nullptr || close_ == nullptr || resize_ == nullptr) return NoPseudoConsole();

    // The console's ends are its own: nothing that wedge2 starts inherits them.
    HANDLE ends[4] = {};
    if (!CreatePipe(&ends[0], &ends[1], nullptr, 0))
        return PseudoConsoleFailed(u"CreatePipe", GetLastError());
    OwnedHandle inputRead(ends[0]);
    consoleInput_ = OwnedHandle(ends[1]);
    if (!CreatePipe(&ends[2], &ends[3], nullptr, 0))
        return PseudoConsoleFailed(u"CreatePipe", GetLastError());
    consoleOutput_ = OwnedHandle(ends[2]);
    OwnedHandle outputWrite(ends[3]);
    const long made = create(COORD{static_cast<SHORT>(settings_.columns), static_cast<SHORT>(settings_.rows)},
                             inputRead.get(), outputWrite.get(), 0, &console_);
    if (made < 0) {
        console_ = nullptr;
        return PseudoConsoleFailed(u"CreatePseudoConsole", CodeOf(made));
    }
    // The console holds its own copies; the output ends when it closes.
    inputRead.Close();
    outputWrite.Close();

    // Read from the start, so that the console never waits on a full pipe.
    outputCopy_ = OwnedHandle(CreateThread(nullptr, 0, CopyOutput, this, 0, nullptr));
    if (!outputCopy_.valid()) return PseudoConsoleFailed(u"CreateThread", GetLastError());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reportEnds[2] = {};
    if (!CreatePipe(&reportEnds[0], &reportEnds[1], &inherit, 0))
        return PseudoConsoleFailed(u"CreatePipe", GetLastError());
    reportRead_ = OwnedHandle(reportEnds[0]);
    OwnedHandle reportWrite(reportEnds[1]);
    NotInherited(reportRead_.get());
    // wedge2's own standard handles lead to the parent: the program's are the console's.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        NotInherited(GetStdHandle(which));

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string list(size, '\0');
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size))
        return PseudoConsoleFailed(u"InitializeProcThreadAttributeList", GetLastError());
    const bool attached = UpdateProcThreadAttribute(startup.lpAttributeList, 0, kPseudoConsoleAttribute,
                                                    console_, sizeof console_, nullptr, nullptr);
    const DWORD attachError = GetLastError();
    if (!attached) {
        DeleteProcThreadAttributeList(startup.lpAttributeList);
        return PseudoConsoleFailed(u"UpdateProcThreadAttribute", attachError);
    }

    const std::u16string request =
        WriteHostRequest({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reportWrite.get())),
                          application != nullptr ? win32::Utf16(application) : std::u16string()});
    SetEnvironmentVariableW(HostVariable(), Wide(request));
    const std::u16string self = ModulePath();
    std::u16string commandLine = start.commandLine;
    PROCESS_INFORMATION created{};
    const bool started = win32::CreateSuspendedProcess(Wide(self), commandLine, &startup.StartupInfo,
                                                       &created, EXTENDED_STARTUPINFO_PRESENT);
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(HostVariable(), nullptr);
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) return PseudoConsoleFailed(u"CreateProcessW for its host", startError);
    host_ = OwnedHandle(created.hProcess);
    // Without a job the program still runs; only its leftovers are not ended.
    if (job != nullptr) AssignProcessToJobObject(job, host_.get());
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    reportWrite.Close();

    const HANDLE inputCopy = CreateThread(nullptr, 0, CopyInput, this, 0, nullptr);
    if (inputCopy != nullptr) CloseHandle(inputCopy);
    return std::nullopt;
}

DWORD WINAPI PseudoConsoleRun::CopyInput(void* self) {
    auto* run = static_cast<PseudoConsoleRun*>(self);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    EnterKeys keys;
    std::string buffer(kCopyChunk, '\0');
    std::string keyed;
    DWORD got = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        while (ReadFile(input, buffer.data(), kCopyChunk, &got, nullptr) && got > 0) {
            keyed.clear();
            keys.Feed(std::string_view(buffer.data(), got), &keyed);
            if (!win32::WriteAll(run->consoleInput_.get(), keyed.data(), keyed.size())) return 0;
        }
    }
    // A console's end of input: Ctrl+Z at the start of a line.
    win32::WriteAll(run->consoleInput_.get(), "\x1A\r", 2);
    return 0;
}

DWORD WINAPI PseudoConsoleRun::CopyOutput(void* self) {
    auto* run = static_cast<PseudoConsoleRun*>(self);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    PlainText plain(run->settings_.columns);
    std::string buffer(kCopyChunk, '\0');
    std::string text;
    // Once the parent has gone the console is still read, so that it never
    // waits on a full pipe.
    bool passing = true;
    auto pass = [&](std::string_view bytes) {
        if (passing && !bytes.empty()) passing = win32::WriteAll(output, bytes.data(), bytes.size());
    };
    DWORD got = 0;
    while (ReadFile(run->consoleOutput_.get(), buffer.data(), kCopyChunk, &got, nullptr) && got > 0) {
        const std::string_view bytes(buffer.data(), got);
        if (!run->settings_.plain) {
            pass(bytes);
            continue;
        }
        text.clear();
        plain.Feed(bytes, &text);
        pass(text);
    }
    text.clear();
    plain.Finish(&text);
    pass(text);
    return 0;
}

bool PseudoConsoleRun::Interrupt() {
    return consoleInput_.valid() && win32::WriteAll(consoleInput_.get(), "\x03", 1);
}

bool PseudoConsoleRun::Resize(uint16_t columns, uint16_t rows) {
    if (console_ == nullptr || columns == 0 || rows == 0 || columns > kLargestPseudoConsoleSide ||
        rows > kLargestPseudoConsoleSide)
        return false;
    return resize_(console_, COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)}) >= 0;
}

PseudoConsoleRun::Ended PseudoConsoleRun::Finish() {
    Ended ended;
    if (!GetExitCodeProcess(host_.get(), &ended.status)) ended.status = kStatusCannotStart;
    ClosePseudoConsole();
    WaitForSingleObject(outputCopy_.get(), kOutputTailMs);

    // Only a start that failed leaves a record (the program was found: the
    // plan looked); the host's end closed the pipe.
    std::string bytes;
    char chunk[64];
    DWORD got = 0;
    while (bytes.size() < 256 && ReadFile(reportRead_.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    const auto record = ReadStatusRecord(bytes);
    if (record && (record->outcome == Outcome::NotFound || record->outcome == Outcome::CannotStart))
        ended.refusal = CannotRun(*start_, record->value);
    return ended;
}

}  // namespace wedge::wedge2
