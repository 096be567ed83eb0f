/*
 * Settles whether a command in cygwin mode keeps that mode or is rewritten to the DOS shell
 * connection. DecideCygwinMode splits two tokens off the command, resolves the executable to a
 * path and probes that file's imports; a resolved target without the runtime falls back with no
 * warning. When the split or the search fails, or the import is found, the search for the runtime
 * DLL decides instead, and a missing DLL falls back with the warning.
 */
#include "wedge/cygwin/cygwin_decision.h"

#include "platform/platform.h"
#include "protocol/flags.h"
#include "wedge/cygwin/import_probe.h"
#include "wedge/driver/diagnostics.h"

namespace wedge {
namespace {

constexpr char16_t kRuntimeName[] = u"cygwin1.dll";

constexpr char16_t kRuntimeMissingWarning[] =
    u" ----Tolvek wedge warning: could not find cygwin1.dll.\n"
    u" ----   If you are using Cygwin, you may need to add the\n"
    u" ----   directory containing cygwin1.dll to your path.\n"
    u" ----   DOS shell will be used instead of cygwin wedge.\n";

// The first backslash must be at index 2, which also proves that indexes 0 and 1 exist. "C:\a"
// passes; "C:a\b" (index 3), "\\host\a" (index 0) and "C:/a" (none) are left to the search.
bool IsDriveAbsolute(const std::u16string& name) {
    return name.find(u'\\') == 2 && name[1] == u':' &&
           (platform::GetStringTypeW(name[0]) & platform::kC1Alpha) != 0;
}

bool SearchFor(const char16_t* searchPath, const std::u16string& name, std::u16string* resolved) {
    char16_t found[kSearchBufferUnits];
    const uint32_t length = platform::SearchPathW(searchPath, name.c_str(), kSearchBufferUnits, found);
    // A result that does not fit is the length needed, with no path delivered.
    if (length == 0 || length >= kSearchBufferUnits) return false;
    resolved->assign(found, length);
    return true;
}

}  // namespace

bool SplitTargetTokens(const char16_t* command, std::u16string* directory, std::u16string* executable) {
    const char16_t* position = command;
    return TakeTargetToken(&position, directory, kLongestToken) &&
           TakeTargetToken(&position, executable, kLongestToken);
}

bool FindTargetExecutable(const std::u16string& candidate, const std::u16string& directory,
                          const std::optional<std::u16string>& startupPath, std::u16string* resolved) {
    if (IsDriveAbsolute(candidate)) {
        // Taken as it stands, without a search; one too long for the
        // resolved-path buffer is left unresolved rather than cut.
        if (candidate.size() > kLongestToken) return false;
        *resolved = candidate;
        return true;
    }
    if (SearchFor(directory.c_str(), candidate, resolved)) return true;
    return SearchFor(startupPath ? startupPath->c_str() : nullptr, candidate, resolved);
}

void DecideCygwinMode(const char16_t* command, int32_t* flags,
                      const std::optional<std::u16string>& startupPath) {
    if (ModeOf(*flags) != WEDGE_MODE_CYGWIN) return;

    std::u16string directory;
    std::u16string executable;
    std::u16string resolved;
    // The probe also answers false for a file it cannot open or parse, so such a target falls back
    // here too.
    if (SplitTargetTokens(command, &directory, &executable) &&
        FindTargetExecutable(CandidateName(executable), directory, startupPath, &resolved) &&
        !ImportsCygwinRuntime(resolved.c_str())) {
        *flags = FallBackToDosShell(*flags);
        return;
    }

    // The default search order reads PATH as the directives left it.
    char16_t found[kSearchBufferUnits];
    // Only zero means missing. A path too long for the buffer returns the length needed, which
    // still proves that the DLL exists, so `found` is never read.
    if (platform::SearchPathW(nullptr, kRuntimeName, kSearchBufferUnits, found) == 0) {
        WriteStandardError(kRuntimeMissingWarning);
        *flags = FallBackToDosShell(*flags);
    }
}

std::optional<std::u16string> ReadPathVariable() {
    uint32_t capacity = 1024;
    for (;;) {
        std::u16string value(capacity, u'\0');
        const uint32_t length = platform::GetEnvironmentVariableW(u"PATH", value.data(), capacity);
        // Missing and empty read alike; either way the default order is used.
        if (length == 0) return std::nullopt;
        // On success the length leaves out the terminator; when the buffer is too small it
        // includes it. A PATH of 1024 units first returns 1025, and the second pass with that
        // capacity returns 1024. Looping covers a value that grows between calls.
        if (length < capacity) {
            value.resize(length);
            return value;
        }
        capacity = length;
    }
}

}  // namespace wedge
