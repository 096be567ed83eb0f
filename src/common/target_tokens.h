// Reading a command as the wedge and wedge2 read it: a directory token, an
// executable token, then whatever follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wedge {

// Takes one token from *position on and leaves *position behind it: spaces and
// tabs separate, a quoted token runs to its closing quote and takes "" as one
// quote, an unclosed quote runs to the end. Backslashes are ordinary. False
// at the end of the text, and for a token longer than `longest` units (the
// token is then left empty).
bool TakeTargetToken(const char16_t** position, std::u16string* token, size_t longest = SIZE_MAX);

// The executable token with ".exe" added when its file name has no '.'.
std::u16string CandidateName(const std::u16string& executable);

}  // namespace wedge
