// wedge2's decisions, apart from carrying them out: from its command line,
// the directory it runs in and PATH, either a refusal (the status it ends
// with and the text for standard error) or the program to start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wedge2_command_line.h"
#include "wedge2/failure.h"

namespace wedge::wedge2 {

struct Start {
    Wedge2CommandLine line;
    // Empty: stay where wedge2 was started.
    std::u16string directory;
    // The program as named, ".exe" added where its last component has no '.'.
    std::u16string candidate;
    // The program found (its full path), and what CreateProcessW is given:
    // the program itself, or the system's cmd.exe for a batch file.
    std::u16string programPath;
    std::u16string applicationPath;
    std::u16string commandLine;
};

struct Plan {
    std::optional<Refusal> refusal;
    Start start;
};

// The program is looked for as program_search.h says, in the working
// directory (the command's first token, read against `currentDirectory`;
// `currentDirectory` itself when the token is empty) and on `path`. A batch
// file is run through the system's cmd.exe as batch_command.h says. Only the
// search and the system folder touch the system.
Plan PlanRun(std::u16string_view commandLine, const std::u16string& currentDirectory,
             const std::optional<std::u16string>& path);

// The refusal for a start that failed with `code`: the not-found message when
// the line carries one, otherwise wedge2's own text with the system's reason.
Refusal CannotStart(const Start& start, uint32_t code);
// The same for a program that was found and that CreateProcessW did not
// start: whatever the code, it is there, so the record says cannot-start.
Refusal CannotRun(const Start& start, uint32_t code);

// The code of the status record when a batch file is not run because its
// path or an argument cannot pass through cmd.exe safely: ERROR_BAD_ARGUMENTS.
inline constexpr uint32_t kBatchRefusedCode = 160;

inline constexpr char16_t kPausePrompt[] = u" ----Tolvek: press any key to close this window.";

}  // namespace wedge::wedge2
