/*
 * Bytes gather in one buffer until the hold ends, then go straight to the caller's string. The
 * parser reads that buffer from its last error mark, and only a held stream with no second process
 * can count as a transient failure.
 */
#include "parent/stream_start.h"

namespace wedge::parent {
namespace {

// The frame's second line, where the code stands.
constexpr std::string_view kCodeMark = "\r\n     error # ";
constexpr std::string_view kFrameEnd = "\".\r\n";

}  // namespace

std::optional<uint32_t> LastReportedErrorCode(std::string_view bytes) {
    // The last mark counts, so an earlier one, say in an echoed command line, is passed over.
    const size_t mark = bytes.rfind(kCodeMark);
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view rest = bytes.substr(mark + kCodeMark.size());
    uint64_t code = 0;
    size_t digits = 0;
    // Ten digits fit UINT32_MAX, 4294967295, and cannot overflow 64 bits; an eleventh stays in
    // `rest` and fails the quote check below.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 10)
        code = code * 10 + static_cast<uint64_t>(rest[digits++] - '0');
    if (digits == 0 || code > UINT32_MAX) return std::nullopt;
    rest.remove_prefix(digits);
    if (rest.substr(0, 2) != " \"") return std::nullopt;
    rest.remove_prefix(2);
    // The system's text holds no quote; the wedge cuts it at the first
    // character past ISO 8859-1, and the frame's end with it.
    if (rest.size() >= kFrameEnd.size() && rest.substr(rest.size() - kFrameEnd.size()) == kFrameEnd)
        rest.remove_suffix(kFrameEnd.size());
    // A quote still here means more output followed the frame, so the report was not last.
    if (rest.find('"') != std::string_view::npos) return std::nullopt;
    return static_cast<uint32_t>(code);
}

void StreamStart::Take(std::string_view bytes, bool wedge2Started, std::string* out) {
    if (!holding_) {
        out->append(bytes);
        return;
    }
    held_.append(bytes);
    // Checked after the append, so the newest bytes leave with the older ones, in order.
    if (wedge2Started || held_.size() > kLongestStartReport) Release(out);
}

bool StreamStart::TransientFailure(bool wedge2Started) const {
    return holding_ && !wedge2Started && LastReportedErrorCode(held_) == kTransientStartError;
}

void StreamStart::Release(std::string* out) {
    out->append(held_);
    held_.clear();
    held_.shrink_to_fit();
    holding_ = false;
}

void StreamStart::Restart() {
    held_.clear();
    holding_ = true;
}

}  // namespace wedge::parent
