/*
 * Fail alone adds the "wedge-run: " prefix and the closing CR LF, so the other two pass it bare
 * text; both of them end with kStatusChainFailed, whatever went wrong.
 */
#include "wedge_run/refusal.h"

#include "wedge/parent.h"

namespace wedge::run {

Refusal Fail(int status, std::u16string_view text) {
    return {status, u"wedge-run: " + std::u16string(text) + u"\r\n"};
}

Refusal UsageRefusal(std::u16string_view error) {
    return Fail(kStatusChainFailed, std::u16string(error) + u".\r\nTry \"wedge-run --help\".");
}

Refusal StartRefusal(int code, std::u16string_view message) {
    if (code == WEDGE_E_WEDGE_NOT_FOUND)
        return Fail(kStatusChainFailed, std::u16string(message) + u" Give its path with --wedge PATH.");
    return Fail(kStatusChainFailed, message);
}

}  // namespace wedge::run
