/*
 * Carries one request from the decoded tail to the launch of wedge2. The tail falls into three
 * parts: directives up to the end flag, the flags number, and the command for wedge2. The flags go
 * through the mode switch and the cygwin decision before they shape wedge2's path, command line
 * and console. A step that cannot go on writes its own message and returns, so a later step can
 * count on the earlier ones.
 */
#include "wedge/driver/run_wedge.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/growing_buffer.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/cygwin/cygwin_decision.h"
#include "wedge/driver/diagnostics.h"
#include "wedge/driver/request.h"
#include "wedge/environment/directives.h"
#include "wedge/launch/launch.h"
#include "wedge/launch/wedge2_command.h"

namespace wedge {
namespace {

constexpr uint32_t kModulePathUnits = 260;
// Beyond this no Windows path can go; a path still filling it is refused.
constexpr uint32_t kLongestModulePath = 32768;
// The retired debug-connect mode 0x0C becomes the DOS shell mode 0x04.
constexpr int32_t kDebugConnectToDosShell = WEDGE_MODE_DEBUG_CONNECT - WEDGE_MODE_DOS_SHELL;

// The wedge's own path, whole. A path that fills the buffer may be cut, so
// it is asked again with more room.
bool GetModulePath(std::u16string* path) {
    const GrowingRead read = ReadGrowing(
        SizeRule::FillsBuffer,
        [](char16_t* buffer, uint32_t size) { return platform::GetModuleFileNameW(buffer, size); }, path,
        kModulePathUnits, kLongestModulePath);
    // RunWedge reports this failure with the thread's last-error code, so a path refused for its
    // length is given one here.
    if (read == GrowingRead::TooLong) platform::SetLastError(platform::kErrorInsufficientBuffer);
    return read == GrowingRead::Done;
}

}  // namespace

void RunWedge(const char16_t* tail) {
    WriteStandardError(u"  ");

    std::u16string modulePath;
    if (!GetModulePath(&modulePath)) {
        ReportError(u" error: could not get module filename.");
        return;
    }
    size_t lastDot = modulePath.rfind(u'.');
    if (lastDot == std::u16string::npos) {
        WriteStandardError(u" ----Tolvek wedge error: unexpected module filename.");
        return;
    }

    const std::u16string_view request(tail, WideLength(tail));
    const int32_t tailLength = static_cast<int32_t>(request.size());
    WriteStandardError(u"\n");

    const int32_t endFlagIndex = FindEndFlag(request);
    if (endFlagIndex < 0) {
        WriteStandardError(u" ----Tolvek wedge: bad command line, no environment end flag.\n");
        return;
    }

    // The target search uses PATH as this process received it.
    const std::optional<std::u16string> startupPath = ReadPathVariable();
    // A directive can set PATH, which is why the read above comes first.
    DirectiveResults directives = ApplyEnvironmentDirectives(tail, endFlagIndex);

    // Two units for the end flag itself, and one more for a quote after it when the tail opened
    // with one. In "\e" 5 cmd the end flag is at 1, the flags text starts at 4, three units are
    // consumed and the command starts at 7.
    const int32_t flagsStart = endFlagIndex + 2 + (directives.leadingQuote ? 1 : 0);
    FlagsArgument flagsArgument;
    // Past the end, substr would throw; exactly at the end it gives an empty text, which leaves ok
    // false.
    if (flagsStart <= tailLength)
        flagsArgument = ConvertFlagsArgument(request.substr(static_cast<size_t>(flagsStart)));
    if (!flagsArgument.ok) {
        WriteStandardError(u" ----Tolvek wedge internal error: bad flags argument to wedge.\n");
        return;
    }
    int32_t flags = flagsArgument.value;
    const int32_t commandStart = flagsStart + flagsArgument.consumed;
    const char16_t* command = tail + commandStart;

    const bool announce = (flags & WEDGE_FLAG_ANNOUNCE) != 0;
    if (ModeOf(flags) == WEDGE_MODE_DEBUG_CONNECT) {
        // Takes 8 off, so that 0x0C becomes 0x04 and the other bits stay.
        flags -= kDebugConnectToDosShell;
        if (announce) {
            WriteStandardError(
                u" ----Tolvek wedge: debug connect mode is no longer supported\n"
                u"                    due to problems with virus blockers.\n"
                u"                    Switching to DOS shell connection.\n");
            FlushStandardError();
        }
    }

    DecideCygwinMode(command, &flags, startupPath);

    // The path is rewritten in place, so lastDot fits it only until BuildWedge2Path has run.
    std::u16string& wedge2Path = modulePath;
    BuildWedge2Path(&wedge2Path, lastDot, ModeOf(flags) == WEDGE_MODE_CYGWIN);
    std::u16string quoted =
        QuoteArgument(directives.notFoundMessage ? &*directives.notFoundMessage : nullptr);
    directives.notFoundMessage.reset();
    std::u16string commandLine =
        BuildWedge2CommandLine(wedge2Path, flags, directives.addAppletviewerClasspath,
                               directives.addEmulatorClasspath, quoted, command);
    // The launch step waits for wedge2, so the message's copies are dropped before it.
    quoted = std::u16string();

    if (announce)
        WriteStandardErrorFormatted(u" ----Tolvek wedge: pid for wedge is %u.\n",
                                    {platform::GetCurrentProcessId()});

    RunLaunchStep(commandLine, wedge2Path, flags);
}

}  // namespace wedge
