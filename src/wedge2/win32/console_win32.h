// wedge2's own words in its console window, apart from the standard
// handles that lead to the parent, and the window's events.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/owned_handle.h"
#include "platform/win32/owned_thread.h"

namespace wedge::wedge2::win32 {

class RunControl;

// Writes to the console window; nothing when there is none.
void WriteToConsole(const std::u16string& text);

// Waits until a key goes down in the console, if it has one, or until
// `endsWith` (null: nothing) is signalled.
void WaitForKey(HANDLE endsWith);

// The running line, written from a thread of its own: the first write to a
// new console waits for its host (50-300 ms under Wine), and the program's
// end must be seen the moment it comes; a line still waiting then is left
// to end with wedge2, whose window closes with it.
class RunningLine {
public:
    void Start(const std::u16string& commandLine);
    // OwnedThread's.
    bool Wait(DWORD milliseconds) const {
        return writer_.Wait(milliseconds);
    }

private:
    void Write();

    std::u16string text_;
    wedge::win32::OwnedThread writer_;
};

// What the report says of the console, read on a thread of its own
// (wedge2/console_reading.h says when): a console's first call waits for
// its host, which under Wine comes long after the console.
class ConsoleReader {
public:
    struct Figures {
        uint32_t codePage = 0;
        uint32_t codePageError = 0;
    };
    // Switches the console to UTF-8 first when `utf8`; reads in line when
    // the system makes no thread.
    void Start(bool utf8);
    // Waits, however long the console's host takes, until the reading is done.
    void WaitUntilRead() const {
        reader_.Wait(INFINITE);
    }
    bool Read() const {
        return reader_.Wait(0);
    }
    // What has been read, or zeros while the host has not answered.
    Figures FiguresSoFar() const;

private:
    void ReadConsole();

    bool utf8_ = false;
    Figures figures_;
    wedge::win32::OwnedThread reader_;
};

// Routes the console's events to the run while this object lives (one at a
// time): Ctrl+C and Ctrl+Break are the program's, which shares the console,
// and wedge2 stays to report how it ended; a closing window ends the
// program's tree and waits a little for the last record before wedge2 goes.
class ConsoleEvents {
public:
    // Turns Ctrl+C back on: the wedge made wedge2 a new process group,
    // which turns it off for it and for whatever it starts.
    explicit ConsoleEvents(RunControl* control);
    ~ConsoleEvents();
    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    // The last record has gone out: a closing window need wait no longer.
    void LastRecordWritten();

private:
    static BOOL WINAPI OnEvent(DWORD event);

    RunControl* control_;
    platform::OwnedHandle lastRecord_;
};

}  // namespace wedge::wedge2::win32
