// The thread owner of the Win32 executors: Stop() ends a body that is
// blocked in a read, so that a run's threads are joined at its end.
#include "platform/win32/owned_thread.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "platform/owned_handle.h"
#include "platform/win32/relay.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::OwnedThread;

// Only a body that never ends takes this long.
constexpr DWORD kGuardMs = 20000;

// Reads one byte that never comes, as a command reader or an input copy
// waits for its parent.
struct Reader {
    HANDLE pipe = nullptr;
    bool overlapped = false;
    DWORD error = 0;

    void Read() {
        char byte = 0;
        DWORD got = 0;
        if (!overlapped) {
            if (!ReadFile(pipe, &byte, 1, &got, nullptr)) error = GetLastError();
            return;
        }
        const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED transfer{};
        transfer.hEvent = event.get();
        if (ReadFile(pipe, &byte, 1, nullptr, &transfer) || GetLastError() == ERROR_IO_PENDING)
            if (!GetOverlappedResult(pipe, &transfer, &got, TRUE)) error = GetLastError();
    }
};

// The byte that a reader which Stop() did not end waits for, so that the
// failing test still joins it.
void Unblock(HANDLE write) {
    DWORD written = 0;
    WriteFile(write, "x", 1, &written, nullptr);
}

TEST(OwnedThreadTest, StopEndsAReadOfAnAnonymousPipe) {
    HANDLE ends[2] = {};
    ASSERT_TRUE(CreatePipe(&ends[0], &ends[1], nullptr, 0));
    const OwnedHandle read(ends[0]), write(ends[1]);
    Reader reader{read.get()};
    OwnedThread thread = OwnedThread::Start<&Reader::Read>(&reader);
    ASSERT_TRUE(thread.started());
    EXPECT_FALSE(thread.Wait(0));
    const bool stopped = thread.Stop(kGuardMs);
    EXPECT_TRUE(stopped);
    if (!stopped) Unblock(write.get());
    EXPECT_EQ(reader.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST(OwnedThreadTest, StopEndsAnOverlappedWaitOnTheHandleItNames) {
    OwnedHandle read, write;
    ASSERT_TRUE(wedge::win32::CreateStreamPipe(&read, &write)) << GetLastError();
    Reader reader{read.get(), true};
    OwnedThread thread = OwnedThread::Start<&Reader::Read>(&reader, read.get());
    ASSERT_TRUE(thread.started());
    const bool stopped = thread.Stop(kGuardMs);
    EXPECT_TRUE(stopped);
    if (!stopped) Unblock(write.get());
    EXPECT_EQ(reader.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST(OwnedThreadTest, ABodyThatEndedByItselfIsJoinedAtOnce) {
    HANDLE ends[2] = {};
    ASSERT_TRUE(CreatePipe(&ends[0], &ends[1], nullptr, 0));
    const OwnedHandle read(ends[0]);
    OwnedHandle write(ends[1]);
    Reader reader{read.get()};
    OwnedThread thread = OwnedThread::Start<&Reader::Read>(&reader);
    // The pipe's end ends the read.
    write.Close();
    EXPECT_TRUE(thread.Wait(kGuardMs));
    EXPECT_EQ(reader.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(thread.Stop(0));
}

}  // namespace
