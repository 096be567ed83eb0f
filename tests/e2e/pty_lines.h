// What pty_child's "mebibyte" mode writes: 16,384 numbered lines of 64
// bytes, CR LF included.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

inline std::string MebibyteLines() {
    std::string bytes;
    char line[65];
    for (int i = 0; i < 16384; ++i) {
        std::snprintf(line, sizeof line, "%05d %.56s\r\n", i,
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" + i % 6);
        bytes += line;
    }
    return bytes;
}

}  // namespace e2e
