// The system's text for an error code, held only as long as it is read. It
// allocates nothing of ours, so it also serves the out-of-memory report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/wide_text.h"
#include "platform/platform.h"

namespace wedge::platform {

class SystemText {
public:
    explicit SystemText(uint32_t code) {
        length_ = FormatMessageW(code, &text_);
        if (length_ == 0) text_ = nullptr;
    }
    ~SystemText() {
        if (text_ != nullptr) LocalFree(text_);
    }
    SystemText(const SystemText&) = delete;
    SystemText& operator=(const SystemText&) = delete;

    // As the system gives it, line end included; empty when it has none.
    std::u16string_view text() const {
        return text_ != nullptr ? std::u16string_view(text_, length_) : std::u16string_view();
    }

private:
    char16_t* text_ = nullptr;
    uint32_t length_ = 0;
};

// The system's text for `code` as a reason in a sentence (ReasonText).
inline std::u16string SystemReason(uint32_t code) {
    const SystemText text(code);
    return ReasonText(text.text(), code);
}

}  // namespace wedge::platform
