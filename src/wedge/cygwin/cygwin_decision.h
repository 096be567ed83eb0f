// The cygwin wedge is kept only for a target that imports the Cygwin runtime
// while that runtime can be found; otherwise the DOS shell connection is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/target_tokens.h"

namespace wedge {

// Command tokens are held in 760-unit buffers, terminator included.
inline constexpr size_t kLongestToken = 759;
// Each search is given 260 units, terminator included.
inline constexpr uint32_t kSearchBufferUnits = 260;

// Splits the directory token and the executable token off the command.
// Tokens are separated by spaces and tabs; a quoted token takes "" as a quote.
// False when either token is missing or longer than kLongestToken units; the
// directory token stays written when only the executable token fails.
bool SplitTargetTokens(const char16_t* command, std::u16string* directory, std::u16string* executable);

// CandidateName (common/target_tokens.h) forms the name that is resolved.

// Resolves the candidate: a drive-absolute name as it stands, else a search
// in the directory token, else in `startupPath` (the PATH this process was
// started with; absent means the default search order). A drive-absolute
// name longer than kLongestToken units is not resolved, and a search whose
// result does not fit its buffer counts as finding nothing.
bool FindTargetExecutable(const std::u16string& candidate, const std::u16string& directory,
                          const std::optional<std::u16string>& startupPath, std::u16string* resolved);

// Acts only in cygwin mode: may rewrite `flags` to the DOS shell connection
// and write the warning about a missing cygwin1.dll.
void DecideCygwinMode(const char16_t* command, int32_t* flags,
                      const std::optional<std::u16string>& startupPath);

// Reads PATH as it stands now; the driver takes it before any directive.
std::optional<std::u16string> ReadPathVariable();

}  // namespace wedge
