// wedge2's command line, written by the wedge and read by wedge2:
//
//   "<wedge2 path>" <wedge pid> <flags> <classpath additions> "<message>" <command>[ "<title>"]
//
// The numbers are signed decimals (%d). The message is quoted by
// QuoteArgument: a quote becomes \", a backslash and its follower pass as a
// pair, and a trailing backslash is doubled, so the standard Windows argument
// rules read it back. The command is the rest of the request, raw. Outside
// cygwin mode a space and the quoted console title with the wedge's pid
// follow (protocol/console_title.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge {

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

// --- Writing (the wedge) ----------------------------------------------------

// 1 for ADD_APPLETVIEWER_CLASSPATH plus 2 for ADD_EMULATOR_CLASSPATH.
inline constexpr int32_t ClasspathAdditions(bool appletviewer, bool emulator) {
    return (appletviewer ? 1 : 0) + (emulator ? 2 : 0);
}

// Wraps a text in double quotes so it travels as one argument; absent counts
// as empty.
std::u16string QuoteArgument(const std::u16string* text);

// The text a parent puts into a NOT_FOUND_MESSAGE directive so that wedge2
// reads back `message` exactly: QuoteArgument passes a backslash pair as it
// stands, so every run of backslashes that a quote or the end follows is
// doubled here, as the standard argument rules want it.
std::u16string MessageForQuoting(std::u16string_view message);

// Every field up to the command; the console title is appended at the launch.
std::u16string WriteWedge2CommandLine(std::u16string_view wedge2Path, int32_t wedgeProcessId, int32_t flags,
                                      int32_t classpathAdditions, std::u16string_view quotedMessage,
                                      std::u16string_view command);

// " \"<title with pid>\"", what the launch appends outside cygwin mode.
std::u16string AppendedConsoleTitle(int32_t wedgeProcessId);

// --- Reading (wedge2) -------------------------------------------------------

// Reads a whole command line as GetCommandLineW gives it; the text ends at
// its first NUL. False with a reason in `error` for a line of another shape.
bool ParseWedge2CommandLine(std::u16string_view line, Wedge2CommandLine* parsed, std::u16string* error);

// The path, the wedge's process id and the flags value of a line that may be
// malformed after them (the other fields stay empty); absent when the line
// does not read as far.
std::optional<Wedge2CommandLine> ReadWedge2LeadingFields(std::u16string_view line);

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

}  // namespace wedge
