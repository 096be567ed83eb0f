#include "wedge/launch/launch.h"

#include <optional>

#include "platform/owned_handle.h"
#include "platform/platform.h"
#include "protocol/console_title.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/driver/diagnostics.h"

namespace wedge {
namespace {

using platform::kCreateNewConsole;
using platform::kCreateNewProcessGroup;
using platform::kShowHide;
using platform::kShowMinNoActive;
using platform::kShowNormal;
using platform::kStartUseCountChars;
using platform::kStartUseShowWindow;
using platform::kStartUseStdHandles;

constexpr uint32_t kConsoleColumns = 80;
constexpr uint32_t kConsoleRows = 200;
constexpr uint32_t kConsoleRowsWindows95 = 50;

constexpr uint32_t kWaitSliceMs = 500;
// The probe writes no byte, but hands the system a real address.
constexpr char kNothing = 0;

// The Windows 95 family keeps smaller screen buffers. After a failed query
// the record stays zeroed, and any id but 1 counts as the NT family.
uint32_t ConsoleRows() {
    uint32_t platformId = 0;
    if (platform::GetVersionExW(&platformId) && platformId == platform::kPlatformWin32Windows)
        return kConsoleRowsWindows95;
    return kConsoleRows;
}

}  // namespace

uint16_t ShowValueFor(int32_t flags) {
    if (ConsoleIsHidden(flags)) return kShowHide;
    return ModeOf(flags) == WEDGE_MODE_CYGWIN ? kShowMinNoActive : kShowNormal;
}

bool AppendTitleFor(int32_t flags) {
    return ModeOf(flags) != WEDGE_MODE_CYGWIN;
}

namespace {

// CreateProcessW with the title and the extended line alive only for the
// call; its failure code outlives their release.
bool CreateWedge2(const std::u16string& commandLine, uint16_t showValue, bool appendTitle,
                  platform::ProcessInformation* wedge2) {
    // Declared first, so that it is restored after the buffers are gone.
    std::optional<platform::KeepLastError> keep;
    std::u16string title = kConsoleTitle;
    std::u16string line;
    if (appendTitle) {
        const int32_t processId = static_cast<int32_t>(platform::GetCurrentProcessId());
        title = ConsoleTitleWithProcessId(processId);
        line.reserve(commandLine.size() + title.size() + 10);
        line.append(commandLine).append(AppendedConsoleTitle(processId));
    } else {
        line = commandLine;
    }

    platform::StartupRecord startup;
    startup.title = title.c_str();
    startup.xCountChars = kConsoleColumns;
    startup.yCountChars = ConsoleRows();
    startup.flags = kStartUseShowWindow | kStartUseCountChars | kStartUseStdHandles;
    startup.showWindow = showValue;
    startup.stdInput = platform::GetStdHandle(platform::StdHandle::Input);
    startup.stdOutput = platform::GetStdHandle(platform::StdHandle::Error);
    startup.stdError = startup.stdOutput;

    // A longer line is refused by Windows and cut by Wine: never hand it over.
    const bool fits = line.size() + 1 <= platform::kLongestCommandLineUnits;
    const bool created =
        fits && platform::CreateProcessW(line.data(), true, kCreateNewConsole | kCreateNewProcessGroup,
                                         startup, wedge2);
    if (!fits) platform::SetLastError(platform::kErrorFilenameExcedRange);
    keep.emplace();
    return created;
}

}  // namespace

bool LaunchWedge2(const std::u16string& commandLine, uint16_t showValue, bool appendTitle) {
    platform::ProcessInformation created;
    if (!CreateWedge2(commandLine, showValue, appendTitle, &created)) return false;
    platform::OwnedHandle thread(created.thread);
    platform::OwnedHandle process(created.process);

    // Taken anew: the probe asks about the handle as it stands now.
    const platform::Handle probe = platform::GetStdHandle(platform::StdHandle::Error);
    bool parentGone = false;
    uint32_t probeError = 0;
    for (;;) {
        const uint32_t result = platform::WaitForSingleObject(process.get(), kWaitSliceMs);
        if (result == platform::kWaitObject0) break;
        if (result == platform::kWaitFailed) {
            ReportError(u" error: wait for wedge2 failed.");
            break;
        }
        uint32_t written = 0;
        if (!platform::WriteFile(probe, &kNothing, 0, &written)) {
            ReportError(u" error: could not write to parent.");
            parentGone = true;
            probeError = platform::GetLastError();
            break;
        }
    }

    // wedge2 runs on if it has not ended: it is never terminated.
    if (!thread.Close()) ReportError(u" warning: could not close wedge2 thread handle.");
    if (!process.Close()) ReportError(u" warning: could not close wedge2 process handle.");
    if (parentGone) {
        // ReportLaunchFailure explains the probe's failure.
        platform::SetLastError(probeError);
        return false;
    }
    return true;
}

void ReportLaunchFailure(const std::u16string& wedge2Path, const std::u16string& commandLine) {
    const uint32_t code = platform::GetLastError();
    switch (code) {
        case platform::kErrorFileNotFound:
            WriteStandardErrorFormatted(
                u" ----Tolvek wedge: wedge command \"%s\" not found.\n"
                u" ----   This executable should have been delivered with Tolvek.\n",
                {wedge2Path});
            return;
        case platform::kErrorAccessDenied:
            WriteStandardErrorFormatted(
                u" ----Tolvek wedge: access to wedge command \"%s\" denied.\n"
                u" ----   Check the file permissions.\n",
                {wedge2Path});
            return;
        case platform::kErrorBadExeFormat:
            WriteStandardErrorFormatted(
                u" ----Tolvek wedge: wedge command \"%s\" is not an executable.\n"
                u" ----   Check the file permissions.\n",
                {wedge2Path});
            return;
        case platform::kErrorNotEnoughMemory:
        case platform::kErrorOutOfMemory:
            WriteStandardErrorFormatted(u" ----Tolvek wedge: not enough memory to run command \"%s\".\n",
                                        {commandLine});
            return;
        default:
            ReportErrorCode(FormatText(u" error: could not run (%s).", {commandLine}), code);
            return;
    }
}

void RunLaunchStep(const std::u16string& commandLine, const std::u16string& wedge2Path, int32_t flags) {
    // Everything written so far goes ahead of wedge2's output on the same handle.
    FlushAllStreams();
    if (!LaunchWedge2(commandLine, ShowValueFor(flags), AppendTitleFor(flags)))
        ReportLaunchFailure(wedge2Path, commandLine);
}

}  // namespace wedge
