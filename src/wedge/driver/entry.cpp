/*
 * Runs one request from start to end: binds the standard streams, takes the command line past the
 * program name, decodes its percent escapes when it has any and hands the result to RunWedge.
 * Running out of memory on the way is reported, and the streams are flushed and closed after that
 * as well.
 */
#include "wedge/driver/entry.h"

#include <new>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "protocol/percent_escapes.h"
#include "wedge/driver/diagnostics.h"
#include "wedge/driver/run_wedge.h"

namespace wedge {

const char16_t* SkipProgramName(const char16_t* commandLine) {
    const char16_t* p = commandLine;
    if (*p == u'"') {
        // A quoted name ends at its closing quote; an unclosed one takes everything.
        p = platform::CharNextW(p);
        while (*p != u'"' && *p != 0) p = platform::CharNextW(p);
        if (*p == u'"') p = platform::CharNextW(p);
    } else {
        while (*p > u' ') p = platform::CharNextW(p);
    }
    while (*p != 0 && *p <= u' ') p = platform::CharNextW(p);
    return p;
}

int WedgeMain() {
    BindStandardStreams();
    try {
        const char16_t* tail = SkipProgramName(platform::GetCommandLineW());
        bool hasEscape = false;
        for (const char16_t* p = tail; *p != 0; ++p) {
            if (*p == u'%') {
                hasEscape = true;
                break;
            }
        }
        if (hasEscape) {
            std::u16string decoded = DecodePercentEscapes(std::u16string_view(tail));
            // RunWedge gets a bare pointer into decoded, which stays alive until the call has
            // returned.
            RunWedge(decoded.c_str());
        } else {
            RunWedge(tail);
        }
    } catch (const std::bad_alloc&) {
        ReportErrorCode(u" error: out of memory.", platform::kErrorNotEnoughMemory);
    }
    FlushStandardError();
    CloseStandardStreams();
    return 0;
}

}  // namespace wedge
