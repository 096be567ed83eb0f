/*
 * Takes the process command line from raw text to a run of the wedge. WedgeMain binds the streams,
 * skips the program name, decodes percent escapes if there are any, and hands the tail to
 * RunWedge. Running out of memory is reported on the way, and both outcomes share the same flush,
 * close and zero result.
 */
#include "driver/entry.h"

#include <new>

#include "common/wide_text.h"
#include "driver/diagnostics.h"
#include "driver/run_wedge.h"
#include "platform/platform.h"

namespace wedge {

// Control characters count as blanks here, since anything up to U+0020 ends an unquoted name. The
// result points into the given command line, not to a copy.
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

std::u16string DecodePercentEscapes(std::u16string_view tail) {
    std::u16string decoded;
    decoded.reserve(tail.size());
    const size_t n = tail.size();
    size_t j = 0;
    while (j < n) {
        if (tail[j] != u'%') {
            decoded.push_back(tail[j]);
            ++j;
            continue;
        }
        // An escape is the percent sign and three units. For "% !!" the digits are 0, 1 and 1,
        // giving 64 + 1 = 65, the letter A. With fewer than three units left, nothing is added and
        // the loop ends.
        if (j + 3 < n) {
            // Digits are unit values minus 32, unchecked; the sum wraps to 16 bits.
            uint32_t x = static_cast<uint32_t>(tail[j + 1]) - 32u;
            uint32_t y = static_cast<uint32_t>(tail[j + 2]) - 32u;
            uint32_t z = static_cast<uint32_t>(tail[j + 3]) - 32u;
            decoded.push_back(static_cast<char16_t>((x * 4096u + y * 64u + z) & 0xFFFFu));
        }
        j += 4;
    }
    return decoded;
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
            // The decoded string must outlive the call, which receives a pointer into it.
            std::u16string decoded = DecodePercentEscapes(std::u16string_view(tail));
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
