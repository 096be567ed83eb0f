// The round trip shared by round_trip_fuzz and round_trip_long_fuzz, and by
// the tests that replay their corpora.
//
// The whole protocol: a random structured request goes through the encoder,
// the whole wedge over the simulated platform (command line "wedge.exe " and
// the tail) and wedge2's reader of the line that CreateProcessW received.
// What the request carried must come back, changed only by the wedge's own
// rules:
// - flags: the debug-connect mode 0x0C arrives as 0x04; in cygwin mode the
//   wedge may fall back to the DOS shell (FallBackToDosShell): for a target
//   that the world makes known, exactly when the target does not import the
//   runtime or the runtime is not on PATH;
// - environment: each directive in order over the starting variables
//   (prepend and append with no separator; a missing or empty variable takes
//   VALUE alone); a set that the system refuses (an empty name, '=' after
//   the first unit, a value over 32,767 units) leaves the variable as it was
//   and shows as a warning whose bytes are the text in ISO 8859-1 up to its
//   first unit above U+00FF;
// - the not-found message: the last NOT_FOUND_MESSAGE's VALUE, read by the
//   standard argument rules from the wedge's quoting, so a run of k
//   backslashes in front of a quote comes back as k/2 (rounded down), at the
//   end as k/2 rounded up, and every other unit exactly;
// - the classpath number: 1 for ADD_APPLETVIEWER_CLASSPATH plus 2 for
//   ADD_EMULATOR_CLASSPATH;
// - the command: exactly, but for the white space in front of it, which the
//   wedge's flags reading skips;
// - the title: appended to the line and given to the console outside cygwin
//   mode only;
// - a wedge2 line over 32,767 units with its terminator: nothing is started,
//   and the launch is reported with code 206.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wedge::fuzz {

// Builds a request from the input, runs it through the encoder, the wedge
// and wedge2's reader and checks the rules above; aborts on a broken one.
// At most `longTexts` of its texts are 30,000 to 40,000 units long.
void RunRoundTrip(const uint8_t* data, size_t size, size_t longTexts);

// Frees what the run left in the world, so that libFuzzer sees as many frees
// as mallocs in a run.
void ReleaseRoundTrip();

}  // namespace wedge::fuzz
