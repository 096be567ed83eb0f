/*
 * Filters terminal bytes in both directions, one byte at a time, with the state kept in members so
 * that input may be cut anywhere between calls. PlainText runs a state machine in which Text
 * writes what is kept and EndCsi handles a finished CSI; Finish must follow the last Feed, or a
 * held CR is lost. EnterKeys needs only to remember whether the last byte was a CR.
 */
#include "wedge2/terminal_text.h"

#include <algorithm>

namespace wedge::wedge2 {
namespace {

constexpr char kEscape = 0x1B;
constexpr char kBell = 0x07;

// Where char is signed, a UTF-8 byte such as 0xC3 is negative; going through unsigned char makes
// it compare as 195.
constexpr bool Between(char byte, unsigned low, unsigned high) {
    const auto unit = static_cast<unsigned char>(byte);
    return unit >= low && unit <= high;
}

}  // namespace

void PlainText::FlushCr(std::string* out) {
    if (pendingCr_) out->push_back('\r');
    pendingCr_ = false;
}

void PlainText::Text(char byte, std::string* out) {
    if (byte == '\r') {
        // The CR waits because the byte that settles it may come in the next read. Dropped
        // controls leave it waiting, so CR BEL LF still gives CR LF.
        pendingCr_ = true;
    } else if (byte == '\n') {
        out->append(pendingCr_ ? "\r\n" : "\n");
        pendingCr_ = false;
    } else if (byte == '\t' || (!Between(byte, 0x00, 0x1F) && byte != 0x7F)) {
        FlushCr(out);
        out->push_back(byte);
    }
}

void PlainText::EndCsi(char final, std::string* out) {
    if (final != 'C' || !plainForward_) return;
    // A missing or zero parameter moves by one. With 80 columns, ESC [ 5 C gives 5 spaces and ESC
    // [ 500 C gives 80.
    const uint32_t count = std::min<uint32_t>(parameter_ == 0 ? 1 : parameter_, columns_);
    FlushCr(out);
    out->append(count, ' ');
}

void PlainText::Feed(std::string_view bytes, std::string* out) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        switch (state_) {
            case State::Text:
                if (byte == kEscape)
                    state_ = State::Escape;
                else
                    Text(byte, out);
                break;
            case State::Escape:
                if (byte == '[') {
                    state_ = State::Csi;
                    parameter_ = 0;
                    plainForward_ = true;
                } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                    state_ = State::String;
                } else if (Between(byte, 0x20, 0x2F)) {
                    state_ = State::EscapeIntermediate;
                } else if (Between(byte, 0x30, 0x7E)) {
                    state_ = State::Text;
                } else if (byte != kEscape) {
                    state_ = State::Text;
                    Text(byte, out);
                }
                break;
            case State::EscapeIntermediate:
                if (Between(byte, 0x30, 0x7E)) {
                    state_ = State::Text;
                } else if (byte == kEscape) {
                    state_ = State::Escape;
                } else if (!Between(byte, 0x20, 0x2F)) {
                    state_ = State::Text;
                    Text(byte, out);
                }
                break;
            case State::Csi:
                if (Between(byte, '0', '9')) {
                    // Past any width the count is the same: the cap keeps it from overflowing.
                    parameter_ =
                        std::min<uint32_t>(parameter_ * 10 + static_cast<uint32_t>(byte - '0'), 1u << 20);
                } else if (Between(byte, 0x3A, 0x3F) || Between(byte, 0x20, 0x2F)) {
                    // A separator, private marker or intermediate rules out the spaces: ESC [ 1 ;
                    // 5 C is dropped whole.
                    plainForward_ = false;
                } else if (Between(byte, 0x40, 0x7E)) {
                    state_ = State::Text;
                    EndCsi(byte, out);
                } else if (byte == kEscape) {
                    state_ = State::Escape;
                } else {
                    state_ = State::Text;
                    Text(byte, out);
                }
                break;
            case State::String:
                if (byte == kBell)
                    state_ = State::Text;
                else if (byte == kEscape)
                    state_ = State::StringEscape;
                break;
            case State::StringEscape:
                if (byte == '\\') {
                    state_ = State::Text;
                } else {
                    // No ST: the string has ended and a sequence begins here.
                    state_ = State::Escape;
                    // Steps back so that the same byte is read again as the one after ESC, and a
                    // "[" here opens a CSI. At index 0 the unsigned i wraps, and the loop's
                    // increment brings it back to 0.
                    --i;
                }
                break;
        }
    }
}

void PlainText::Finish(std::string* out) {
    state_ = State::Text;
    FlushCr(out);
}

void EnterKeys::Feed(std::string_view bytes, std::string* out) {
    for (char byte : bytes) {
        if (byte == '\n') {
            // The CR was already written, so its LF adds nothing. CR LF LF gives two CRs, as the
            // first LF clears the flag.
            if (!afterCr_) out->push_back('\r');
        } else {
            out->push_back(byte);
        }
        afterCr_ = byte == '\r';
    }
}

}  // namespace wedge::wedge2
