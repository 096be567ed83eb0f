// The host role, in which wedge2.exe stands between a pseudo console and
// the program (wedge2/pseudo_console.h says when and why).
#pragma once

#include <optional>
#include <string>

namespace wedge::wedge2::win32 {

// When this wedge2 was started as a host, its whole run: the program's
// status, or kStatusCannotStart when it could not be started (then said on
// the report pipe). The host was started with the program's own command
// line, `commandLine`. Absent for any other start; the host's variable is
// taken out either way.
std::optional<int> RunAsPseudoConsoleHost(const std::u16string& commandLine);

}  // namespace wedge::wedge2::win32
