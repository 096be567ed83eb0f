#include "cygwin/cygwin_decision.h"

#include "cygwin/import_probe.h"
#include "driver/diagnostics.h"
#include "driver/flags.h"
#include "platform/platform.h"

namespace wedge {
namespace {

constexpr char16_t kRuntimeName[] = u"cygwin1.dll";

constexpr char16_t kRuntimeMissingWarning[] =
    u" ----Tolvek wedge warning: could not find cygwin1.dll.\n"
    u" ----   If you are using Cygwin, you may need to add the\n"
    u" ----   directory containing cygwin1.dll to your path.\n"
    u" ----   DOS shell will be used instead of cygwin wedge.\n";

bool IsTokenSeparator(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

// One token from *position on. False at the end of the command, and for a
// token that would not fit its buffer.
bool TakeToken(const char16_t** position, std::u16string* token) {
    const char16_t* p = *position;
    token->clear();
    while (IsTokenSeparator(*p)) ++p;
    if (*p == 0) {
        *position = p;
        return false;
    }
    const bool quoted = *p == u'"';
    if (quoted) ++p;
    while (*p != 0) {
        if (quoted && *p == u'"') {
            // A doubled quote is one quote; a single one closes the token.
            if (p[1] != u'"') {
                ++p;
                break;
            }
            p += 2;
            token->push_back(u'"');
        } else if (!quoted && IsTokenSeparator(*p)) {
            break;
        } else {
            token->push_back(*p++);
        }
        if (token->size() > kLongestToken) {
            token->clear();
            return false;
        }
    }
    *position = p;
    return true;
}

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
    return TakeToken(&position, directory) && TakeToken(&position, executable);
}

std::u16string CandidateName(const std::u16string& executable) {
    const size_t lastDot = executable.rfind(u'.');
    const size_t lastBackslash = executable.rfind(u'\\');
    if (lastDot == std::u16string::npos || (lastBackslash != std::u16string::npos && lastDot < lastBackslash))
        return executable + u".exe";
    return executable;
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
    if (SplitTargetTokens(command, &directory, &executable) &&
        FindTargetExecutable(CandidateName(executable), directory, startupPath, &resolved) &&
        !ImportsCygwinRuntime(resolved.c_str())) {
        *flags = FallBackToDosShell(*flags);
        return;
    }

    // The default search order reads PATH as the directives left it.
    char16_t found[kSearchBufferUnits];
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
        if (length < capacity) {
            value.resize(length);
            return value;
        }
        capacity = length;
    }
}

}  // namespace wedge
