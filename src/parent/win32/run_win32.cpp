// The Win32 half of the library for parents: it carries out a start that
// parent/request.h prepared (the pipes, the status channel, the handle list,
// the job), reads the stream through parent/stream_start.h's hold, and
// starts the chain once more when that finds the wedge's transient failure.
//
// The stream's read end is an overlapped named pipe of our own, so that one
// wait sees both the next bytes and the wedge's end: a console host made for
// wedge2 can hold the pipe's write end long after the chain is done with it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "parent/report.h"
#include "parent/request.h"
#include "parent/stream_start.h"
#include "platform/owned_handle.h"
#include "platform/system_text.h"
#include "platform/win32/tools_win32.h"
#include "protocol/status_channel.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::Wide;

constexpr DWORD kStreamReadSize = 64 * 1024;
constexpr DWORD kInputPipeSize = 64 * 1024;
// One start, and one more after the wedge's transient failure.
constexpr int kChainStarts = 2;

// One start of the chain: what belongs to it alone.
struct Attempt {
    OwnedHandle process;  // the wedge
    OwnedHandle stream;   // the overlapped read end
    OwnedHandle status;
    OwnedHandle readEvent;
    OVERLAPPED overlapped{};
    bool readPending = false;
    // Our copy of the input's read end, kept while the stream's start is
    // held: what the parent wrote can then move to a new start.
    OwnedHandle inputReadCopy;
};

std::u16string SystemFailure(std::u16string_view what, DWORD code) {
    return std::u16string(what) + u": " + wedge::platform::SystemReason(code) + u".";
}

// A unique name for the stream's pipe: this process, this run, this start.
std::u16string StreamPipeName() {
    static std::atomic<unsigned long> next{0};
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\wedge-parent-%lu-%lu-%llu",
                  static_cast<unsigned long>(GetCurrentProcessId()), next.fetch_add(1),
                  static_cast<unsigned long long>(GetTickCount64()));
    return std::u16string(name, name + std::char_traits<char>::length(name));
}

