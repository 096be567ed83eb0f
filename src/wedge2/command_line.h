// wedge2's reading of the command line that the wedge builds for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wedge2 {

struct Wedge2CommandLine {
    std::u16string wedge2Path;
    int32_t wedgeProcessId = 0;
    int32_t flags = 0;
    int32_t classpathAdditions = 0;
    std::u16string notFoundMessage;
    // The command as raw text, the appended console title removed.
    std::u16string command;
    bool hadTitle = false;
};

}  // namespace wedge2
