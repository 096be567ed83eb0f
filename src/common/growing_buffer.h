// Text from a system query that writes into a caller's buffer. The queries
// answer a buffer that is too small in one of two ways, and the loop must
// know which, or it works from a cut text.
#pragma once

#include <cstdint>
#include <string>

namespace wedge {

enum class SizeRule {
    // Returns the size it needs, terminator included, and writes nothing:
    // GetEnvironmentVariableW, SearchPathW, GetCurrentDirectoryW,
    // GetFullPathNameW.
    ReturnsNeededSize,
    // Fills the buffer with a cut text and returns the buffer's size:
    // GetModuleFileNameW. Only a result below the size is whole.
    FillsBuffer,
};

enum class GrowingRead {
    Done,
    // The query returned 0; its last-error code says why (or that the text
    // is empty, for a query that cannot tell the two apart).
    Failed,
    // The text would need more than `largest` units.
    TooLong,
};

// No Windows text query answers with more than this.
inline constexpr uint32_t kLongestSystemText = 32767;

// `fill(buffer, size)` runs the query and returns its length result. The
// buffer starts at `first` units and grows by the rule until the text fits.
template <typename Fill>
GrowingRead ReadGrowing(SizeRule rule, Fill fill, std::u16string* text, uint32_t first = 260,
                        uint32_t largest = kLongestSystemText + 1) {
    uint32_t size = first < largest ? first : largest;
    for (;;) {
        std::u16string buffer(size, u'\0');
        const uint32_t length = fill(buffer.data(), size);
        if (length == 0) return GrowingRead::Failed;
        if (length < size) {
            buffer.resize(length);
            *text = std::move(buffer);
            return GrowingRead::Done;
        }
        uint32_t next;
        if (rule == SizeRule::FillsBuffer)
            next = size >= largest / 2 ? largest : size * 2;
        else
            next = length > size ? length : size + 1;
        if (next > largest || size == largest) return GrowingRead::TooLong;
        size = next;
    }
}

}  // namespace wedge
