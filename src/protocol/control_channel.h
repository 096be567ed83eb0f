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
//
// A CR in front of the LF is allowed. Any other line, or a line longer than
// kLongestControlLine, is ignored. The end of the channel (the parent closed
// its end or is gone) is the same as terminate.
//
// With kChannelPipeVariable=<name> instead, wedge2 creates \\.\pipe\<name>,
// the parent opens it as a client, reads the status records from it and
// writes the commands into it; its disconnect is the end of the channel.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wedge {

inline constexpr char16_t kControlHandleVariable[] = u"WEDGE_CONTROL_HANDLE";
inline constexpr char16_t kChannelPipeVariable[] = u"WEDGE_CHANNEL_PIPE";

enum class ControlCommand { Interrupt, Break, Terminate };

// The command's line, LF included.
std::string WriteControlCommand(ControlCommand command);

// Commands out of a byte stream that arrives in pieces of any size.
class ControlReader {
public:
    // The commands that the bytes complete, in order.
    std::vector<ControlCommand> Feed(std::string_view bytes);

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

}  // namespace wedge
