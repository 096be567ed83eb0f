// When wedge2 reads what the report says of its own console (the output
// code page, and the UTF-8 switch's result when asked). Under Wine the
// first call to a new console waits for the console's host, which comes
// some 150-300 ms after the console; the program's start never waits for
// that unless the switch must come first.
#pragma once

#include <cstdint>

namespace wedge::wedge2 {

struct ConsoleReading {
    // On a thread of its own from before the program's start; otherwise
    // from once the program runs, as in a pseudo console, where the program
    // never uses wedge2's console.
    bool beforeStart = false;
    // The program stays suspended until the switch is made, so that it
    // never converts text in the code page it replaces.
    bool holdsProgram = false;
    // The last record waits for the reading, as the switch's result must be
    // known. Otherwise it takes what has come by the program's end, and a
    // console whose host has not answered by then counts as one without a
    // host (code page 0).
    bool waitedForAtEnd = false;
};

ConsoleReading ChooseConsoleReading(int32_t flags);

}  // namespace wedge::wedge2
