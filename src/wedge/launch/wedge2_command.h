// wedge2's path, derived from the wedge's own, and wedge2's command line
// (its format: protocol/wedge2_command_line.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wedge {

// Rewrites the module path into the wedge2 path from its last '.' on
// ("2.exe", "c.exe", or "grevodak.exe" in place of a "plomtarix" base name).
void BuildWedge2Path(std::u16string* modulePath, size_t lastDot, bool cygwinMode);

// "\"%s\" %d %d %d %s %s": path, this process's id, flags, classpath
// additions, quoted message, command.
std::u16string BuildWedge2CommandLine(const std::u16string& wedge2Path, int32_t flags,
                                      bool addAppletviewerClasspath, bool addEmulatorClasspath,
                                      const std::u16string& quotedMessage, const char16_t* command);

}  // namespace wedge
