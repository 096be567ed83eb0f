// The relay of a parent of the wedge, carried out with Win32: the stream
// that the wedge writes, read as it arrives and written on, until the chain
// has ended or the output failed (relay/relay_rules.h decides), and what a
// parent needs around it: the stream's pipe and the kind of its own output.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/owned_handle.h"
#include "relay/relay_rules.h"

namespace wedge::win32 {

// The size of one read, the most that one pass moves.
inline constexpr DWORD kRelayReadSize = 64 * 1024;

relay::OutputKind OutputKindOf(HANDLE output);

// A pipe for the wedge's stream: the read end overlapped and ours alone, the
// write end inheritable, for the wedge. False with the system's code as the
// last error; the ends are set only on success.
bool CreateStreamPipe(platform::OwnedHandle* readEnd, platform::OwnedHandle* writeEnd);

// One overlapped read at a time of a stream (CreateStreamPipe's read end)
// into a buffer of its own; never leaves a read pending behind it. Its event
// is its own, or one that the caller gives and keeps (several readers may
// share one: completed() tells which has finished).
class StreamReader {
public:
    explicit StreamReader(HANDLE stream, HANDLE event = nullptr);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    bool ready() const {
        return overlapped_.hEvent != nullptr;
    }
    HANDLE event() const {
        return overlapped_.hEvent;
    }
    const char* bytes() const {
        return buffer_.get();
    }
    bool pending() const {
        return pending_;
    }
    // A read is pending and has finished: Finish takes it without waiting.
    bool completed() const;

    // Starts a read of at most `size` bytes (kRelayReadSize at most) unless
    // one is pending; true with `*got` set when it completed at once, false
    // with `*ended` set when the stream cannot be read any more.
    bool Start(DWORD size, DWORD* got, bool* ended);
    // The pending read, once its event is set; false when the stream ended.
    bool Finish(DWORD* got, bool wait);
    // Gives up the pending read; true with `*got` bytes when it completed
    // before the cancel took.
    bool Cancel(DWORD* got = nullptr);

private:
    HANDLE stream_;
    std::unique_ptr<char[]> buffer_;
    platform::OwnedHandle ownEvent_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

// Relays `stream` (CreateStreamPipe's read end) to `output`, blocking on
// "output waiting, or `chainEnded` signalled" (the wedge's process, or any
// object that says the run is over), and ends as soon as that is signalled
// and the stream holds nothing more. Nothing is polled.
relay::RelayEnd RelayStream(HANDLE stream, HANDLE chainEnded, HANDLE output);

}  // namespace wedge::win32
