// The Win32 half of the library for parents: a run. It carries out a start
// that parent/request.h prepared (the pipes, the status and control
// channels, the handle list, the job), reads the stream through
// parent/stream_start.h's hold, starts the chain once more after Wine's
// transient failure, and reads the program's standard error when it is kept
// apart. The time limit, a held start and the interrupts that come early
// are wedge2's: the request tells it.
//
// One thread of the run's own, the pump, does all of that: it reads the
// stream, the status channel and the errors pipe overlapped with the
// relay's reader (platform/win32/relay.h), and waits for the wedge's end,
// in one wait. An overlapped read is started, finished and cancelled
// by that one thread only: under Wine, reads that other threads finished
// were seen to give their bytes twice. A console host made for wedge2 can
// hold the stream's write end long after the chain is done with it, so the
// end is the wedge's end, not the pipe's.
//
// The parent's calls, from any thread at any time, take what the pump put
// aside. Once the start is decided, and unless the parent asked for the
// run's event, the pump leaves the stream to the parent's reads: a read with
// nothing put aside starts, finishes or cancels a read of the pipe on its
// own thread, one such read at a time, while the pump waits for it before
// it takes what is left at the wedge's end. Three locks, always taken in this order: the state lock (what the
// pump reads, the chain's starts, the report), the input lock (the
// program's input) and the control lock (the command channel). None is held
// while a call waits for the chain, but the input lock, which a write holds
// while the full pipe makes it wait.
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

#include "parent/chain_rules.h"
#include "parent/report.h"
#include "parent/request.h"
#include "parent/stream_start.h"
#include "parent/win32/thread_messages.h"
#include "platform/owned_handle.h"
#include "platform/system_text.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "protocol/chain_variables.h"
#include "protocol/control_channel.h"
#include "protocol/status_channel.h"
#include "wedge/parent.h"

namespace {

using wedge::parent::Failure;
using wedge::platform::OwnedHandle;
using wedge::win32::AsWide;
using wedge::win32::StreamReader;

constexpr DWORD kInputPipeSize = 64 * 1024;
// Room for many commands that come before wedge2 reads them.
constexpr DWORD kControlPipeSize = 64 * 1024;
// One start, and one more after Wine's transient failure.
constexpr int kChainStarts = 2;
// Wine's transient failure of a process start passes within this.
constexpr DWORD kTransientPauseMs = 50;
// A report is two short lines; more is not wedge2's.
constexpr size_t kLongestReport = 4096;
// The pump reads ahead of the parent this much at most: a parent that does
// not read holds the program's output back, as a full pipe would.
constexpr size_t kReadAhead = wedge::win32::kRelayReadSize;

std::u16string SystemFailureText(std::u16string_view what, DWORD code) {
    return std::u16string(what) + u": " + wedge::platform::SystemReason(code) + u".";
}

Failure SystemFailure(std::u16string_view what) {
    const DWORD code = GetLastError();
    return {WEDGE_E_SYSTEM, SystemFailureText(what, code), code};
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

// A manual-reset event that remembers its state, so that setting it again
// or resetting it when down costs no call to the system (a round trip to
// Wine's server each). Changed under the run's state lock only.
class Signal {
public:
    explicit Signal(bool set) : event_(CreateEventW(nullptr, TRUE, set ? TRUE : FALSE, nullptr)), set_(set) {}
    bool valid() const {
        return event_.valid();
    }
    HANDLE get() const {
        return event_.get();
    }
    void Set() {
        if (!set_) set_ = SetEvent(event_.get()) != 0;
    }
    void Reset() {
        if (set_) set_ = ResetEvent(event_.get()) == 0;
    }

private:
    OwnedHandle event_;
    bool set_;
};

// Drops what the parent has read from the front of `bytes` once it is as
// much as may be read ahead: a parent that reads in small pieces while the
// pump keeps up never empties the buffer, and it must not grow for ever.
void Compact(std::string* bytes, size_t* readAt) {
    if (*readAt < kReadAhead) return;
    bytes->erase(0, *readAt);
    *readAt = 0;
}

// Released on every path.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) {
        AcquireSRWLockExclusive(lock_);
    }
    ~ExclusiveLock() {
        ReleaseSRWLockExclusive(lock_);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK* lock_;
};

// The attribute list that hands the wedge its handles and no other.
class HandleList {
public:
    explicit HandleList(HANDLE* handles, size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr))
            ok_ = false;
    }
    ~HandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    // Null when the system refused the list (the last error says why).
    LPPROC_THREAD_ATTRIBUTE_LIST get() const {
        return ok_ ? list_ : nullptr;
    }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = true;
};

// One start of the chain: the wedge's process and what belongs to it alone.
struct ChainStart {
    OwnedHandle process;
    OwnedHandle stream;  // the overlapped read ends
    OwnedHandle status;
    OwnedHandle errors;  // with separate errors
    // Declared after the pipes: they go first, with no read left pending.
    std::unique_ptr<StreamReader> streamReader;
    std::unique_ptr<StreamReader> statusReader;
    std::unique_ptr<StreamReader> errorsReader;
    bool streamEnded = false;
    bool statusEnded = false;
    bool errorsEnded = true;
    // The wedge has gone, and wedge2's report is still to come.
    bool wedgeEnded = false;
    // A parent's read saw the wedge's end: the pump takes what is left.
    bool wedgeGone = false;
    std::string statusBytes;
    // Our copy of the input's read end, kept while the stream's start is
    // held: what the parent wrote can then move to a new start.
    OwnedHandle inputRead;
};

}  // namespace

