// wedge2's reading of the command line that the wedge builds for it, and the
// texts wedge2 writes.
//
// The wedge writes "\"%s\" %d %d %d %s %s": wedge2's path, the wedge's pid,
// the flags, the classpath-additions number, the quoted not-found message and
// the command; outside cygwin mode it appends a space and the quoted console
// title "Tolvek: Console - closing this window will kill your program. (pid)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wedge2 {

// The classpath-additions number, 1 for ADD_APPLETVIEWER_CLASSPATH plus 2 for
// ADD_EMULATOR_CLASSPATH. wedge2 checks it and keeps it, and does nothing
// else with it: which classpath to add is known only to the parent, which
// sets CLASSPATH itself through the environment directives, so wedge2 leaves
// the program's environment exactly as it inherited it.
inline constexpr int32_t kLargestClasspathAdditions = 3;

struct Wedge2CommandLine {
    std::u16string wedge2Path;
    int32_t wedgeProcessId = 0;
    int32_t flags = 0;
    int32_t classpathAdditions = 0;
    // Absent and empty arrive alike, as "".
    std::u16string notFoundMessage;
    // The command as raw text, the appended console title removed.
    std::u16string command;
    bool hadTitle = false;
};

// Reads a whole command line as GetCommandLineW gives it; the text ends at
// its first NUL. False with a reason in `error` for a line of another shape.
bool ParseWedge2CommandLine(std::u16string_view line, Wedge2CommandLine* parsed, std::u16string* error);

// The not-found message field, from its opening quote on, read by the
// standard Windows rules (those of CommandLineToArgvW): the field ends at the
// first quote that is not behind an odd run of backslashes, a run of
// backslashes in front of a quote is halved, an odd run makes that quote a
// literal one, and other backslashes stand for themselves. The wedge doubles
// a trailing backslash of the message so that this holds; for a wedge that
// leaves it single, the closing quote is behind an odd run, so when the
// quote that the rules find is missing or not followed by a blank or the end,
// the field ends at the first such \" that is, and the run before it is kept
// as it stands. `consumed` counts the field's units, both quotes included.
bool ReadQuotedMessage(std::u16string_view text, std::u16string* message, size_t* consumed);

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
// possibly empty.
std::u16string StartFailureText(std::u16string_view program, std::u16string_view directory, uint32_t code,
                                std::u16string_view systemText);

// Exit statuses of wedge2 itself; otherwise it ends with the program's.
inline constexpr uint32_t kStatusBadCommandLine = 2;
inline constexpr uint32_t kStatusCannotStart = 127;

}  // namespace wedge2
