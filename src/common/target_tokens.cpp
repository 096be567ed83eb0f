/*
 * Cuts a command into tokens and completes an executable's name. The caller passes the same
 * position to successive TakeTargetToken calls, each going on where the last successful one
 * stopped.
 */
#include "common/target_tokens.h"

namespace wedge {
namespace {

bool IsTokenSeparator(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

}  // namespace

bool TakeTargetToken(const char16_t** position, std::u16string* token, size_t longest) {
    const char16_t* p = *position;
    token->clear();
    while (IsTokenSeparator(*p)) ++p;
    if (*p == 0) {
        *position = p;
        return false;
    }
    // A quote matters only as the first unit; later in an unquoted token it is ordinary text.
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
        if (token->size() > longest) {
            token->clear();
            // Here *position keeps its old value, unlike at the end of the text.
            return false;
        }
    }
    *position = p;
    return true;
}

std::u16string CandidateName(const std::u16string& executable) {
    const size_t lastDot = executable.rfind(u'.');
    const size_t lastBackslash = executable.rfind(u'\\');
    // A dot before the last backslash belongs to a directory: a.b\tool becomes a.b\tool.exe.
    if (lastDot == std::u16string::npos || (lastBackslash != std::u16string::npos && lastDot < lastBackslash))
        return executable + u".exe";
    return executable;
}

}  // namespace wedge