struct wedge_run {
    wedge_request request;  // a copy: each start prepares its line anew
    OwnedHandle job;
    // Set whenever a read with no wait would have something to do.
    Signal readyEvent{true};
    // What the reads themselves wait for: the stream's and standard error's
    // own, so that bytes of one never make a read of the other spin.
    Signal streamEvent{true};
    Signal errorsEvent{true};
    // Set once the run has ended, for the waiters.
    OwnedHandle endedEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Set once the started record has come, for wedge_run_program.
    OwnedHandle programEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Wakes the pump: the parent made room, closed the stream, or frees
    // the run.
    OwnedHandle wakeEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    OwnedHandle pump;
    wedge::parent::win32::ThreadMessages messages;
    std::atomic<bool> ended{false};

    // What the pump reads, the starts and the report, under the state lock.
    SRWLOCK stateLock = SRWLOCK_INIT;
    // The last start is the chain's.
    std::vector<std::unique_ptr<ChainStart>> starts;
    int startsLeft = kChainStarts;
    uint32_t wedgesInJob = 0;
    wedge::parent::StreamStart hold;
    std::string ready;
    size_t readyAt = 0;
    // The program's standard error as it came, and how far it was read; it
    // ends with its pipe, or with the chain.
    std::string errorsReady;
    size_t errorsReadAt = 0;
    bool errorsOver = false;
    // A read of standard error gave its end: nothing more to do there.
    bool errorsEndTaken = false;
    // The program's ids, once the started record came.
    wedge::ProgramIds program;
    bool streamClosed = false;
    // Whether the parent has asked for the run's event: the pump then reads
    // the stream ahead, so that the event can say when bytes are there.
    // Otherwise a read with nothing put aside reads the pipe itself, on the
    // parent's thread (one at a time): a hand-over between two threads for
    // every block costs a good part of a pipe's speed under Wine.
    bool eventWanted = false;
    // A parent's thread has a read of the stream's pipe going.
    bool directReading = false;
    // The pump waits without the wedge's process while that read goes on,
    // and is woken when it is done.
    bool pumpAwaitsDirect = false;
    // Wakes that read before its time: the parent closed the stream.
    Signal directCancel{false};
    OwnedHandle directEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool stopping = false;
    wedge::StatusReport status;
    bool terminated = false;
    uint32_t wedgeStatus = 0;
    // Why the run ended without the chain's end: the library could not go on.
    std::optional<Failure> endFailure;

    // The program's input, under the input lock.
    SRWLOCK inputLock = SRWLOCK_INIT;
    OwnedHandle inputWrite;
    bool inputClosed = false;

    // The control channel's write end, replaced by a new start, under the
    // control lock.
    SRWLOCK controlLock = SRWLOCK_INIT;
    OwnedHandle control;

    wedge_run() = default;
    wedge_run(const wedge_run&) = delete;
    wedge_run& operator=(const wedge_run&) = delete;
    ~wedge_run() {
        if (pump.valid()) {
            {
                ExclusiveLock state(&stateLock);
                stopping = true;
            }
            SetEvent(wakeEvent.get());
            WaitForSingleObject(pump.get(), INFINITE);
        }
        // Freeing the run ends the chain with the job.
        if (job.valid()) TerminateJobObject(job.get(), 1);
        starts.clear();
    }

    int Answer(int code, std::u16string message = {}) {
        messages.Set(std::move(message));
        return code;
    }

    size_t Unread() const {
        return ready.size() - readyAt;
    }
    size_t ErrorsUnread() const {
        return errorsReady.size() - errorsReadAt;
    }
    // Something for a read of the stream, or of standard error, to do.
    void StreamReady() {
        streamEvent.Set();
        readyEvent.Set();
    }
    void ErrorsReady() {
        errorsEvent.Set();
        readyEvent.Set();
    }
    // Under the state lock: the parent's event goes down only when neither
    // read has anything to do.
    void Idle() {
        const bool errorsPending =
            request.separateErrors && (ErrorsUnread() > 0 || (errorsOver && !errorsEndTaken));
        if (Unread() == 0 && !ended && !streamClosed && !errorsPending) readyEvent.Reset();
    }

    // Wine fails about one process start in a thousand with 1359 and
    // succeeds when asked again; nothing ran then. The chain starts once
    // more, whether the wedge's start or the wedge's start of wedge2 met it,
    // but never after a terminate or once the stream is closed.
    bool MayStartAgain(uint32_t code) const {
        return code == wedge::parent::kTransientStartError && startsLeft > 0 && !terminated && !streamClosed;
    }

    // Starts the chain, once more after the transient failure; `carried` is
    // what the parent wrote into a start that did not run. The caller holds
    // the state and the input lock.
    std::optional<Failure> StartChain(const std::string& carried);
    // One start, with fresh pipes.
    std::optional<Failure> StartOnce(const std::string& carried);

    // Under the state lock: whether a read with nothing put aside may read
    // the pipe itself. Never while the start is held, once the wedge has
    // gone (what is left is the pump's to take) or with a read of the
    // pump's going.
    bool MayReadDirectly() const {
        if (eventWanted || directReading || hold.holding() || ended || streamClosed) return false;
        const ChainStart& now = *starts.back();
        return !now.streamEnded && !now.wedgeEnded && !now.wedgeGone && now.streamReader &&
               !now.streamReader->pending();
    }
    // One read of the pipe on the parent's thread, started, finished or
    // cancelled by that thread; the state lock is not held. True with the
    // bytes it gave.
    bool ReadDirectly(HANDLE stream, HANDLE wedge, void* buffer, size_t size, DWORD milliseconds,
                      size_t* got);
    // Under the state lock: hands the parent what is put aside in `bytes`
    // from `*readAt` on, and wakes the pump if that made room for it.
    size_t TakeReady(std::string* bytes, size_t* readAt, void* buffer, size_t size) {
        const size_t unread = bytes->size() - *readAt;
        const size_t count = std::min(size, unread);
        std::memcpy(buffer, bytes->data() + *readAt, count);
        *readAt += count;
        if (*readAt == bytes->size()) {
            bytes->clear();
            *readAt = 0;
        }
        // The pump waits for room once it has read this far ahead.
        if (unread >= kReadAhead && unread - count < kReadAhead) SetEvent(wakeEvent.get());
        return count;
    }

