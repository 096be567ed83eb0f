// The control channel from a parent to wedge2, and the named pipe that
// carries both channels for a parent that cannot pass handles.
//
// Like the status channel, the parent makes a pipe, keeps its write end and
// names the inheritable read end in the request as a set directive of
// kControlHandleVariable (the request's WEDGE_FLAG_CHANNELS bit asks for it).
// It writes commands, one ASCII line each:
//
//   interrupt\n    Ctrl+C to every process of the program's console
//   break\n        Ctrl+Break the same way
//   terminate\n    the program and everything it started end at once
//   resize C R\n   a pseudo console's size, C columns and R rows (1 to 32767);
//                  ignored outside that mode
//   resume\n       a held start (kSuspendedVariable) runs; ignored otherwise
//
// A command that comes before the program can take it is held by wedge2
// until it can: an interrupt or break until the program is attached to its
// console, and a little longer for its own handler to stand.
// A CR in front of the LF is allowed. Any other line, or a line longer than
// kLongestControlLine, is ignored. The end of the channel (the parent closed
// its end or is gone) is the same as terminate.
//
// With WEDGE_FLAG_CHANNEL_PIPE beside WEDGE_FLAG_CHANNELS instead, and
// kChannelPipeVariable=<name> and kChannelClientVariable=<the parent's
// process id>, wedge2 creates \\.\pipe\<name>, accepts the one client whose
// process the request names (another is disconnected, and wedge2 waits on),
// and the parent reads the status records from it and writes the commands
// into it; its disconnect is the end of the channel. With
// kChannelKeyVariable=<key> as well, the first line wedge2 writes there is
//
//   key <key>\n
//
// so that a parent can tell wedge2's pipe from one that another process made
// under the name first. The key is 32 to 64 lowercase hex digits, like the
// name best taken from the system's random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/pseudo_console_settings.h"

namespace wedge {

inline constexpr char16_t kControlHandleVariable[] = u"WEDGE_CONTROL_HANDLE";
inline constexpr char16_t kChannelPipeVariable[] = u"WEDGE_CHANNEL_PIPE";
inline constexpr char16_t kChannelClientVariable[] = u"WEDGE_CHANNEL_CLIENT";
inline constexpr char16_t kChannelKeyVariable[] = u"WEDGE_CHANNEL_KEY";

enum class ControlCommand { Interrupt, Break, Terminate, Resize, Resume };

// A command as read, with its size for Resize.
struct ControlMessage {
    ControlCommand command = ControlCommand::Interrupt;
    uint16_t columns = 0;
    uint16_t rows = 0;

    ControlMessage() = default;
    // The commands without arguments.
    ControlMessage(ControlCommand plain) : command(plain) {}  // NOLINT: a plain command is a message
    ControlMessage(ControlCommand sized, uint16_t width, uint16_t height)
        : command(sized), columns(width), rows(height) {}
    bool operator==(const ControlMessage&) const = default;
};

// The command's line, LF included: interrupt, break, terminate, resume.
std::string WriteControlCommand(ControlCommand command);
// "resize C R\n".
std::string WriteResizeCommand(uint16_t columns, uint16_t rows);

// Commands out of a byte stream that arrives in pieces of any size.
class ControlReader {
public:
    // The commands that the bytes complete, in order.
    std::vector<ControlMessage> Feed(std::string_view bytes);

private:
    std::string line_;
    bool overlong_ = false;
};

// Longer lines are no command, whatever they hold, and are never kept whole.
inline constexpr size_t kLongestControlLine = 64;

// A pipe name must be one path part of a sensible length: no backslash or
// slash, no control unit, at most kLongestPipeName units.
inline constexpr size_t kLongestPipeName = 200;
bool IsUsablePipeName(std::u16string_view name);
// \\.\pipe\<name>.
std::u16string PipePathFor(std::u16string_view name);

// The client's process id: a decimal without a leading zero, not 0.
std::optional<uint32_t> ReadChannelClient(std::u16string_view text);

inline constexpr size_t kShortestChannelKey = 32;
inline constexpr size_t kLongestChannelKey = 64;
bool IsUsableChannelKey(std::u16string_view key);
// "key <key>\n".
std::string WriteKeyRecord(std::string_view key);

}  // namespace wedge
