#include "wedge2/win32/console_win32.h"

#include "platform/win32/tools_win32.h"
#include "wedge2/win32/run_control_win32.h"

namespace wedge::wedge2::win32 {
namespace {

using platform::OwnedHandle;

// How long a closing window waits for the last record; the system allows
// a few seconds before it ends the process.
constexpr DWORD kCloseWaitMs = 2000;
// How often the pause looks at a console's input that holds nothing: a
// console may signal it while it is empty.
constexpr DWORD kKeyPollMs = 100;

// The handler runs on a thread that the system starts: the lock keeps the
// route from going while it is used.
SRWLOCK routeLock = SRWLOCK_INIT;
ConsoleEvents* route = nullptr;

}  // namespace

void WriteToConsole(const std::u16string& text) {
    const OwnedHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
    if (!console.valid()) return;
    DWORD written = 0;
    WriteConsoleW(console.get(), wedge::win32::AsWide(text), static_cast<DWORD>(text.size()), &written,
                  nullptr);
}

void WaitForKey(HANDLE endsWith) {
    const OwnedHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
    if (!input.valid()) return;
    FlushConsoleInputBuffer(input.get());
    const HANDLE waits[] = {input.get(), endsWith};
    INPUT_RECORD record{};
    DWORD read = 0;
    for (;;) {
        // A console without a host (headless Wine) has no input to wait for.
        DWORD pending = 0;
        if (!GetNumberOfConsoleInputEvents(input.get(), &pending)) return;
        if (pending == 0) {
            const DWORD woke = WaitForMultipleObjects(endsWith != nullptr ? 2 : 1, waits, FALSE, kKeyPollMs);
            if (woke != WAIT_OBJECT_0 && woke != WAIT_TIMEOUT) return;
            continue;
        }
        if (!ReadConsoleInputW(input.get(), &record, 1, &read) || read != 1) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

void RunningLine::Start(const std::u16string& commandLine) {
    text_ = u" ----Tolvek: running " + commandLine + u"\r\n";
    writer_ = wedge::win32::OwnedThread::Start<&RunningLine::Write>(this);
}

void RunningLine::Write() {
    WriteToConsole(text_);
}

void ConsoleReader::Start(bool utf8) {
    utf8_ = utf8;
    reader_ = wedge::win32::OwnedThread::Start<&ConsoleReader::ReadConsole>(this);
    if (!reader_.started()) ReadConsole();
}

ConsoleReader::Figures ConsoleReader::FiguresSoFar() const {
    return Read() ? figures_ : Figures{};
}

void ConsoleReader::ReadConsole() {
    if (utf8_) {
        if (!SetConsoleCP(CP_UTF8) || !SetConsoleOutputCP(CP_UTF8)) figures_.codePageError = GetLastError();
    }
    figures_.codePage = GetConsoleOutputCP();
}

ConsoleEvents::ConsoleEvents(RunControl* control)
    : control_(control), lastRecord_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    AcquireSRWLockExclusive(&routeLock);
    route = this;
    ReleaseSRWLockExclusive(&routeLock);
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnEvent, TRUE);
}

ConsoleEvents::~ConsoleEvents() {
    SetConsoleCtrlHandler(OnEvent, FALSE);
    AcquireSRWLockExclusive(&routeLock);
    route = nullptr;
    ReleaseSRWLockExclusive(&routeLock);
}

void ConsoleEvents::LastRecordWritten() {
    if (lastRecord_.valid()) SetEvent(lastRecord_.get());
}

BOOL WINAPI ConsoleEvents::OnEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The window is closing: take the program's whole tree along, and let
    // the parent learn so before wedge2 goes.
    AcquireSRWLockShared(&routeLock);
    if (route != nullptr) {
        route->control_->Stop(Ending::ConsoleClosed);
        if (route->lastRecord_.valid()) WaitForSingleObject(route->lastRecord_.get(), kCloseWaitMs);
    }
    ReleaseSRWLockShared(&routeLock);
    return FALSE;
}

}  // namespace wedge::wedge2::win32