    // Whether the chain's job has seen a process besides the wedges we put
    // in it: wedge2 has started. False when there is no job to ask.
    bool Wedge2KnownStarted() const;

    // The pump's body, and what it does under the state lock.
    static DWORD WINAPI PumpMain(void* self);
    void Pump();
    // Starts the reads that may go now; true when one gave bytes at once.
    bool StartReads();
    // Gives up the reads still pending, for the run's free: the thread that
    // started them cancels them.
    void StopReads() {
        for (auto& start : starts) {
            start->streamReader.reset();
            start->statusReader.reset();
            start->errorsReader.reset();
        }
    }
    // The bytes of a completed read, through the hold.
    void PassOn(const char* bytes, DWORD got);
    // Bytes of the program's standard error, and its end.
    void PassOnErrors(const char* bytes, DWORD got);
    void EndErrors(ChainStart& now) {
        now.errorsEnded = true;
        errorsOver = true;
        ErrorsReady();
    }
    // Status bytes: wedge2 runs, so the hold ends.
    void TakeStatus(const char* bytes, DWORD got);
    // The wedge has ended: reads what is left, then either ends the run or
    // starts the chain once more.
    void EndChainStart();
    // The run is over: what is held reaches the parent.
    void Finish();

    // A command to wedge2, under the control lock alone; false when the
    // channel is gone.
    bool Send(wedge::ControlCommand command) {
        return SendLine(wedge::WriteControlCommand(command));
    }
    // Once the chain has ended no command is taken, whoever still holds the
    // channel's read end (under Wine, a console host that is still starting).
    bool SendLine(const std::string& line) {
        ExclusiveLock channel(&controlLock);
        return !ended && control.valid() && wedge::win32::WriteAll(control.get(), line.data(), line.size());
    }
    // Ends the chain at once, without wedge2.
    bool KillChain();
};

std::optional<Failure> wedge_run::StartChain(const std::string& carried) {
    for (;;) {
        --startsLeft;
        std::optional<Failure> failure = StartOnce(carried);
        if (!failure || !MayStartAgain(failure->systemCode)) return failure;
        Sleep(kTransientPauseMs);
    }
}

