#include "platform/win32/relay.h"

#include <memory>
#include <string>

#include "common/wide_text.h"
#include "platform/owned_handle.h"
#include "platform/win32/tools_win32.h"

namespace wedge::win32 {

using platform::OwnedHandle;

relay::OutputKind OutputKindOf(HANDLE output) {
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return relay::OutputKind::Unknown;
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) return relay::OutputKind::Console;
    switch (::GetFileType(output)) {
        case FILE_TYPE_PIPE:
            return ::GetNamedPipeInfo(output, nullptr, nullptr, nullptr, nullptr)
                       ? relay::OutputKind::Pipe
                       : relay::OutputKind::HostPipe;
        case FILE_TYPE_DISK:
            return relay::OutputKind::File;
        case FILE_TYPE_CHAR:
            return relay::OutputKind::Device;
        default:
            return relay::OutputKind::Unknown;
    }
}

namespace {

// Makes the one instance of `name` and opens its client end; false when
// either end is not the other's, so that a pipe another process made or
// opened under the name never carries the stream.
bool MakeOwnPipe(const std::u16string& name, OwnedHandle* readEnd, OwnedHandle* writeEnd) {
    const HANDLE created = ::CreateNamedPipeW(
        AsWide(name), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kRelayReadSize, 0,
        nullptr);
    if (created == INVALID_HANDLE_VALUE) return false;
    OwnedHandle server(created);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE client = ::CreateFileW(AsWide(name), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    OwnedHandle clientEnd(client);
    // Both sides: Wine lets a second process make an instance of a name that
    // is taken, and our client may then reach theirs.
    const DWORD self = ::GetCurrentProcessId();
    ULONG clientProcess = 0, serverProcess = 0;
    if (!::GetNamedPipeClientProcessId(server.get(), &clientProcess) ||
        !::GetNamedPipeServerProcessId(clientEnd.get(), &serverProcess))
        return false;
    if (clientProcess != self || serverProcess != self) {
        ::SetLastError(ERROR_PIPE_BUSY);
        return false;
    }
    *readEnd = std::move(server);
    *writeEnd = std::move(clientEnd);
    return true;
}

}  // namespace

bool CreateStreamPipe(OwnedHandle* readEnd, OwnedHandle* writeEnd) {
    // Anonymous pipes cannot be read overlapped; a named one of our own can.
    // The ids and the serial keep it apart from our others. The thread's id
    // keeps it apart from those that another copy of this code in the
    // process (the library as a DLL beside its static archive) makes at the
    // same time, which the check of the ends cannot tell from ours: two
    // pipes are made at once only on two threads. Since both ends are
    // checked, the name need not be secret; only when the name is taken does
    // one from the system's random source follow, which nobody can take
    // first. That source costs a library load (some 5 ms under Wine) that a
    // run then need not pay.
    static LONG serial = 0;
    // DecimalText, not std::to_wstring, which brings the C runtime's
    // formatting (some 10 KB) into the program.
    std::u16string name = u"\\\\.\\pipe\\wedge-run." +
                          DecimalText(static_cast<uint32_t>(::GetCurrentProcessId())) + u"." +
                          DecimalText(static_cast<uint32_t>(::GetCurrentThreadId())) + u"." +
                          DecimalText(static_cast<uint32_t>(::InterlockedIncrement(&serial)));
    if (MakeOwnPipe(name, readEnd, writeEnd)) return true;
    unsigned char random[16] = {};
    if (!FillRandom(random, sizeof random)) return false;
    name.push_back(u'.');
    for (unsigned char byte : random) {
        name.push_back(u"0123456789abcdef"[byte >> 4]);
        name.push_back(u"0123456789abcdef"[byte & 15]);
    }
    return MakeOwnPipe(name, readEnd, writeEnd);
}

StreamReader::StreamReader(HANDLE stream, HANDLE event) : stream_(stream), buffer_(new char[kRelayReadSize]) {
    if (event == nullptr) {
        ownEvent_ = OwnedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        event = ownEvent_.get();
    }
    overlapped_.hEvent = event;
}

StreamReader::~StreamReader() {
    Cancel();
}

bool StreamReader::Start(DWORD size, DWORD* got, bool* ended) {
    *ended = false;
    if (pending_) return false;
    ::ResetEvent(overlapped_.hEvent);
    if (::ReadFile(stream_, buffer_.get(), size, got, &overlapped_)) return true;
    if (::GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return false;
    }
    *ended = true;
    return false;
}

bool StreamReader::completed() const {
    return pending_ && HasOverlappedIoCompleted(&overlapped_);
}

bool StreamReader::Finish(DWORD* got, bool wait) {
    pending_ = false;
    return ::GetOverlappedResult(stream_, &overlapped_, got, wait ? TRUE : FALSE) != 0;
}

bool StreamReader::Cancel(DWORD* got) {
    if (!pending_) return false;
    ::CancelIoEx(stream_, &overlapped_);
    DWORD moved = 0;
    const bool done = Finish(&moved, true) && moved > 0;
    if (got != nullptr) *got = moved;
    return done;
}

relay::RelayEnd RelayStream(HANDLE stream, HANDLE chainEnded, HANDLE output) {
    relay::RelayRules rules;
    StreamReader reader(stream);
    if (!reader.ready()) {
        // Without an event nothing can be waited for: the run goes on
        // unrelayed, and ends as when the reader goes.
        rules.OutputFailed();
        return rules.End();
    }
    // Whatever arrived goes out at once, however little it is. A read of no
    // bytes is the wedge's probe of its stream, not its end.
    auto deliver = [&](DWORD got) {
        if (got > 0 && !WriteAll(output, reader.bytes(), got)) rules.OutputFailed();
    };
    while (!rules.Finished()) {
        DWORD got = 0;
        bool ended = false;
        if (rules.MayWait()) {
            if (reader.Start(kRelayReadSize, &got, &ended)) {
                deliver(got);
                continue;
            }
            if (ended) {
                rules.StreamEnded();
                continue;
            }
            const HANDLE waits[2] = {reader.event(), chainEnded};
            const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (which == WAIT_OBJECT_0) {
                if (reader.Finish(&got, false))
                    deliver(got);
                else
                    rules.StreamEnded();
            } else {
                // The chain has ended, or it can no longer be watched.
                rules.ChainEnded();
            }
            continue;
        }
        // The chain has ended: take what the stream holds, never wait for more.
        if (reader.Cancel(&got)) {
            deliver(got);
            continue;
        }
        DWORD available = 0;
        if (!::PeekNamedPipe(stream, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            rules.Drained();
            continue;
        }
        if (reader.Start(available < kRelayReadSize ? available : kRelayReadSize, &got, &ended)) {
            deliver(got);
        } else if (ended) {
            rules.StreamEnded();
        } else if (reader.Finish(&got, true)) {
            // The bytes are there: the read completes without waiting.
            deliver(got);
        } else {
            rules.StreamEnded();
        }
    }
    return rules.End();
}

}  // namespace wedge::win32
