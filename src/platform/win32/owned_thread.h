// A thread that its owner joins, so that nothing the thread uses goes away
// while it runs. Its body, a member function of the owner, returns by
// itself or when the owner stops it: Stop() cancels whatever read or write
// the body is blocked in, again until the body returns, as every body here
// ends on a failed read or write.
#pragma once

#include <windows.h>

#include <utility>

#include "platform/owned_handle.h"

namespace wedge::win32 {

class OwnedThread {
public:
    OwnedThread() = default;
    // Runs `(owner->*Body)()` on a thread of its own; `overlappedIo`, when
    // given, is a handle whose overlapped transfers the body waits for,
    // which Stop() cancels too. Not started, with the system's code as the
    // last error, when the system makes no thread.
    template <auto Body, typename Owner>
    static OwnedThread Start(Owner* owner, HANDLE overlappedIo = nullptr) {
        return OwnedThread(&Enter<Owner, Body>, owner, overlappedIo);
    }
    // Joins, however long the body takes: stop it first when it may block.
    ~OwnedThread();
    OwnedThread(OwnedThread&& other) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    bool started() const {
        return thread_.valid();
    }
    // Waits at most `milliseconds` for the body's end; true once it has
    // ended (or never started).
    bool Wait(DWORD milliseconds) const;
    // Cancels the body's blocking I/O until it returns, for at most
    // `limitMs`; true once it has returned. False leaves it running: a read
    // that the system cannot cancel (a Unix pipe under Wine) ends only with
    // the process, so its owner must keep what the body uses until then.
    bool Stop(DWORD limitMs);

private:
    template <typename Owner, auto Body>
    static DWORD WINAPI Enter(void* owner) {
        (static_cast<Owner*>(owner)->*Body)();
        return 0;
    }
    OwnedThread(LPTHREAD_START_ROUTINE entry, void* owner, HANDLE overlappedIo);

    platform::OwnedHandle thread_;
    HANDLE overlappedIo_ = nullptr;
};

}  // namespace wedge::win32
