// The messages of a run, one per thread: each call on the run leaves the
// calling thread's, so that a thread reads what its own last call said
// while other threads call at the same time.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace wedge::parent::win32 {

class ThreadMessages {
public:
    ThreadMessages() = default;
    ThreadMessages(const ThreadMessages&) = delete;
    ThreadMessages& operator=(const ThreadMessages&) = delete;

    // The calling thread's message from now on; "" forgets it.
    void Set(std::u16string text);
    // Forgets the calling thread's message without allocating, for a call
    // that ran out of memory.
    void Clear();
    // The calling thread's message; it stays valid, whatever other threads
    // do, until this thread sets its next one.
    const char16_t* Get() const;

private:
    struct Entry {
        DWORD thread;
        std::u16string text;
    };
    // Drops the entries of threads that have ended, once there are many.
    void ForgetEndedThreads();

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    // Each entry stays where it is while others come and go.
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace wedge::parent::win32
