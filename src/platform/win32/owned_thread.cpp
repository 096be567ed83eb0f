#include "platform/win32/owned_thread.h"

namespace wedge::win32 {

namespace {

// How long one cancel is given to take before it is asked again: a body
// between two calls misses a cancel and blocks in its next one.
constexpr DWORD kCancelRoundMs = 10;

}  // namespace

OwnedThread::OwnedThread(LPTHREAD_START_ROUTINE entry, void* owner, HANDLE overlappedIo)
    : thread_(::CreateThread(nullptr, 0, entry, owner, 0, nullptr)), overlappedIo_(overlappedIo) {}

OwnedThread::~OwnedThread() {
    Wait(INFINITE);
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
        Wait(INFINITE);
        thread_ = std::move(other.thread_);
        overlappedIo_ = std::exchange(other.overlappedIo_, nullptr);
    }
    return *this;
}

bool OwnedThread::Wait(DWORD milliseconds) const {
    return !thread_.valid() || ::WaitForSingleObject(thread_.get(), milliseconds) == WAIT_OBJECT_0;
}

bool OwnedThread::Stop(DWORD limitMs) {
    const ULONGLONG until = ::GetTickCount64() + limitMs;
    while (!Wait(0)) {
        ::CancelSynchronousIo(thread_.get());
        if (overlappedIo_ != nullptr) ::CancelIoEx(overlappedIo_, nullptr);
        if (Wait(kCancelRoundMs)) break;
        if (::GetTickCount64() >= until) return false;
    }
    return true;
}

}  // namespace wedge::win32
