// What wedge2 makes of the command the wedge hands it: the working
// directory, the program and its arguments, and the texts it writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wedge::wedge2 {

// The command split for running it: the first token is the working directory,
// the second the program (both by the wedge's token rules), and the rest is
// the program's arguments exactly as they stand, the blanks in front of them
// included.
struct ProgramCommand {
    std::u16string directory;
    std::u16string program;
    std::u16string arguments;
};

// False when the command holds no program token.
bool SplitProgramCommand(const std::u16string& command, ProgramCommand* split);

// The program's own command line: its path in quotes (paths hold no quote)
// and the raw arguments, with one space in front when they do not begin with
// a blank.
std::u16string BuildProgramCommandLine(std::u16string_view programPath, std::u16string_view arguments);

// The line wedge2 writes to its console when the program has ended.
std::u16string ClosingLine(uint32_t exitStatus, uint64_t elapsedMs);

// wedge2's own text for a program that could not be started, used when the
// not-found message is empty. `systemText` is the system's text for `code`,
// possibly empty. `where`, when given, follows the reason after "; ".
std::u16string StartFailureText(std::u16string_view program, std::u16string_view directory, uint32_t code,
                                std::u16string_view systemText, std::u16string_view where = {});

// Exit statuses of wedge2 itself; otherwise it ends with the program's.
inline constexpr uint32_t kStatusBadCommandLine = 2;
inline constexpr uint32_t kStatusCannotStart = 127;

}  // namespace wedge::wedge2
