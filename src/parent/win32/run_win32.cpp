// The Win32 half of the library for parents: it carries out a start that
// parent/request.h prepared (the pipes, the status and control channels, the
// handle list, the job), reads the stream through parent/stream_start.h's
// hold, starts the chain once more when that finds the wedge's transient
// failure, and carries out the time limit.
//
// The stream and the status channel are read overlapped with the relay's
// reader (platform/win32/relay.h), both completing into the run's one event,
// which the wedge's end and the time limit set as well: one wait sees the
// next bytes, the started record and the wedge's end, and a parent can wait
// on that event in its own loop. A console host made for wedge2 can hold the
// stream's write end long after the chain is done with it, so the end is the
// wedge's end, not the pipe's.
#include "parent/win32/run_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "parent/report.h"
#include "parent/request.h"
#include "parent/stream_start.h"
#include "platform/owned_handle.h"
#include "platform/system_text.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "protocol/control_channel.h"
#include "protocol/status_channel.h"
#include "wedge_run/plan.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::AsWide;
using wedge::win32::StreamReader;

constexpr DWORD kInputPipeSize = 64 * 1024;
// One start, and one more after the wedge's transient failure.
constexpr int kChainStarts = 2;
// A report is two short lines; more is not wedge2's.
constexpr size_t kLongestReport = 4096;

std::u16string SystemFailure(std::u16string_view what, DWORD code) {
    return std::u16string(what) + u": " + wedge::platform::SystemReason(code) + u".";
}

