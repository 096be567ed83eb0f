/*
 * Keeps one message per thread id in a list behind a reader/writer lock: Set and Clear take it
 * exclusively, Get shares it. A thread reads and changes the entry under its own id, and adding a
 * thread to a long list first sweeps out ended ones.
 */
#include "parent/win32/thread_messages.h"

#include <algorithm>

#include "platform/owned_handle.h"

namespace wedge::parent::win32 {
namespace {

// More threads than a parent keeps at once: past this, ended ones go.
constexpr size_t kManyThreads = 64;

// A wait of 0 ms only polls: a thread's handle is signalled once it has ended. An id that cannot
// be opened counts as ended too.
bool HasEnded(DWORD thread) {
    const platform::OwnedHandle handle(OpenThread(SYNCHRONIZE, FALSE, thread));
    return !handle.valid() || WaitForSingleObject(handle.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

void ThreadMessages::Set(std::u16string text) {
    if (text.empty()) return Clear();
    const DWORD thread = GetCurrentThreadId();
    AcquireSRWLockExclusive(&lock_);
    // Released on every path, the allocation's failure too.
    struct Unlock {
        SRWLOCK* lock;
        ~Unlock() {
            ReleaseSRWLockExclusive(lock);
        }
    } unlock{&lock_};
    for (const auto& entry : entries_)
        if (entry->thread == thread) {
            entry->text = std::move(text);
            return;
        }
    // Live threads keep their entries, so the list can still grow past 64.
    if (entries_.size() >= kManyThreads) ForgetEndedThreads();
    entries_.push_back(std::make_unique<Entry>(Entry{thread, std::move(text)}));
}

void ThreadMessages::Clear() {
    const DWORD thread = GetCurrentThreadId();
    AcquireSRWLockExclusive(&lock_);
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(),
                       [&](const std::unique_ptr<Entry>& entry) { return entry->thread == thread; }),
        entries_.end());
    ReleaseSRWLockExclusive(&lock_);
}

const char16_t* ThreadMessages::Get() const {
    const DWORD thread = GetCurrentThreadId();
    const char16_t* text = u"";
    AcquireSRWLockShared(&lock_);
    for (const auto& entry : entries_)
        if (entry->thread == thread) text = entry->text.c_str();
    ReleaseSRWLockShared(&lock_);
    // Usable after the unlock: the entry lives on the heap, and only its own running thread
    // replaces or drops it.
    return text;
}

void ThreadMessages::ForgetEndedThreads() {
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(),
                       [](const std::unique_ptr<Entry>& entry) { return HasEnded(entry->thread); }),
        entries_.end());
}

}  // namespace wedge::parent::win32