std::optional<Failure> wedge_run::StartOnce(const std::string& carried) {
    if (!readyEvent.valid() || !streamEvent.valid() || !errorsEvent.valid() || !endedEvent.valid() ||
        !directEvent.valid() || !directCancel.valid() || !wakeEvent.valid() || !programEvent.valid())
        return SystemFailure(u"cannot make an event for the run");
    auto fresh = std::make_unique<ChainStart>();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {};
    // The status channel is read overlapped, so that it is seen as it comes.
    OwnedHandle statusWrite;
    if (!wedge::win32::CreateStreamPipe(&fresh->status, &statusWrite))
        return SystemFailure(u"cannot make the status pipe for the wedge");
    // The control channel: its read end travels, its write end stays ours
    // until the run is freed, and its end then ends the program's tree.
    if (!CreatePipe(&ends[0], &ends[1], &inherit, kControlPipeSize))
        return SystemFailure(u"cannot make the control pipe for the wedge");
    OwnedHandle controlRead(ends[0]), controlWrite(ends[1]);
    SetHandleInformation(controlWrite.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard error apart: its write end goes to the program, as it is.
    OwnedHandle errorsWrite;
    if (request.separateErrors) {
        if (!wedge::win32::CreateStreamPipe(&fresh->errors, &errorsWrite))
            return SystemFailure(u"cannot make the standard error pipe for the program");
        fresh->errorsReader = std::make_unique<StreamReader>(fresh->errors.get());
        if (!fresh->errorsReader->ready()) return SystemFailure(u"cannot make an event for standard error");
        fresh->errorsEnded = false;
    }

    wedge::parent::ChannelHandles channels{HandleValue(statusWrite.get()), HandleValue(controlRead.get())};
    if (errorsWrite.valid()) channels.errors = HandleValue(errorsWrite.get());
    const wedge::parent::Prepared prepared = wedge::parent::Prepare(request, channels);
    if (prepared.failure) return prepared.failure;
    std::u16string commandLine = prepared.commandLine;

    // Room for what a start that did not run hands on.
    const DWORD inputSize = static_cast<DWORD>(std::max<size_t>(kInputPipeSize, carried.size()));
    if (!CreatePipe(&ends[0], &ends[1], &inherit, inputSize))
        return SystemFailure(u"cannot make the input pipe for the wedge");
    OwnedHandle inputRead(ends[0]), inputOurs(ends[1]);
    SetHandleInformation(inputOurs.get(), HANDLE_FLAG_INHERIT, 0);
    OwnedHandle streamWrite;
    if (request.output != 0) {
        // A copy of the parent's to hand down: the handle itself stays theirs.
        if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(request.output),
                             GetCurrentProcess(), &ends[1], 0, TRUE, DUPLICATE_SAME_ACCESS))
            return SystemFailure(u"cannot hand the output down to the wedge");
        streamWrite = OwnedHandle(ends[1]);
        // Nothing to hold: the parent never sees the stream.
        fresh->streamEnded = true;
        hold.Release(&ready);
    } else {
        if (!wedge::win32::CreateStreamPipe(&fresh->stream, &streamWrite))
            return SystemFailure(u"cannot make the stream pipe for the wedge");
        fresh->streamReader = std::make_unique<StreamReader>(fresh->stream.get());
        if (!fresh->streamReader->ready()) return SystemFailure(u"cannot make an event for the stream");
    }
    fresh->statusReader = std::make_unique<StreamReader>(fresh->status.get());
    if (!fresh->statusReader->ready()) return SystemFailure(u"cannot make an event for the status");

    // The wedge inherits these and no other handle of the parent's.
    HANDLE handles[5] = {inputRead.get(), streamWrite.get(), statusWrite.get(), controlRead.get(),
                         errorsWrite.get()};
    const HandleList list(handles, errorsWrite.valid() ? 5 : 4);
    if (list.get() == nullptr) return SystemFailure(u"cannot make the handle list for the wedge");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list.get();
    // The wedge is a GUI program: without this the busy cursor shows while
    // the system waits for a window that never comes.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
    startup.StartupInfo.hStdInput = inputRead.get();
    startup.StartupInfo.hStdOutput = nullptr;
    startup.StartupInfo.hStdError = streamWrite.get();

    if (!job.valid() && starts.empty()) job = wedge::win32::MakeKillOnCloseJob();
    // The chain's own variables that the parent inherited stay with it: only
    // the request's own directives for them reach wedge2.
    const std::optional<std::u16string> environment =
        wedge::BlockWithoutChainVariables(wedge::win32::EnvironmentBlock());
    wedge::win32::SuspendedProcess created;
    // A process group of its own: Ctrl+C in the parent's console is the
    // parent's to pass on (under Wine it would end the wedge, which has no
    // console to stay in). Wine's transient failure is StartChain's to retry.
    if (!wedge::win32::CreateSuspendedProcess(
            AsWide(prepared.wedgePath), commandLine, &startup.StartupInfo, &created,
            CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, environment ? &*environment : nullptr)) {
        const DWORD code = GetLastError();
        return Failure{WEDGE_E_SYSTEM, wedge::parent::WedgeStartReason(prepared.wedgePath, code), code};
    }
    fresh->process = std::move(created.process);
    const OwnedHandle thread = std::move(created.thread);
    // A parent in a job that allows no other keeps the chain outside one:
    // terminate then ends the wedge alone, and no start is known to be safe
    // to make again.
    if (job.valid() && !AssignProcessToJobObject(job.get(), fresh->process.get())) job.Close();
    if (job.valid()) ++wedgesInJob;
    ResumeThread(thread.get());
    // Our copies of the wedge's ends go at once, so that the streams end
    // when the chain is done with them.
    streamWrite.Close();
    statusWrite.Close();
    controlRead.Close();
    errorsWrite.Close();
    fresh->inputRead = std::move(inputRead);
    if (!hold.holding()) fresh->inputRead.Close();

    if (!carried.empty() && !wedge::win32::WriteAll(inputOurs.get(), carried.data(), carried.size())) {
        Failure failure = SystemFailure(u"cannot pass the input on to the wedge");
        // This start goes as if it never came: the run ends with the one before.
        TerminateProcess(fresh->process.get(), 1);
        return failure;
    }
    if (inputClosed)
        inputOurs.Close();
    else
        inputWrite = std::move(inputOurs);
    {
        ExclusiveLock holdControl(&controlLock);
        control = std::move(controlWrite);
    }
    starts.push_back(std::move(fresh));
    return std::nullopt;
}

bool wedge_run::Wedge2KnownStarted() const {
    if (!job.valid()) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return false;
    return accounting.TotalProcesses > wedgesInJob;
}

void wedge_run::PassOn(const char* bytes, DWORD got) {
    if (streamClosed) return;
    Compact(&ready, &readyAt);
    const bool wedge2Started =
        hold.holding() && (!starts.back()->statusBytes.empty() || Wedge2KnownStarted());
    hold.Take(std::string_view(bytes, got), wedge2Started, &ready);
    // The start is decided: nothing of the parent's input needs to move.
    if (!hold.holding()) starts.back()->inputRead.Close();
    if (Unread() > 0) StreamReady();
}

void wedge_run::PassOnErrors(const char* bytes, DWORD got) {
    Compact(&errorsReady, &errorsReadAt);
    errorsReady.append(bytes, got);
    if (ErrorsUnread() > 0) ErrorsReady();
}

void wedge_run::TakeStatus(const char* bytes, DWORD got) {
    ChainStart& now = *starts.back();
    if (now.statusBytes.size() + got > kLongestReport) return;
    now.statusBytes.append(bytes, got);
    if (WaitForSingleObject(programEvent.get(), 0) != WAIT_OBJECT_0) {
        const wedge::StatusReport report = wedge::ReadStatusReport(now.statusBytes);
        if (report.startedProcessId) {
            program = {*report.startedProcessId, report.startedThreadId};
            SetEvent(programEvent.get());
        }
    }
    if (hold.holding() && !now.statusBytes.empty()) {
        hold.Release(&ready);
        now.inputRead.Close();
        if (Unread() > 0) StreamReady();
    }
}

