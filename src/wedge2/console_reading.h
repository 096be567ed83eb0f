// When wedge2 reads what the report says of its own console (the output
// code page, and the UTF-8 switch's result when asked). Under Wine the
// first call to a new console waits for the console's host, which comes
// some 150-300 ms after the console; the program's start never waits for
// that unless the switch must come first, and nothing of the reading lies
// on the way to the program's start otherwise (under Wine a thread made, and
// a call queued for the host, before the start make the program's own start
// slower).
#pragma once

#include <cstdint>

namespace wedge::wedge2 {

// When the reading thread starts.
enum class ConsoleReadingStart {
    // Before the program is made: the switch comes first.
    BeforeProgram,
    // Right after the program's resume.
    AtResume,
    // Once the pseudo console's host runs the program, which never uses
    // wedge2's console.
    OnceHostRuns,
};

struct ConsoleReading {
    ConsoleReadingStart start = ConsoleReadingStart::AtResume;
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
