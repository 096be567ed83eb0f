// GoogleTest's injection point for a port, found ahead of its own empty one.
// The win32 thread model of the compiler has no std::mutex or
// std::condition_variable, which GoogleTest's Notification is built on; this
// one is an event.
#ifndef WEDGE_E2E_GTEST_CUSTOM_PORT_H_
#define WEDGE_E2E_GTEST_CUSTOM_PORT_H_

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() {
        ::CloseHandle(event_);
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() {
        ::SetEvent(event_);
    }
    void WaitForNotification() {
        ::WaitForSingleObject(event_, INFINITE);
    }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // WEDGE_E2E_GTEST_CUSTOM_PORT_H_
