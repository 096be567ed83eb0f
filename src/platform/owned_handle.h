// A handle closed by its owner on every path. Closing keeps the thread's
// last-error code, so a failure's reason outlives the cleanup behind it;
// Close() is the one place where a failed close is seen, for callers that
// report it.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace wedge::platform {

// Keeps the last-error code from its construction to the end of its scope.
class KeepLastError {
public:
    KeepLastError() : code_(GetLastError()) {}
    ~KeepLastError() {
        SetLastError(code_);
    }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    uint32_t code_;
};

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (IsUsableHandle(handle_)) {
            const KeepLastError keep;
            CloseHandle(handle_);
        }
    }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            OwnedHandle old(std::move(*this));
            handle_ = other.release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Handle get() const {
        return handle_;
    }
    bool valid() const {
        return IsUsableHandle(handle_);
    }
    // Hands the handle over; the owner holds none after.
    Handle release() {
        return std::exchange(handle_, nullptr);
    }
    // Closes now; false with CloseHandle's code as the last error. The handle
    // is gone either way.
    bool Close() {
        if (!IsUsableHandle(handle_)) return true;
        return CloseHandle(release());
    }

private:
    Handle handle_ = nullptr;
};

}  // namespace wedge::platform
