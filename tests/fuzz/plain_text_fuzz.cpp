// The plain-text view of a pseudo console's output and the Enter keys of
// the parent's input, over any bytes. The first byte chooses where the
// stream is split in two reads and the width; the rest is the stream. What
// comes out holds no ESC and no control but TAB, CR and LF, is the same
// however the reads split, and is never more than the stream's bytes plus
// the blanks of cursor forwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wedge2/terminal_text.h"

namespace {

std::string Plain(std::string_view bytes, size_t split, uint16_t columns) {
    wedge::wedge2::PlainText filter(columns);
    std::string out;
    filter.Feed(bytes.substr(0, split), &out);
    filter.Feed(bytes.substr(split), &out);
    filter.Finish(&out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    const auto columns = static_cast<uint16_t>(1 + data[0] % 120);

    const std::string whole = Plain(bytes, bytes.size(), columns);
    if (Plain(bytes, split, columns) != whole) std::abort();
    size_t text = 0;
    for (char byte : whole) {
        const auto unit = static_cast<unsigned char>(byte);
        if ((unit < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || unit == 0x7F) std::abort();
        if (byte != ' ') ++text;
    }
    if (text > bytes.size()) std::abort();

    wedge::wedge2::EnterKeys keys;
    std::string keyed;
    keys.Feed(bytes.substr(0, split), &keyed);
    keys.Feed(bytes.substr(split), &keyed);
    if (keyed.size() > bytes.size() || keyed.find('\n') != std::string::npos) std::abort();
    return 0;
}
