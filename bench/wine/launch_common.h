// Shared by the launch benchmark's programs.
#pragma once

#include <windows.h>

namespace bench {

// The command tail: past a quoted or plain program name and the blanks after it.
inline wchar_t* SkipProgramName(wchar_t* p) {
    if (*p == L'"') {
        ++p;
        while (*p != 0 && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (*p != 0 && *p <= L' ') ++p;
    return p;
}

}  // namespace bench