// The stream's pipe: our end reads overlapped, the wedge's end is an
// ordinary inheritable write handle. False with the last error set.
bool MakeStreamPipe(HANDLE* ours, HANDLE* theirs) {
    const std::u16string name = StreamPipeName();
    *ours = CreateNamedPipeW(Wide(name),
                             PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                             0, kStreamReadSize, 0, nullptr);
    if (*ours == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // FILE_READ_ATTRIBUTES: the wedge and wedge2 ask what kind of handle it is.
    *theirs =
        CreateFileW(Wide(name), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (*theirs == INVALID_HANDLE_VALUE) {
        const wedge::platform::KeepLastError keep;
        CloseHandle(*ours);
        return false;
    }
    return true;
}

// The status record, once the chain has ended: wedge2 wrote it before it
// ended, so whatever there is has arrived.
std::optional<wedge::StatusRecord> ReadStatus(HANDLE channel) {
    std::string bytes;
    char buffer[64];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        DWORD got = 0;
        if (!ReadFile(channel, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                      nullptr) ||
            got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.find('\n') != std::string::npos || bytes.size() > 256) break;
    }
    return wedge::ReadStatusRecord(bytes);
}

// What a pipe's read end holds now, without waiting.
std::string TakeAvailable(HANDLE pipe) {
    std::string bytes;
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

}  // namespace

struct wedge_run {
    wedge_request request;  // a copy: each start prepares its line anew
    OwnedHandle job;
    Attempt attempt;
    int startsLeft = kChainStarts;
    wedge::parent::StreamStart start;
    std::vector<char> buffer = std::vector<char>(kStreamReadSize);
    std::string ready;
    size_t readyAt = 0;
    bool ended = false;  // the chain has ended and its stream is read
    std::optional<wedge::StatusRecord> record;
    std::atomic<bool> terminated{false};
    std::u16string message;

    // The input, used from the parent's writing thread too.
    SRWLOCK inputLock = SRWLOCK_INIT;
    OwnedHandle inputWrite;
    bool inputClosed = false;

    ~wedge_run() {
        // Freeing the run ends the chain with the job; the wedge's handles go
        // first so that nothing waits on them.
        if (job.valid()) TerminateJobObject(job.get(), 1);
        if (attempt.readPending) {
            CancelIoEx(attempt.stream.get(), &attempt.overlapped);
            DWORD got = 0;
            GetOverlappedResult(attempt.stream.get(), &attempt.overlapped, &got, TRUE);
        }
    }

    int Fail(int code, std::u16string text) {
        message = std::move(text);
        return code;
    }

    // Starts the chain once, with fresh pipes. `carried` is what the parent
    // wrote into the last start, which did not run; with InputLock::Held the
    // caller holds the input's lock, and Start releases it.
    enum class InputLock { Take, Held };
    std::optional<wedge::parent::Failure> Start(const std::string& carried, InputLock lock);
    // Issues the next overlapped read; false when no writer is left.
    bool IssueRead();
    // The bytes of a completed read, through the hold.
    void Deliver(DWORD got);
    // Waits for bytes or the wedge's end; a failure code, or WEDGE_OK.
    int Pump();
    // The wedge has ended: reads what is left, then decides between the end
    // of the run and one more start.
    int Settle();
};

namespace {

wedge::parent::Failure SystemFailureOf(std::u16string_view what) {
    const DWORD code = GetLastError();
    return {WEDGE_E_SYSTEM, SystemFailure(what, code)};
}

}  // namespace

std::optional<wedge::parent::Failure> wedge_run::Start(const std::string& carried, InputLock lock) {
    // Released on every path.
    struct Unlock {
        SRWLOCK* lock;
        ~Unlock() {
            if (lock != nullptr) ReleaseSRWLockExclusive(lock);
        }
    } unlock{lock == InputLock::Held ? &inputLock : nullptr};
    Attempt fresh;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {};
    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0))
        return SystemFailureOf(u"cannot make the status pipe for the wedge");
    fresh.status = OwnedHandle(ends[0]);
    OwnedHandle statusWrite(ends[1]);
    SetHandleInformation(fresh.status.get(), HANDLE_FLAG_INHERIT, 0);

    const wedge::parent::Prepared prepared = wedge::parent::Prepare(
        request, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(statusWrite.get())));
    if (prepared.failure) return prepared.failure;
    std::u16string commandLine = prepared.commandLine;

    // Room for what a start that did not run hands on.
    if (!CreatePipe(&ends[0], &ends[1], &inherit, kInputPipeSize))
        return SystemFailureOf(u"cannot make the input pipe for the wedge");
    OwnedHandle inputRead(ends[0]), inputOurs(ends[1]);
    SetHandleInformation(inputOurs.get(), HANDLE_FLAG_INHERIT, 0);
    if (!MakeStreamPipe(&ends[0], &ends[1]))
        return SystemFailureOf(u"cannot make the stream pipe for the wedge");
    fresh.stream = OwnedHandle(ends[0]);
    OwnedHandle streamWrite(ends[1]);
    fresh.readEvent = OwnedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!fresh.readEvent.valid()) return SystemFailureOf(u"cannot make an event for the stream");
    fresh.overlapped.hEvent = fresh.readEvent.get();

    // The wedge inherits these three and no other handle of the parent's.
    HANDLE handles[3] = {inputRead.get(), streamWrite.get(), statusWrite.get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> list(listSize);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &listSize))
        return SystemFailureOf(u"cannot make the handle list for the wedge");
    struct ListOwner {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListOwner() {
            DeleteProcThreadAttributeList(list);
        }
    } listOwner{startup.lpAttributeList};
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   sizeof handles, nullptr, nullptr))
        return SystemFailureOf(u"cannot make the handle list for the wedge");
    // The wedge is a GUI program: without this the busy cursor shows while
    // the system waits for a window that never comes.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
    startup.StartupInfo.hStdInput = inputRead.get();
    startup.StartupInfo.hStdOutput = nullptr;
    startup.StartupInfo.hStdError = streamWrite.get();

    if (!job.valid()) job = OwnedHandle(wedge::win32::MakeKillOnCloseJob());
    PROCESS_INFORMATION created{};
    if (!wedge::win32::CreateSuspendedProcess(Wide(prepared.wedgePath), commandLine, &startup.StartupInfo,
                                              &created, EXTENDED_STARTUPINFO_PRESENT)) {
        const DWORD code = GetLastError();
        return wedge::parent::Failure{
            WEDGE_E_SYSTEM, SystemFailure(u"cannot start the wedge \"" + prepared.wedgePath + u"\"", code)};
    }
    fresh.process = OwnedHandle(created.hProcess);
    OwnedHandle thread(created.hThread);
    // A parent in a job that allows no other keeps the chain outside one:
    // terminate then ends the wedge alone.
    if (job.valid() && !AssignProcessToJobObject(job.get(), fresh.process.get())) job.Close();
    ResumeThread(thread.get());
    // Our copies of the wedge's ends go at once, so that the streams end
    // when the chain is done with them.
    streamWrite.Close();
    statusWrite.Close();
    fresh.inputReadCopy = std::move(inputRead);

    if (!carried.empty() && !wedge::win32::WriteAll(inputOurs.get(), carried.data(), carried.size()))
        return SystemFailureOf(u"cannot pass the input on to the wedge");
    if (lock == InputLock::Take) {
        AcquireSRWLockExclusive(&inputLock);
        unlock.lock = &inputLock;
    }
    if (inputClosed)
        inputOurs.Close();
    else
        inputWrite = std::move(inputOurs);
    attempt = std::move(fresh);
    --startsLeft;
    return std::nullopt;
}