bool wedge_run::StartReads() {
    ChainStart& now = *starts.back();
    DWORD got = 0;
    bool pipeEnded = false;
    if (streamClosed && now.streamReader && !directReading) {
        // The parent wants no more of it: the program's next write fails.
        now.streamReader.reset();
        now.stream.Close();
        now.streamEnded = true;
    }
    // Read ahead only while the start is held, for the event, or for what
    // is left once the wedge has gone; otherwise the parent's reads do it.
    const bool readAhead = hold.holding() || eventWanted || now.wedgeEnded;
    if (!now.streamEnded && readAhead && !directReading && !now.streamReader->pending() &&
        Unread() < kReadAhead) {
        // No more than what keeps the bytes put aside within kReadAhead.
        if (now.streamReader->Start(static_cast<DWORD>(kReadAhead - Unread()), &got, &pipeEnded)) {
            PassOn(now.streamReader->bytes(), got);
            return true;
        }
        if (pipeEnded) now.streamEnded = true;
    }
    if (!now.statusEnded && !now.statusReader->pending()) {
        if (now.statusReader->Start(wedge::win32::kRelayReadSize, &got, &pipeEnded)) {
            TakeStatus(now.statusReader->bytes(), got);
            return true;
        }
        if (pipeEnded) now.statusEnded = true;
    }
    if (!now.errorsEnded && !now.errorsReader->pending() && ErrorsUnread() < kReadAhead) {
        if (now.errorsReader->Start(static_cast<DWORD>(kReadAhead - ErrorsUnread()), &got, &pipeEnded)) {
            PassOnErrors(now.errorsReader->bytes(), got);
            return true;
        }
        if (pipeEnded) EndErrors(now);
    }
    return false;
}

DWORD WINAPI wedge_run::PumpMain(void* self) {
    static_cast<wedge_run*>(self)->Pump();
    return 0;
}

void wedge_run::Pump() {
    for (;;) {
        HANDLE waits[5];
        DWORD count = 0;
        StreamReader* readers[3] = {};
        // Where the wedge's process and the readers are among the waits; the
        // wedge is waited for no more once it has ended.
        DWORD wedgeAt = MAXDWORD;
        DWORD readersAt = 0;
        {
            ExclusiveLock state(&stateLock);
            if (stopping) return StopReads();
            if (ended) return;
            if (StartReads()) continue;
            ChainStart& now = *starts.back();
            // The end takes what is left in the pipe: not while a parent's
            // read is going, which wakes the pump when it is done.
            if (!directReading && now.wedgeEnded &&
                (now.statusEnded || wedge::ReadStatusReport(now.statusBytes).record)) {
                EndChainStart();
                continue;
            }
            waits[count++] = wakeEvent.get();
            pumpAwaitsDirect = directReading;
            if (!now.wedgeEnded && !directReading) {
                wedgeAt = count;
                waits[count++] = now.process.get();
            }
            readersAt = count;
            for (StreamReader* reader : {now.streamEnded ? nullptr : now.streamReader.get(),
                                         now.statusEnded ? nullptr : now.statusReader.get(),
                                         now.errorsEnded ? nullptr : now.errorsReader.get()})
                if (reader != nullptr && reader->pending()) {
                    readers[count - readersAt] = reader;
                    waits[count++] = reader->event();
                }
        }
        const DWORD which = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        {
            ExclusiveLock state(&stateLock);
            if (stopping) return StopReads();
            if (which == WAIT_FAILED) {
                endFailure = SystemFailure(u"cannot wait for the chain");
                Finish();
                return StopReads();
            }
            const DWORD index = which - WAIT_OBJECT_0;
            ChainStart& now = *starts.back();
            DWORD got = 0;
            if (index == wedgeAt) {
                if (directReading)
                    pumpAwaitsDirect = true;
                else
                    EndChainStart();
            } else if (index >= readersAt && index < count) {
                StreamReader* reader = readers[index - readersAt];
                const bool ok = reader->Finish(&got, false);
                if (reader == now.streamReader.get()) {
                    if (ok)
                        PassOn(reader->bytes(), got);
                    else
                        now.streamEnded = true;
                } else if (reader == now.statusReader.get()) {
                    if (ok)
                        TakeStatus(reader->bytes(), got);
                    else
                        now.statusEnded = true;
                } else if (ok) {
                    PassOnErrors(reader->bytes(), got);
                } else {
                    EndErrors(now);
                }
            }
        }
    }
}

void wedge_run::EndChainStart() {
    // The wedge wrote before it ended, so its bytes are in the pipe; so are
    // wedge2's and the program's, which ended before it, and wedge2's report.
    ChainStart& now = *starts.back();
    if (now.streamReader && !streamClosed)
        TakeWhatIsThere(*now.streamReader, now.stream.get(),
                        [&](const char* bytes, DWORD got) { PassOn(bytes, got); });
    TakeWhatIsThere(*now.statusReader, now.status.get(),
                    [&](const char* bytes, DWORD got) { TakeStatus(bytes, got); });
    if (now.errorsReader && !now.errorsEnded)
        TakeWhatIsThere(*now.errorsReader, now.errors.get(),
                        [&](const char* bytes, DWORD got) { PassOnErrors(bytes, got); });
    status = wedge::ReadStatusReport(now.statusBytes);
    // A wedge that was ended (by a user, an antivirus, a crash) can go
    // before wedge2: wedge2 and the program run on, and their output and
    // report are still to come. The status channel ends when wedge2 has
    // gone, as the wedge held the only other copy of its write end.
    if (!status.record && !now.statusEnded) {
        now.wedgeEnded = true;
        return;
    }
    // Without a job nothing says that wedge2 never started: no start again.
    const bool wedge2Started = !now.statusBytes.empty() || !job.valid() || Wedge2KnownStarted();
    if (hold.TransientFailure(wedge2Started) && MayStartAgain(wedge::parent::kTransientStartError)) {
        // Nothing ran: what the parent wrote is still in the input pipe. A
        // write may be waiting on the full pipe with the input lock held;
        // reading the pipe lets it finish.
        std::string carried;
        for (;;) {
            carried += TakeAvailable(now.inputRead.get());
            if (TryAcquireSRWLockExclusive(&inputLock)) break;
            Sleep(1);
        }
        carried += TakeAvailable(now.inputRead.get());
        now.inputRead.Close();
        // The input lock stays held until the new input is in place: no write
        // falls between the two pipes.
        hold.Restart();
        status = {};
        std::optional<Failure> failure = StartChain(carried);
        ReleaseSRWLockExclusive(&inputLock);
        if (!failure) return;
        endFailure = std::move(failure);
    }
    Finish();
}

