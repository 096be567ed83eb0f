// What a request asks of the program's run beyond the command: a time
// limit, a start held for a debugger, and a standard error of its own. Each
// is a set directive of a variable below, which wedge2 takes out of the
// environment before anything starts; like the channels, wedge2 uses them
// only when the request sets WEDGE_FLAG_CHANNELS.
//
//   WEDGE_TIME_LIMIT=<ms>[,<kill-after ms>]
//       the program gets an interrupt <ms> after its start (after its
//       resume, for a held start), and with <kill-after ms> its tree ends
//       that long after the limit ran out; each 1 to 4294967295
//   WEDGE_SUSPENDED=1
//       the program is made and reported, and runs only on the resume
//       command or once a debugger has attached to it
//   WEDGE_ERROR_HANDLE=<handle>
//       an inheritable handle of the parent's (a pipe, a file or a
//       character device), in decimal: the program's standard error
//   WEDGE_ERROR_PIPE=<name>
//       \\.\pipe\<name>, made by the parent before the start: wedge2 opens
//       it for writing and gives it to the program as its standard error
//
// Numbers are plain decimal digits without a leading zero. A value of
// another shape, both error variables at once, or an error variable beside
// a pseudo console (which has one output) is refused: nothing runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge {

inline constexpr char16_t kTimeLimitVariable[] = u"WEDGE_TIME_LIMIT";
inline constexpr char16_t kSuspendedVariable[] = u"WEDGE_SUSPENDED";
inline constexpr char16_t kErrorHandleVariable[] = u"WEDGE_ERROR_HANDLE";
inline constexpr char16_t kErrorPipeVariable[] = u"WEDGE_ERROR_PIPE";

// The value of kSuspendedVariable that asks for a held start.
inline constexpr char16_t kSuspendedValue[] = u"1";

struct TimeLimit {
    uint32_t limitMs = 0;
    // 0: none; the program runs on when it ignores the interrupt.
    uint32_t killAfterMs = 0;

    bool operator==(const TimeLimit&) const = default;
};

// "<ms>" or "<ms>,<kill-after ms>"; a limit of 0 is none and has no text.
std::u16string WriteTimeLimit(const TimeLimit& limit);
// Absent for any other shape, a 0 among them.
std::optional<TimeLimit> ReadTimeLimit(std::u16string_view text);

}  // namespace wedge