uint32_t HandleValue(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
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

// Once the writers are done: takes what `reader`'s stream holds, never
// waiting for more, as the relay does at the chain's end.
template <typename Sink>
void TakeWhatIsThere(StreamReader& reader, HANDLE stream, Sink&& sink) {
    for (;;) {
        DWORD got = 0;
        if (reader.Cancel(&got)) {
            sink(reader.bytes(), got);
            continue;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(stream, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        bool ended = false;
        if (reader.Start(std::min(available, wedge::win32::kRelayReadSize), &got, &ended)) {
            sink(reader.bytes(), got);
        } else if (ended || !reader.Finish(&got, true)) {
            return;
        } else {
            sink(reader.bytes(), got);
        }
    }
}

VOID CALLBACK SignalEvent(PVOID event, BOOLEAN) {
    SetEvent(static_cast<HANDLE>(event));
}

// One start of the chain: what belongs to it alone.
struct Attempt {
    OwnedHandle process;  // the wedge
    OwnedHandle stream;   // the overlapped read ends
    OwnedHandle status;
    // Declared after the pipes: they go first, with no read left pending.
    std::unique_ptr<StreamReader> streamReader;
    std::unique_ptr<StreamReader> statusReader;
    bool streamEnded = false;
    bool statusEnded = false;
    std::string statusBytes;
    // The wait that sets the run's event when the wedge ends.
    HANDLE endWait = nullptr;
    // Our copy of the input's read end, kept while the stream's start is
    // held: what the parent wrote can then move to a new start.
    OwnedHandle inputReadCopy;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (endWait != nullptr) UnregisterWaitEx(endWait, INVALID_HANDLE_VALUE);
    }
};

}  // namespace

struct wedge_run {
    wedge_request request;  // a copy: each start prepares its line anew
    wedge::parent::StartSettings settings;
    OwnedHandle job;
    // Set whenever a read with no wait would have something to do.
    OwnedHandle readyEvent{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    std::unique_ptr<Attempt> attempt;
    int startsLeft = kChainStarts;
    wedge::parent::StreamStart start;
    std::string ready;
    size_t readyAt = 0;
    bool ended = false;  // the chain has ended and its stream is read
    wedge::StatusReport status;
    std::atomic<bool> terminated{false};
    std::u16string message;

    // The input, used from the parent's writing thread too.
    SRWLOCK inputLock = SRWLOCK_INIT;
    OwnedHandle inputWrite;
    bool inputClosed = false;

    // The control channel's write end, replaced by a new start and used by
    // the commands from any thread.
    SRWLOCK controlLock = SRWLOCK_INIT;
    OwnedHandle control;

    // The time limit: its timer sets limitFired, limitEvent and the run's
    // event; the reading or waiting thread then takes its next step.
    enum class Limit { None, Interrupt, Kill, Done } limit = Limit::None;
    HANDLE limitTimer = nullptr;
    OwnedHandle limitEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<bool> limitFired{false};
    bool timedOut = false;

    ~wedge_run() {
        // Freeing the run ends the chain with the job; the wedge's handles go
        // first so that nothing waits on them.
        if (job.valid()) TerminateJobObject(job.get(), 1);
        DisarmLimit();
        attempt.reset();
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
    // One step without waiting: bytes taken, the started record seen, the
    // time limit's step, or the wedge's end settled; kNothing when none.
    static constexpr int kNothing = -1;
    int Step();
    // Steps until something happened or `milliseconds` have passed
    // (WEDGE_E_TIMEOUT).
    int Pump(DWORD milliseconds);
    // The bytes of a completed read, through the hold.
    void Deliver(const char* bytes, DWORD got);
    // Status bytes; the started record ends the hold at once.
    void TakeStatus(const char* bytes, DWORD got);
    // The wedge has ended: reads what is left, then decides between the end
    // of the run and one more start.
    int Settle();
    // A command to wedge2; false when the channel is gone.
    bool Send(wedge::ControlCommand command) {
        return SendLine(wedge::WriteControlCommand(command));
    }
    bool SendLine(const std::string& line);
    void ArmLimit(uint64_t milliseconds);
    void DisarmLimit();
    void StepLimit();
    static VOID CALLBACK OnLimit(PVOID self, BOOLEAN);
};

namespace {

wedge::parent::Failure SystemFailureOf(std::u16string_view what) {
    const DWORD code = GetLastError();
    return {WEDGE_E_SYSTEM, SystemFailure(what, code), wedge::parent::Failure::Step::Pipes, code};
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
    if (!readyEvent.valid() || !limitEvent.valid())
        return SystemFailureOf(u"cannot make an event for the run");
    auto fresh = std::make_unique<Attempt>();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {};
    // The status channel is read overlapped, so that its started record is
    // seen as it comes.
    OwnedHandle statusWrite;
    if (!wedge::win32::CreateStreamPipe(&fresh->status, &statusWrite))
        return SystemFailureOf(u"cannot make the status pipe for the wedge");
    // The control channel: its read end travels, its write end stays ours
    // until the run is freed, and its end then ends the program's tree.
    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0))
        return SystemFailureOf(u"cannot make the control pipe for the wedge");
    OwnedHandle controlRead(ends[0]), controlWrite(ends[1]);
    SetHandleInformation(controlWrite.get(), HANDLE_FLAG_INHERIT, 0);

    const wedge::parent::Prepared prepared =
        wedge::parent::Prepare(request, HandleValue(statusWrite.get()), HandleValue(controlRead.get()));
    if (prepared.failure) return prepared.failure;
    std::u16string commandLine = prepared.commandLine;

    // Room for what a start that did not run hands on.
    if (!CreatePipe(&ends[0], &ends[1], &inherit, kInputPipeSize))
        return SystemFailureOf(u"cannot make the input pipe for the wedge");
    OwnedHandle inputRead(ends[0]), inputOurs(ends[1]);
    SetHandleInformation(inputOurs.get(), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle streamWrite;
    if (settings.handDownStream != nullptr) {
        // A copy of the parent's to hand down: the handle itself stays theirs.
        if (!DuplicateHandle(GetCurrentProcess(), settings.handDownStream, GetCurrentProcess(), &ends[1], 0,
                             TRUE, DUPLICATE_SAME_ACCESS))
            return SystemFailureOf(u"cannot hand the output down to the wedge");
        streamWrite = OwnedHandle(ends[1]);
        // Nothing to hold: the parent never sees the stream.
        fresh->streamEnded = true;
        start.Finish(&ready);
    } else {
        if (!wedge::win32::CreateStreamPipe(&fresh->stream, &streamWrite))
            return SystemFailureOf(u"cannot make the stream pipe for the wedge");
        fresh->streamReader = std::make_unique<StreamReader>(fresh->stream.get(), readyEvent.get());
    }
    fresh->statusReader = std::make_unique<StreamReader>(fresh->status.get(), readyEvent.get());

    // The wedge inherits these four and no other handle of the parent's.
    HANDLE handles[4] = {inputRead.get(), streamWrite.get(), statusWrite.get(), controlRead.get()};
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
    wedge::win32::SuspendedProcess created;
    if (!wedge::win32::RetryOnceIfTransient([&] {
            return wedge::win32::CreateSuspendedProcess(
                AsWide(prepared.wedgePath), commandLine, &startup.StartupInfo, &created,
                EXTENDED_STARTUPINFO_PRESENT | (settings.newProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0));
        })) {
        const DWORD code = GetLastError();
        return wedge::parent::Failure{WEDGE_E_SYSTEM, wedge::run::WedgeStartReason(prepared.wedgePath, code),
                                      wedge::parent::Failure::Step::WedgeStart, code};
    }
    fresh->process = std::move(created.process);
    const OwnedHandle thread = std::move(created.thread);
    // A parent in a job that allows no other keeps the chain outside one:
    // terminate then ends the wedge alone.
    if (job.valid() && !AssignProcessToJobObject(job.get(), fresh->process.get())) job.Close();
    ResumeThread(thread.get());
    // Our copies of the wedge's ends go at once, so that the streams end
    // when the chain is done with them.
    streamWrite.Close();
    statusWrite.Close();
    controlRead.Close();
    fresh->inputReadCopy = std::move(inputRead);
    if (!RegisterWaitForSingleObject(&fresh->endWait, fresh->process.get(), SignalEvent, readyEvent.get(),
                                     INFINITE, WT_EXECUTEONLYONCE))
        fresh->endWait = nullptr;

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
    AcquireSRWLockExclusive(&controlLock);
    control = std::move(controlWrite);
    ReleaseSRWLockExclusive(&controlLock);
    attempt = std::move(fresh);
    if (startsLeft == kChainStarts && request.options.timeoutMs) {
        limit = Limit::Interrupt;
        ArmLimit(*request.options.timeoutMs);
    }
    --startsLeft;
    // The first read is the parent's to start.
    SetEvent(readyEvent.get());
    return std::nullopt;
}

void wedge_run::Deliver(const char* bytes, DWORD got) {
    start.Take(std::string_view(bytes, got), &ready);
    // The start is decided: nothing of the parent's input needs to move.
    if (!start.holding()) attempt->inputReadCopy.Close();
}

void wedge_run::TakeStatus(const char* bytes, DWORD got) {
    if (attempt->statusBytes.size() + got > kLongestReport) return;
    attempt->statusBytes.append(bytes, got);
    // The program runs: the stream cannot be the wedge's transient failure.
    if (start.holding() && wedge::ReadStatusReport(attempt->statusBytes).startedProcessId) {
        start.Finish(&ready);
        attempt->inputReadCopy.Close();
    }
}

int wedge_run::Step() {
    Attempt& now = *attempt;
    DWORD got = 0;
    bool streamEnd = false;
    if (!now.streamEnded) {
        if (!now.streamReader->pending()) {
            if (now.streamReader->Start(wedge::win32::kRelayReadSize, &got, &streamEnd)) {
                Deliver(now.streamReader->bytes(), got);
                return WEDGE_OK;
            }
            if (streamEnd) now.streamEnded = true;
        } else if (now.streamReader->completed()) {
            if (now.streamReader->Finish(&got, false))
                Deliver(now.streamReader->bytes(), got);
            else
                now.streamEnded = true;
            return WEDGE_OK;
        }
    }
    // The status is read as it comes only while the stream's start is held.
    if (start.holding() && !now.statusEnded) {
        if (!now.statusReader->pending()) {
            if (now.statusReader->Start(wedge::win32::kRelayReadSize, &got, &streamEnd)) {
                TakeStatus(now.statusReader->bytes(), got);
                return WEDGE_OK;
            }
            if (streamEnd) now.statusEnded = true;
        } else if (now.statusReader->completed()) {
            if (now.statusReader->Finish(&got, false))
                TakeStatus(now.statusReader->bytes(), got);
            else
                now.statusEnded = true;
            return WEDGE_OK;
        }
    }
    if (limitFired.exchange(false)) {
        StepLimit();
        return WEDGE_OK;
    }
    const DWORD wedgeState = WaitForSingleObject(now.process.get(), 0);
    if (wedgeState == WAIT_OBJECT_0) return Settle();
    if (wedgeState == WAIT_FAILED)
        return Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot wait for the wedge", GetLastError()));
    return kNothing;
}

int wedge_run::Pump(DWORD milliseconds) {
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        int result = Step();
        if (result != kNothing) return result;
        // What completes from here on sets the event again.
        ResetEvent(readyEvent.get());
        result = Step();
        if (result != kNothing) {
            SetEvent(readyEvent.get());
            return result;
        }
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - began;
            if (spent >= milliseconds) return WEDGE_E_TIMEOUT;
            left = static_cast<DWORD>(milliseconds - spent);
        }
        const DWORD waited = WaitForSingleObject(readyEvent.get(), left);
        if (waited == WAIT_FAILED)
            return Fail(WEDGE_E_SYSTEM, SystemFailure(u"cannot wait for the stream", GetLastError()));
    }
}

int wedge_run::Settle() {
    // The wedge wrote before it ended, so its bytes are in the pipe; so are
    // wedge2's and the program's, which ended before it, and wedge2's report.
    Attempt& now = *attempt;
    if (now.streamReader)
        TakeWhatIsThere(*now.streamReader, now.stream.get(),
                        [&](const char* bytes, DWORD got) { Deliver(bytes, got); });
    TakeWhatIsThere(*now.statusReader, now.status.get(),
                    [&](const char* bytes, DWORD got) { TakeStatus(bytes, got); });
    status = wedge::ReadStatusReport(now.statusBytes);
    const bool somethingRan = status.record.has_value() || status.startedProcessId.has_value();
    if (start.TransientFailure(somethingRan) && startsLeft > 0 && !terminated) {
        // Nothing ran: what the parent wrote is still in the input pipe. A
        // write may be blocked on the full pipe with the lock held; reading
        // the pipe lets it finish.
        std::string carried;
        for (;;) {
            carried += TakeAvailable(now.inputReadCopy.get());
            if (TryAcquireSRWLockExclusive(&inputLock)) break;
            Sleep(1);
        }
        carried += TakeAvailable(now.inputReadCopy.get());
        // The lock stays held until the new input is in place: no write
        // falls between the two pipes.
        start.Restart();
        status = {};
        if (auto failure = Start(carried, InputLock::Held)) {
            attempt->inputReadCopy.Close();
            start.Finish(&ready);
            ended = true;
            SetEvent(readyEvent.get());
            return Fail(failure->code, failure->message);
        }
        return WEDGE_OK;
    }
    start.Finish(&ready);
    now.inputReadCopy.Close();
    ended = true;
    limit = Limit::Done;
    SetEvent(readyEvent.get());
    return WEDGE_OK;
}

bool wedge_run::SendLine(const std::string& line) {
    AcquireSRWLockExclusive(&controlLock);
    const bool sent = control.valid() && wedge::win32::WriteAll(control.get(), line.data(), line.size());
    ReleaseSRWLockExclusive(&controlLock);
    return sent;
}

VOID CALLBACK wedge_run::OnLimit(PVOID self, BOOLEAN) {
    auto* run = static_cast<wedge_run*>(self);
    run->limitFired = true;
    SetEvent(run->limitEvent.get());
    SetEvent(run->readyEvent.get());
}

void wedge_run::ArmLimit(uint64_t milliseconds) {
    DisarmLimit();
    const DWORD due = milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
    if (!CreateTimerQueueTimer(&limitTimer, nullptr, OnLimit, this, due, 0, WT_EXECUTEONLYONCE))
        limitTimer = nullptr;
}

void wedge_run::DisarmLimit() {
    if (limitTimer == nullptr) return;
    // Waits for a callback that runs: the run must outlive it.
    DeleteTimerQueueTimer(nullptr, limitTimer, INVALID_HANDLE_VALUE);
    limitTimer = nullptr;
}

void wedge_run::StepLimit() {
    switch (limit) {
        case Limit::Interrupt:
            timedOut = true;
            Send(wedge::ControlCommand::Interrupt);
            if (request.options.killAfterMs) {
                limit = Limit::Kill;
                ArmLimit(*request.options.killAfterMs);
            } else {
                limit = Limit::Done;
            }
            break;
        case Limit::Kill:
            limit = Limit::Done;
            Send(wedge::ControlCommand::Terminate);
            break;
        case Limit::None:
        case Limit::Done:
            break;
    }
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

namespace wedge::parent {

wedge_run* StartRun(const wedge_request& request, const StartSettings& settings, Failure* failure) {
    auto started = std::make_unique<wedge_run>();
    started->request = request;
    started->request.message.clear();
    started->settings = settings;
    if (auto failed = started->Start({}, wedge_run::InputLock::Take)) {
        *failure = std::move(*failed);
        return nullptr;
    }
    return started.release();
}

void CloseStream(wedge_run* run) {
    if (!run->attempt) return;
    run->attempt->streamReader.reset();
    run->attempt->stream.Close();
    run->attempt->streamEnded = true;
}

StatusReport StatusOf(wedge_run* run) {
    if (run->ended || !run->attempt) return run->status;
    Attempt& now = *run->attempt;
    TakeWhatIsThere(*now.statusReader, now.status.get(),
                    [&](const char* bytes, DWORD got) { run->TakeStatus(bytes, got); });
    return ReadStatusReport(now.statusBytes);
}

bool TimedOut(const wedge_run* run) {
    return run->timedOut;
}

uint32_t WedgeExitStatus(const wedge_run* run) {
    DWORD status = 0;
    if (!run->attempt || !GetExitCodeProcess(run->attempt->process.get(), &status) || status == STILL_ACTIVE)
        return 0;
    return status;
}

}  // namespace wedge::parent

extern "C" {

int wedge_start(wedge_request* request, wedge_run** run) {
    if (request == nullptr || run == nullptr) return WEDGE_E_ARGUMENT;
    *run = nullptr;
    try {
        request->message.clear();
        wedge::parent::Failure failure;
        *run = wedge::parent::StartRun(*request, {}, &failure);
        if (*run != nullptr) return WEDGE_OK;
        request->message = std::move(failure.message);
        return failure.code;
    } catch (const std::bad_alloc&) {
        request->message.clear();
        return WEDGE_E_NO_MEMORY;
    }
}

void wedge_run_free(wedge_run* run) {
    delete run;
}

const wedge_char* wedge_run_message(const wedge_run* run) {
    return run != nullptr ? AsWide(run->message) : L"";
}

int wedge_run_read_for(wedge_run* run, void* buffer, size_t size, size_t* got, uint32_t milliseconds) {
    return Guarded(run, [&] {
        // 0 bytes read means the end: a buffer of none could not tell.
        if (got == nullptr || buffer == nullptr || size == 0) return WEDGE_E_ARGUMENT;
        *got = 0;
        run->message.clear();
        const ULONGLONG began = GetTickCount64();
        for (;;) {
            if (run->readyAt < run->ready.size()) {
                const size_t count = std::min(size, run->ready.size() - run->readyAt);
                std::memcpy(buffer, run->ready.data() + run->readyAt, count);
                run->readyAt += count;
                *got = count;
                // More may be there: the parent's loop comes back.
                SetEvent(run->readyEvent.get());
                return WEDGE_OK;
            }
            run->ready.clear();
            run->readyAt = 0;
            if (run->ended) return WEDGE_OK;
            DWORD left = INFINITE;
            if (milliseconds != WEDGE_WAIT_FOREVER) {
                const ULONGLONG spent = GetTickCount64() - began;
                left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
            }
            const int result = run->Pump(left);
            if (result != WEDGE_OK) return result;
        }
    });
}

int wedge_run_read(wedge_run* run, void* buffer, size_t size, size_t* got) {
    return wedge_run_read_for(run, buffer, size, got, WEDGE_WAIT_FOREVER);
}

intptr_t wedge_run_event(wedge_run* run) {
    return run != nullptr ? reinterpret_cast<intptr_t>(run->readyEvent.get()) : 0;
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

namespace {

int Command(wedge_run* run, wedge::ControlCommand command) {
    return Guarded(run, [&] {
        if (run->Send(command)) return WEDGE_OK;
        return run->Fail(WEDGE_E_STATE, u"the run has ended: wedge2 no longer reads its commands.");
    });
}

}  // namespace

int wedge_run_interrupt(wedge_run* run) {
    return Command(run, wedge::ControlCommand::Interrupt);
}

int wedge_run_break(wedge_run* run) {
    if (run != nullptr && run->request.options.pseudoConsole != wedge::run::Options::PseudoConsole::None)
        return run->Fail(WEDGE_E_UNSUPPORTED, u"a pseudo console takes no Ctrl+Break.");
    return Command(run, wedge::ControlCommand::Break);
}

int wedge_run_resize(wedge_run* run, int columns, int rows) {
    return Guarded(run, [&] {
        if (columns < 1 || columns > 32767 || rows < 1 || rows > 32767)
            return run->Fail(WEDGE_E_ARGUMENT, u"a console's size is 1 to 32767 columns and rows.");
        if (run->request.options.pseudoConsole == wedge::run::Options::PseudoConsole::None)
            return run->Fail(WEDGE_E_UNSUPPORTED, u"only a pseudo console can be resized.");
        if (run->SendLine(
                wedge::WriteResizeCommand(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows))))
            return WEDGE_OK;
        return run->Fail(WEDGE_E_STATE, u"the run has ended: wedge2 no longer reads its commands.");
    });
}

int wedge_run_terminate(wedge_run* run) {
    return Guarded(run, [&] {
        run->terminated = true;
        // wedge2 ends the program's tree and reports the run's figures.
        if (run->Send(wedge::ControlCommand::Terminate)) return WEDGE_OK;
        const bool done = run->job.valid() ? TerminateJobObject(run->job.get(), 1)
                                           : TerminateProcess(run->attempt->process.get(), 1);
        if (!done && WaitForSingleObject(run->attempt->process.get(), 0) != WAIT_OBJECT_0)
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
            // The time limit goes on while the parent only waits.
            const HANDLE waits[2] = {run->attempt->process.get(), run->limitEvent.get()};
            const DWORD result = WaitForMultipleObjects(2, waits, FALSE, left);
            if (result == WAIT_TIMEOUT) return WEDGE_E_TIMEOUT;
            if (result == WAIT_OBJECT_0 + 1) {
                if (run->limitFired.exchange(false)) run->StepLimit();
                continue;
            }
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
        const wedge_report full = wedge::parent::ReportOf(run->status, run->terminated, run->timedOut);
        const uint32_t size = report->size < sizeof full ? report->size : static_cast<uint32_t>(sizeof full);
        std::memcpy(report, &full, size);
        report->size = size;
        return WEDGE_OK;
    });
}

}  // extern "C"
