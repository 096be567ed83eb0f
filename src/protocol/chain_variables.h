// The chain's own variables: those that wedge2 reads for itself and takes
// out of the program's environment. Only the parent's own directives for
// its channels may set them; a user's directive, or a variable that the
// parent merely inherited, must never reach wedge2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wedge {

// Whether `name` is one of them, in any letter case, as Windows reads names.
bool IsChainVariable(std::u16string_view name);

// An environment block (NUL-terminated "NAME=value" entries, an empty one at
// the end) without the chain's variables; absent when it holds none of them.
std::optional<std::u16string> BlockWithoutChainVariables(std::u16string_view block);

}  // namespace wedge