bool wedge_run::ReadDirectly(HANDLE stream, HANDLE wedge, void* buffer, size_t size, DWORD milliseconds,
                             size_t* got) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = directEvent.get();
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD moved = 0;
    bool wedgeGone = false;
    bool ok = ReadFile(stream, buffer, asked, &moved, &overlapped) != 0;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        // The wedge's end, a closed stream or the time given ends the wait.
        const HANDLE waits[] = {directEvent.get(), wedge, directCancel.get()};
        const DWORD which = WaitForMultipleObjects(3, waits, FALSE, milliseconds);
        if (which != WAIT_OBJECT_0) CancelIoEx(stream, &overlapped);
        wedgeGone = which == WAIT_OBJECT_0 + 1;
        ok = GetOverlappedResult(stream, &overlapped, &moved, TRUE) != 0;
    }
    const DWORD code = ok ? 0 : GetLastError();
    ExclusiveLock state(&stateLock);
    directReading = false;
    directCancel.Reset();
    ChainStart& now = *starts.back();
    if (wedgeGone) now.wedgeGone = true;
    // As the pump's own reads: a read that fails ends the pipe, not the run,
    // which ends with the wedge.
    if (!ok && code != ERROR_OPERATION_ABORTED) now.streamEnded = true;
    if (pumpAwaitsDirect) {
        pumpAwaitsDirect = false;
        SetEvent(wakeEvent.get());
    }
    // Other readers may take their turn.
    streamEvent.Set();
    if (!ok || moved == 0) return false;
    *got = moved;
    return true;
}

void wedge_run::Finish() {
    ChainStart& now = *starts.back();
    if (!streamClosed) hold.Release(&ready);
    now.inputRead.Close();
    DWORD code = 0;
    if (GetExitCodeProcess(now.process.get(), &code) && code != STILL_ACTIVE) wedgeStatus = code;
    // Whatever still holds the errors pipe, its bytes end with the chain.
    errorsOver = true;
    ended = true;
    SetEvent(endedEvent.get());
    StreamReady();
    ErrorsReady();
}

bool wedge_run::KillChain() {
    const HANDLE process = starts.back()->process.get();
    const bool done = job.valid() ? TerminateJobObject(job.get(), 1) : TerminateProcess(process, 1);
    return done || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

namespace {

constexpr char16_t kEndedText[] = u"the run has ended.";

// Runs `call` for a run; memory that runs out is a failure like any other,
// never an exception through C.
template <typename Call>
int Guarded(wedge_run* run, Call&& call) {
    if (run == nullptr) return WEDGE_E_ARGUMENT;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        run->messages.Clear();
        return WEDGE_E_NO_MEMORY;
    }
}

DWORD TimeLeft(uint32_t milliseconds, ULONGLONG began) {
    if (milliseconds == WEDGE_WAIT_FOREVER) return INFINITE;
    const ULONGLONG spent = GetTickCount64() - began;
    return spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
}

int SendCommand(wedge_run* run, wedge::ControlCommand command) {
    if (run->ended) return run->Answer(WEDGE_E_STATE, kEndedText);
    if (run->Send(command)) return run->Answer(WEDGE_OK);
    return run->Answer(WEDGE_E_STATE, u"the run has ended: wedge2 no longer reads its commands.");
}

}  // namespace