bool wedge_run::IssueRead() {
    ResetEvent(attempt.readEvent.get());
    if (ReadFile(attempt.stream.get(), buffer.data(), kStreamReadSize, nullptr, &attempt.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        attempt.readPending = true;
        return true;
    }
    return false;
}

void wedge_run::Deliver(DWORD got) {
    start.Take(std::string_view(buffer.data(), got), &ready);
    // The start is decided: nothing of the parent's input needs to move.
    if (!start.holding()) attempt.inputReadCopy.Close();
}

int wedge_run::Pump() {
    if (!attempt.readPending && !IssueRead()) {
        // Every writer is gone; only the wedge's end is left to wait for.
        if (WaitForSingleObject(attempt.process.get(), INFINITE) == WAIT_FAILED)
            return Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot wait for the wedge", GetLastError()));
        return Settle();
    }
    HANDLE waits[2] = {attempt.readEvent.get(), attempt.process.get()};
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
        DWORD got = 0;
        const bool done = GetOverlappedResult(attempt.stream.get(), &attempt.overlapped, &got, FALSE);
        attempt.readPending = false;
        if (done) Deliver(got);
        return WEDGE_OK;
    }
    if (result == WAIT_OBJECT_0 + 1) return Settle();
    return Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot wait for the stream", GetLastError()));
}

