#include "platform/win32/relay.h"

#include <memory>
#include <string>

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
            return relay::OutputKind::Pipe;
        case FILE_TYPE_DISK:
            return relay::OutputKind::File;
        case FILE_TYPE_CHAR:
            return relay::OutputKind::Device;
        default:
            return relay::OutputKind::Unknown;
    }
}

bool CreateStreamPipe(HANDLE* readEnd, HANDLE* writeEnd) {
    // Anonymous pipes cannot be read overlapped; a named one of our own can.
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\wedge-run." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                              std::to_wstring(::InterlockedIncrement(&serial)) + L"." +
                              std::to_wstring(::GetTickCount64());
    // One instance, made here first, and no remote client: nobody else can
    // take the client end from us unnoticed.
    const HANDLE created = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kRelayReadSize, 0,
        nullptr);
    if (created == INVALID_HANDLE_VALUE) return false;
    OwnedHandle server(created);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE client = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    OwnedHandle clientEnd(client);
    ULONG clientProcess = 0;
    if (!::GetNamedPipeClientProcessId(server.get(), &clientProcess)) return false;
    if (clientProcess != ::GetCurrentProcessId()) {
        ::SetLastError(ERROR_PIPE_BUSY);
        return false;
    }
    *readEnd = server.release();
    *writeEnd = clientEnd.release();
    return true;
}

namespace {

// One overlapped read at a time into a buffer of its own; never leaves a
// read pending behind it.
class StreamReader {
public:
    explicit StreamReader(HANDLE stream)
        : stream_(stream),
          buffer_(new char[kRelayReadSize]),
          event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        overlapped_.hEvent = event_.get();
    }
    ~StreamReader() {
        Cancel();
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    bool ready() const {
        return event_.valid();
    }
    HANDLE event() const {
        return event_.get();
    }
    const char* bytes() const {
        return buffer_.get();
    }

    // Starts a read of at most `size` bytes unless one is pending; true with
    // `*got` set when it completed at once, false with `*ended` set when the
    // stream cannot be read any more.
    bool Start(DWORD size, DWORD* got, bool* ended) {
        *ended = false;
        if (pending_) return false;
        ::ResetEvent(event_.get());
        if (::ReadFile(stream_, buffer_.get(), size, got, &overlapped_)) return true;
        if (::GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;
            return false;
        }
        *ended = true;
        return false;
    }
    // The pending read, once its event is set; false when the stream ended.
    bool Finish(DWORD* got, bool wait) {
        pending_ = false;
        return ::GetOverlappedResult(stream_, &overlapped_, got, wait ? TRUE : FALSE) != 0;
    }
    // Gives up the pending read; true with `*got` bytes when it completed
    // before the cancel took.
    bool Cancel(DWORD* got = nullptr) {
        if (!pending_) return false;
        ::CancelIoEx(stream_, &overlapped_);
        DWORD moved = 0;
        const bool completed = Finish(&moved, true) && moved > 0;
        if (got != nullptr) *got = moved;
        return completed;
    }

private:
    HANDLE stream_;
    std::unique_ptr<char[]> buffer_;
    OwnedHandle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

}  // namespace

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

void RelayInput(HANDLE input, HANDLE into) {
    OwnedHandle target(into);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    std::unique_ptr<char[]> buffer(new char[kRelayReadSize]);
    DWORD got = 0;
    while (::ReadFile(input, buffer.get(), kRelayReadSize, &got, nullptr) && got > 0)
        if (!WriteAll(target.get(), buffer.get(), got)) break;
}

std::optional<StatusRecord> ReadStatusChannel(HANDLE channel) {
    std::string bytes;
    char buffer[64];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        DWORD got = 0;
        if (!::ReadFile(channel, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                        nullptr) ||
            got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.find('\n') != std::string::npos || bytes.size() > 256) break;
    }
    return ReadStatusRecord(bytes);
}

}  // namespace wedge::win32
