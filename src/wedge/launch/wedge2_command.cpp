/*
 * Turns the wedge's own path into wedge2's and collects the values of wedge2's command line, whose
 * layout WriteWedge2CommandLine decides. The path has to be built first, because the command line
 * takes it in.
 */
#include "wedge/launch/wedge2_command.h"

#include "common/wide_text.h"
#include "platform/platform.h"
#include "protocol/wedge2_command_line.h"

namespace wedge {
namespace {

constexpr std::u16string_view kSpecialBaseName = u"plomtarix";

char16_t FoldAsciiCase(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
}

}  // namespace

void BuildWedge2Path(std::u16string* modulePath, size_t lastDot, bool cygwinMode) {
    std::u16string& path = *modulePath;
    if (!cygwinMode) {
        // With the dot at 6, C:\t\w.exe becomes C:\t\w2.exe.
        path.replace(lastDot, std::u16string::npos, u"2.exe");
        return;
    }
    const size_t n = kSpecialBaseName.size();
    // The indexes are unsigned: with fewer than nine units before the dot, lastDot - n would wrap.
    if (lastDot >= n) {
        bool special = true;
        for (size_t k = 0; k < n && special; ++k)
            special = FoldAsciiCase(path[lastDot - n + k]) == kSpecialBaseName[k];
        if (special) {
            // C:\t\Plomtarix.exe has its dot at 14, so the cut is at 5 and C:\t\grevodak.exe comes
            // out.
            path.replace(lastDot - n, std::u16string::npos, u"grevodak.exe");
            return;
        }
    }
    path.replace(lastDot, std::u16string::npos, u"c.exe");
}

std::u16string BuildWedge2CommandLine(const std::u16string& wedge2Path, int32_t flags,
                                      bool addAppletviewerClasspath, bool addEmulatorClasspath,
                                      const std::u16string& quotedMessage, const char16_t* command) {
    return WriteWedge2CommandLine(wedge2Path, static_cast<int32_t>(platform::GetCurrentProcessId()), flags,
                                  ClasspathAdditions(addAppletviewerClasspath, addEmulatorClasspath),
                                  quotedMessage, std::u16string_view(command, WideLength(command)));
}

}  // namespace wedge