int wedge_run::Settle() {
    // The wedge wrote before it ended, so its bytes are in the pipe; so are
    // wedge2's and the program's, which ended before it.
    for (;;) {
        if (!attempt.readPending && !IssueRead()) break;
        DWORD available = 0;
        const bool more =
            WaitForSingleObject(attempt.readEvent.get(), 0) == WAIT_OBJECT_0 ||
            (PeekNamedPipe(attempt.stream.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0);
        if (!more) CancelIoEx(attempt.stream.get(), &attempt.overlapped);
        DWORD got = 0;
        const bool done = GetOverlappedResult(attempt.stream.get(), &attempt.overlapped, &got, TRUE);
        attempt.readPending = false;
        if (done && got > 0)
            Deliver(got);  // bytes that came as the read was cancelled may have more behind them
        else if (!more)
            break;
    }
    record = ReadStatus(attempt.status.get());
    if (start.TransientFailure(record.has_value()) && startsLeft > 0 && !terminated) {
        // Nothing ran: what the parent wrote is still in the input pipe. A
        // write may be blocked on the full pipe with the lock held; reading
        // the pipe lets it finish.
        std::string carried;
        for (;;) {
            carried += TakeAvailable(attempt.inputReadCopy.get());
            if (TryAcquireSRWLockExclusive(&inputLock)) break;
            Sleep(1);
        }
        carried += TakeAvailable(attempt.inputReadCopy.get());
        // The lock stays held until the new input is in place: no write
        // falls between the two pipes.
        start.Restart();
        if (auto failure = Start(carried, InputLock::Held)) {
            attempt.inputReadCopy.Close();
            start.Finish(&ready);
            ended = true;
            return Fail(failure->code, failure->message);
        }
        return WEDGE_OK;
    }
    start.Finish(&ready);
    attempt.inputReadCopy.Close();
    ended = true;
    return WEDGE_OK;
}

namespace {

template <typename Step>
int Guarded(wedge_run* run, Step&& step) {
    if (run == nullptr) return WEDGE_E_ARGUMENT;
    try {
        return step();
    } catch (const std::bad_alloc&) {
        run->message.clear();
        return WEDGE_E_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

int wedge_start(wedge_request* request, wedge_run** run) {
    if (request == nullptr || run == nullptr) return WEDGE_E_ARGUMENT;
    *run = nullptr;
    try {
        request->message.clear();
        wedge_run* started = new wedge_run;
        started->request = *request;
        started->request.message.clear();
        if (auto failure = started->Start({}, wedge_run::InputLock::Take)) {
            request->message = failure->message;
            delete started;
            return failure->code;
        }
        *run = started;
        return WEDGE_OK;
    } catch (const std::bad_alloc&) {
        request->message.clear();
        return WEDGE_E_NO_MEMORY;
    }
}

void wedge_run_free(wedge_run* run) {
    delete run;
}

const wedge_char* wedge_run_message(const wedge_run* run) {
    return run != nullptr ? Wide(run->message) : L"";
}

int wedge_run_read(wedge_run* run, void* buffer, size_t size, size_t* got) {
    return Guarded(run, [&] {
        // 0 bytes read means the end: a buffer of none could not tell.
        if (got == nullptr || buffer == nullptr || size == 0) return WEDGE_E_ARGUMENT;
        *got = 0;
        run->message.clear();
        for (;;) {
            if (run->readyAt < run->ready.size()) {
                const size_t count = std::min(size, run->ready.size() - run->readyAt);
                std::memcpy(buffer, run->ready.data() + run->readyAt, count);
                run->readyAt += count;
                *got = count;
                return WEDGE_OK;
            }
            run->ready.clear();
            run->readyAt = 0;
            if (run->ended) return WEDGE_OK;
            const int result = run->Pump();
            if (result != WEDGE_OK) return result;
        }
    });
}

int wedge_run_write(wedge_run* run, const void* bytes, size_t size) {
    return Guarded(run, [&] {
        if (bytes == nullptr && size > 0) return WEDGE_E_ARGUMENT;
        AcquireSRWLockExclusive(&run->inputLock);
        int result = WEDGE_OK;
        if (run->inputClosed) {
            result = WEDGE_E_STATE;
        } else if (!wedge::win32::WriteAll(run->inputWrite.get(), static_cast<const char*>(bytes), size)) {
            result = WEDGE_E_INPUT_CLOSED;
        }
        ReleaseSRWLockExclusive(&run->inputLock);
        if (result == WEDGE_E_STATE) return run->Fail(result, u"the program's input was closed before.");
        if (result == WEDGE_E_INPUT_CLOSED)
            return run->Fail(result, u"the program's input is closed: the chain no longer reads it.");
        return WEDGE_OK;
    });
}

int wedge_run_close_input(wedge_run* run) {
    return Guarded(run, [&] {
        AcquireSRWLockExclusive(&run->inputLock);
        run->inputClosed = true;
        run->inputWrite.Close();
        ReleaseSRWLockExclusive(&run->inputLock);
        return WEDGE_OK;
    });
}

int wedge_run_terminate(wedge_run* run) {
    return Guarded(run, [&] {
        run->terminated = true;
        const bool done = run->job.valid() ? TerminateJobObject(run->job.get(), 1)
                                           : TerminateProcess(run->attempt.process.get(), 1);
        if (!done && WaitForSingleObject(run->attempt.process.get(), 0) != WAIT_OBJECT_0)
            return run->Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot end the chain", GetLastError()));
        return WEDGE_OK;
    });
}

int wedge_run_wait(wedge_run* run, uint32_t milliseconds) {
    return Guarded(run, [&] {
        run->message.clear();
        const ULONGLONG started = GetTickCount64();
        while (!run->ended) {
            DWORD left = INFINITE;
            if (milliseconds != WEDGE_WAIT_FOREVER) {
                const ULONGLONG spent = GetTickCount64() - started;
                left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
            }
            const DWORD result = WaitForSingleObject(run->attempt.process.get(), left);
            if (result == WAIT_TIMEOUT) return WEDGE_E_TIMEOUT;
            if (result != WAIT_OBJECT_0)
                return run->Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot wait for the wedge", GetLastError()));
            const int settled = run->Settle();
            if (settled != WEDGE_OK) return settled;
        }
        return WEDGE_OK;
    });
}

int wedge_run_report(wedge_run* run, wedge_report* report) {
    return Guarded(run, [&] {
        if (report == nullptr || report->size < offsetof(wedge_report, outcome) + sizeof report->outcome)
            return WEDGE_E_ARGUMENT;
        if (!run->ended) return run->Fail(WEDGE_E_STATE, u"the run has not ended: wait for it first.");
        const wedge_report full = wedge::parent::ReportOf(run->record, run->terminated);
        const uint32_t size = report->size < sizeof full ? report->size : static_cast<uint32_t>(sizeof full);
        std::memcpy(report, &full, size);
        report->size = size;
        return WEDGE_OK;
    });
}

}  // extern "C"