extern "C" {

int wedge_start(wedge_request* request, wedge_run** run) {
    if (request == nullptr || run == nullptr) return WEDGE_E_ARGUMENT;
    *run = nullptr;
    try {
        request->message.clear();
        auto fresh = std::make_unique<wedge_run>();
        fresh->request = *request;
        fresh->request.message.clear();
        std::optional<Failure> failure;
        {
            ExclusiveLock state(&fresh->stateLock);
            ExclusiveLock input(&fresh->inputLock);
            failure = fresh->StartChain({});
            if (!failure) {
                fresh->pump =
                    OwnedHandle(CreateThread(nullptr, 0, wedge_run::PumpMain, fresh.get(), 0, nullptr));
                if (!fresh->pump.valid()) failure = SystemFailure(u"cannot make the run's thread");
            }
        }
        if (failure) {
            request->message = std::move(failure->message);
            return failure->code;
        }
        *run = fresh.release();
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
    return reinterpret_cast<const wedge_char*>(run != nullptr ? run->messages.Get() : u"");
}

int wedge_run_read_for(wedge_run* run, void* buffer, size_t size, size_t* got, uint32_t milliseconds) {
    return Guarded(run, [&] {
        // 0 bytes read means the end: a buffer of none could not tell.
        if (got == nullptr || buffer == nullptr || size == 0)
            return run->Answer(WEDGE_E_ARGUMENT, u"a read needs a buffer of at least one byte.");
        *got = 0;
        const ULONGLONG began = GetTickCount64();
        for (;;) {
            HANDLE stream = nullptr, wedge = nullptr;
            {
                ExclusiveLock state(&run->stateLock);
                if (run->Unread() > 0) {
                    *got = run->TakeReady(&run->ready, &run->readyAt, buffer, size);
                    return run->Answer(WEDGE_OK);
                }
                if (run->ended || run->streamClosed) return run->Answer(WEDGE_OK);
                if (run->MayReadDirectly()) {
                    run->directReading = true;
                    stream = run->starts.back()->stream.get();
                    wedge = run->starts.back()->process.get();
                } else {
                    // Nothing now: the pump sets the events again when
                    // something comes.
                    run->streamEvent.Reset();
                    run->Idle();
                }
            }
            const DWORD left = TimeLeft(milliseconds, began);
            if (stream != nullptr) {
                if (run->ReadDirectly(stream, wedge, buffer, size, left, got)) return run->Answer(WEDGE_OK);
                if (TimeLeft(milliseconds, began) == 0)
                    return run->Answer(WEDGE_E_TIMEOUT, u"no bytes came within the time given.");
                continue;
            }
            if (left == 0) return run->Answer(WEDGE_E_TIMEOUT, u"no bytes came within the time given.");
            if (WaitForSingleObject(run->streamEvent.get(), left) == WAIT_FAILED)
                return run->Answer(WEDGE_E_SYSTEM,
                                   SystemFailureText(u"cannot wait for the stream", GetLastError()));
        }
    });
}

int wedge_run_read_errors_for(wedge_run* run, void* buffer, size_t size, size_t* got, uint32_t milliseconds) {
    return Guarded(run, [&] {
        if (got == nullptr || buffer == nullptr || size == 0)
            return run->Answer(WEDGE_E_ARGUMENT, u"a read needs a buffer of at least one byte.");
        *got = 0;
        if (!run->request.separateErrors)
            return run->Answer(WEDGE_E_UNSUPPORTED,
                               u"the run's standard error is not kept apart: it is in the stream.");
        const ULONGLONG began = GetTickCount64();
        for (;;) {
            {
                ExclusiveLock state(&run->stateLock);
                if (run->ErrorsUnread() > 0) {
                    *got = run->TakeReady(&run->errorsReady, &run->errorsReadAt, buffer, size);
                    return run->Answer(WEDGE_OK);
                }
                if (run->errorsOver) {
                    run->errorsEndTaken = true;
                    run->Idle();
                    return run->Answer(WEDGE_OK);
                }
                run->errorsEvent.Reset();
                run->Idle();
            }
            const DWORD left = TimeLeft(milliseconds, began);
            if (left == 0) return run->Answer(WEDGE_E_TIMEOUT, u"no bytes came within the time given.");
            if (WaitForSingleObject(run->errorsEvent.get(), left) == WAIT_FAILED)
                return run->Answer(WEDGE_E_SYSTEM,
                                   SystemFailureText(u"cannot wait for standard error", GetLastError()));
        }
    });
}

int wedge_run_read(wedge_run* run, void* buffer, size_t size, size_t* got) {
    return wedge_run_read_for(run, buffer, size, got, WEDGE_WAIT_FOREVER);
}

intptr_t wedge_run_event(wedge_run* run) {
    if (run == nullptr) return 0;
    {
        ExclusiveLock state(&run->stateLock);
        if (!run->eventWanted) {
            run->eventWanted = true;
            SetEvent(run->wakeEvent.get());
        }
    }
    return reinterpret_cast<intptr_t>(run->readyEvent.get());
}

int wedge_run_close_stream(wedge_run* run) {
    return Guarded(run, [&] {
        ExclusiveLock state(&run->stateLock);
        if (run->ended) return run->Answer(WEDGE_OK);
        if (run->request.output != 0)
            return run->Answer(WEDGE_E_UNSUPPORTED,
                               u"the stream is handed down: it is the parent's own handle to close.");
        // The pump closes the pipe; the parent wants none of it, the held
        // start neither.
        run->streamClosed = true;
        if (run->directReading) run->directCancel.Set();
        std::string dropped;
        run->hold.Release(&dropped);
        run->starts.back()->inputRead.Close();
        run->ready.clear();
        run->readyAt = 0;
        SetEvent(run->wakeEvent.get());
        run->StreamReady();
        return run->Answer(WEDGE_OK);
    });
}

int wedge_run_write(wedge_run* run, const void* bytes, size_t size) {
    return Guarded(run, [&] {
        if (bytes == nullptr && size > 0)
            return run->Answer(WEDGE_E_ARGUMENT, u"the bytes to write are missing.");
        enum class Written { All, AfterTheEnd, AfterTheClose, PipeGone } written = Written::All;
        {
            ExclusiveLock input(&run->inputLock);
            if (run->ended)
                written = Written::AfterTheEnd;
            else if (run->inputClosed)
                written = Written::AfterTheClose;
            else if (!wedge::win32::WriteAll(run->inputWrite.get(), static_cast<const char*>(bytes), size))
                written = run->ended ? Written::AfterTheEnd : Written::PipeGone;
        }
        switch (written) {
            case Written::All:
                return run->Answer(WEDGE_OK);
            case Written::AfterTheEnd:
                return run->Answer(WEDGE_E_STATE, kEndedText);
            case Written::AfterTheClose:
                return run->Answer(WEDGE_E_STATE, u"the program's input was closed before.");
            case Written::PipeGone:
                break;
        }
        return run->Answer(WEDGE_E_INPUT_CLOSED,
                           u"the program's input is closed: the chain no longer reads it.");
    });
}

int wedge_run_close_input(wedge_run* run) {
    return Guarded(run, [&] {
        ExclusiveLock input(&run->inputLock);
        run->inputClosed = true;
        run->inputWrite.Close();
        return run->Answer(WEDGE_OK);
    });
}

int wedge_run_interrupt(wedge_run* run) {
    return Guarded(run, [&] { return SendCommand(run, wedge::ControlCommand::Interrupt); });
}

int wedge_run_break(wedge_run* run) {
    return Guarded(run, [&] {
        if (!run->ended && run->request.pseudoConsole != wedge_request::PseudoConsole::Off)
            return run->Answer(WEDGE_E_UNSUPPORTED, u"a pseudo console takes no Ctrl+Break.");
        return SendCommand(run, wedge::ControlCommand::Break);
    });
}

int wedge_run_resize(wedge_run* run, int columns, int rows) {
    return Guarded(run, [&] {
        if (columns < 1 || columns > 32767 || rows < 1 || rows > 32767)
            return run->Answer(WEDGE_E_ARGUMENT, u"a console's size is 1 to 32767 columns and rows.");
        if (run->ended) return run->Answer(WEDGE_E_STATE, kEndedText);
        if (run->request.pseudoConsole == wedge_request::PseudoConsole::Off)
            return run->Answer(WEDGE_E_UNSUPPORTED, u"only a pseudo console can be resized.");
        if (run->SendLine(
                wedge::WriteResizeCommand(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows))))
            return run->Answer(WEDGE_OK);
        return run->Answer(WEDGE_E_STATE, u"the run has ended: wedge2 no longer reads its commands.");
    });
}

int wedge_run_terminate(wedge_run* run) {
    return Guarded(run, [&] {
        {
            // Once this holds, no new start of the chain can begin: the
            // command reaches the chain that runs now, whichever it is.
            ExclusiveLock state(&run->stateLock);
            if (run->ended) return run->Answer(WEDGE_E_STATE, kEndedText);
            run->terminated = true;
        }
        // wedge2 ends the program's tree and reports the run's figures.
        if (run->Send(wedge::ControlCommand::Terminate)) return run->Answer(WEDGE_OK);
        ExclusiveLock state(&run->stateLock);
        if (run->ended || run->KillChain()) return run->Answer(WEDGE_OK);
        return run->Answer(WEDGE_E_SYSTEM, SystemFailureText(u"cannot end the chain", GetLastError()));
    });
}

int wedge_run_program(wedge_run* run, uint32_t* pid, uint32_t* thread_id, uint32_t milliseconds) {
    return Guarded(run, [&] {
        const HANDLE waits[] = {run->programEvent.get(), run->endedEvent.get()};
        const DWORD result =
            WaitForMultipleObjects(2, waits, FALSE, TimeLeft(milliseconds, GetTickCount64()));
        if (result == WAIT_TIMEOUT) return run->Answer(WEDGE_E_TIMEOUT, u"the program has not started yet.");
        if (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1)
            return run->Answer(WEDGE_E_SYSTEM,
                               SystemFailureText(u"cannot wait for the program", GetLastError()));
        ExclusiveLock state(&run->stateLock);
        // The started record comes before the end: a program that started is known by then.
        if (WaitForSingleObject(run->programEvent.get(), 0) != WAIT_OBJECT_0)
            return run->Answer(WEDGE_E_STATE, u"the run ended without the program starting.");
        if (pid != nullptr) *pid = run->program.processId;
        if (thread_id != nullptr) *thread_id = run->program.threadId;
        return run->Answer(WEDGE_OK);
    });
}

int wedge_run_resume(wedge_run* run) {
    return Guarded(run, [&] {
        if (!run->ended && !run->request.suspended)
            return run->Answer(WEDGE_E_UNSUPPORTED,
                               u"the run's start is not held: the program runs already.");
        return SendCommand(run, wedge::ControlCommand::Resume);
    });
}

int wedge_run_wait(wedge_run* run, uint32_t milliseconds) {
    return Guarded(run, [&] {
        const DWORD result =
            WaitForSingleObject(run->endedEvent.get(), TimeLeft(milliseconds, GetTickCount64()));
        if (result == WAIT_TIMEOUT) return run->Answer(WEDGE_E_TIMEOUT, u"the run has not ended yet.");
        if (result != WAIT_OBJECT_0)
            return run->Answer(WEDGE_E_SYSTEM,
                               SystemFailureText(u"cannot wait for the chain", GetLastError()));
        ExclusiveLock state(&run->stateLock);
        // The library could not carry the run on: said on every wait.
        if (run->endFailure) return run->Answer(run->endFailure->code, run->endFailure->message);
        return run->Answer(WEDGE_OK);
    });
}

int wedge_run_report(wedge_run* run, wedge_report* report) {
    return Guarded(run, [&] {
        if (report == nullptr || report->size < offsetof(wedge_report, outcome) + sizeof report->outcome)
            return run->Answer(WEDGE_E_ARGUMENT, u"the report's size is not set.");
        wedge_report full{};
        {
            ExclusiveLock state(&run->stateLock);
            if (!run->ended) return run->Answer(WEDGE_E_STATE, u"the run has not ended: wait for it first.");
            full = wedge::parent::ReportOf(run->status, {run->terminated, run->wedgeStatus});
        }
        const uint32_t size = report->size < sizeof full ? report->size : static_cast<uint32_t>(sizeof full);
        std::memcpy(report, &full, size);
        report->size = size;
        return run->Answer(WEDGE_OK);
    });
}

}  // extern "C"
