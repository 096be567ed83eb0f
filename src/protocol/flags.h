// The flags argument of a request: the connection mode field and the bits the
// wedge acts on. Every other bit passes to wedge2 unchanged.
#pragma once

#include <cstdint>

namespace wedge {

inline constexpr int32_t WEDGE_MODE_MASK = 0x1C;
inline constexpr int32_t WEDGE_MODE_DOS_SHELL = 0x04;
inline constexpr int32_t WEDGE_MODE_DEBUG_CONNECT = 0x0C;
inline constexpr int32_t WEDGE_MODE_CYGWIN = 0x10;
inline constexpr int32_t WEDGE_FLAG_HIDE_CONSOLE = 0x40;
inline constexpr int32_t WEDGE_FLAG_ANNOUNCE = 0x80;

// Read by wedge2 alone (the wedge passes them on). They stay below bit 16,
// which the cygwin fallback clears.
//
// Keep the console open after the program ends until a key is pressed.
inline constexpr int32_t WEDGE_FLAG_PAUSE = 0x100;
// The request asks for the channels its directives name. Without it wedge2
// takes the channel variables out and uses none of them: an inherited
// variable alone never makes wedge2 write anywhere.
inline constexpr int32_t WEDGE_FLAG_CHANNELS = 0x200;
// wedge2 ends the program's tree when the wedge has gone.
inline constexpr int32_t WEDGE_FLAG_ENDS_WITH_WEDGE = 0x400;
// Keep the console open only when the run failed.
inline constexpr int32_t WEDGE_FLAG_PAUSE_ON_FAILURE = 0x800;
// Set the console's code pages to UTF-8 before the program starts.
inline constexpr int32_t WEDGE_FLAG_UTF8_CONSOLE = 0x1000;
// The status channel carries the whole report, not only the last record.
inline constexpr int32_t WEDGE_FLAG_REPORT = 0x2000;
// Run the program in a pseudo console.
inline constexpr int32_t WEDGE_FLAG_PSEUDO_CONSOLE = 0x4000;
// With WEDGE_FLAG_CHANNELS: the channels are the named pipe, not handles.
// A run takes its channels from the one source that the flags choose, and
// the other source's variables are taken out unused.
inline constexpr int32_t WEDGE_FLAG_CHANNEL_PIPE = 0x8000;

inline constexpr int32_t ModeOf(int32_t flags) {
    return flags & WEDGE_MODE_MASK;
}

// Whether the wedge creates wedge2's console hidden: the hide bit, or a mode
// other than the DOS shell and cygwin ones.
inline constexpr bool ConsoleIsHidden(int32_t flags) {
    return (flags & WEDGE_FLAG_HIDE_CONSOLE) != 0 ||
           (ModeOf(flags) != WEDGE_MODE_DOS_SHELL && ModeOf(flags) != WEDGE_MODE_CYGWIN);
}

// Giving up the cygwin wedge: a 16-bit mask on the 32-bit value, so bits 16
// to 31 go too.
inline constexpr int32_t FallBackToDosShell(int32_t flags) {
    return (flags & 0xFFEF) | WEDGE_MODE_DOS_SHELL;
}

}  // namespace wedge
