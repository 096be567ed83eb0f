// wedge2's command-line parser and the split of its command: the input
// bytes, read as UTF-16LE, are the command line. Every input must end in a
// result, and what is read must come from the line itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/wedge2_command_line.h"
#include "wedge2/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string line;
    for (size_t i = 0; i + 1 < size; i += 2)
        line.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    wedge::Wedge2CommandLine parsed;
    std::u16string error;
    if (!wedge::ParseWedge2CommandLine(line, &parsed, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::u16string text = line.substr(0, line.find(u'\0'));
    // The command is raw text of the line, and the message never longer
    // than its field.
    if (text.find(parsed.command) == std::u16string::npos) std::abort();
    if (parsed.notFoundMessage.size() + parsed.command.size() > text.size()) std::abort();
    if (parsed.classpathAdditions < 0 || parsed.classpathAdditions > wedge::kLargestClasspathAdditions)
        std::abort();

    wedge::wedge2::ProgramCommand split;
    if (wedge::wedge2::SplitProgramCommand(parsed.command, &split)) {
        if (split.arguments.size() > parsed.command.size()) std::abort();
        const std::u16string programLine =
            wedge::wedge2::BuildProgramCommandLine(split.program, split.arguments);
        if (programLine.size() < split.program.size() + 2) std::abort();
    }
    return 0;
}
