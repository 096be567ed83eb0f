#include "parent/stream_start.h"

namespace wedge::parent {
namespace {

constexpr std::string_view kOpening = "  \r\n";
constexpr std::string_view kFrameHead = "\r\n ----Tolvek wedge error: could not run (";
constexpr std::string_view kTransientCode = ").\r\n     error # 1359 \"";
constexpr std::string_view kFrameEnd = "\".\r\n";
// The wedge's own lines, the continuation of its cygwin warning, and that of
// its retired-mode notice.
constexpr std::string_view kLineStarts[] = {" ----Tolvek wedge", " ----   ", "                    "};

enum class Match { Whole, Partial, No };

// Whether `bytes` holds `literal` at `at`, or ends inside a match of it.
Match MatchAt(std::string_view bytes, size_t at, std::string_view literal) {
    const std::string_view rest = bytes.substr(at);
    if (rest.size() >= literal.size())
        return rest.substr(0, literal.size()) == literal ? Match::Whole : Match::No;
    return literal.substr(0, rest.size()) == rest ? Match::Partial : Match::No;
}

// The frame after its head: LINE, the transient code, the system's TEXT and
// the frame's end. The last code line is the wedge's, whatever LINE holds;
// TEXT holds no quote. A TEXT that the wedge cut (a character past
// ISO 8859-1 in another language) ends the stream without the frame's end.
StreamStartKind ClassifyFrame(std::string_view frame) {
    const size_t code = frame.rfind(kTransientCode);
    if (code == std::string_view::npos) return StreamStartKind::Undecided;
    std::string_view text = frame.substr(code + kTransientCode.size());
    if (text.size() >= kFrameEnd.size() && text.substr(text.size() - kFrameEnd.size()) == kFrameEnd)
        text.remove_suffix(kFrameEnd.size());
    return text.find('"') == std::string_view::npos ? StreamStartKind::TransientFailure
                                                    : StreamStartKind::Undecided;
}

}  // namespace

StreamStartKind ClassifyStreamStart(std::string_view bytes) {
    if (bytes.size() > kLongestStartReport) return StreamStartKind::Other;
    switch (MatchAt(bytes, 0, kOpening)) {
        case Match::No:
            return StreamStartKind::Other;
        case Match::Partial:
            return StreamStartKind::Undecided;
        case Match::Whole:
            break;
    }
    size_t at = kOpening.size();
    for (;;) {
        if (at == bytes.size()) return StreamStartKind::Undecided;
        const Match head = MatchAt(bytes, at, kFrameHead);
        if (head == Match::Whole) return ClassifyFrame(bytes.substr(at + kFrameHead.size()));
        if (head == Match::Partial) return StreamStartKind::Undecided;
        bool line = false;
        for (std::string_view start : kLineStarts) {
            const Match match = MatchAt(bytes, at, start);
            if (match == Match::Partial) return StreamStartKind::Undecided;
            if (match == Match::Whole) {
                const size_t end = bytes.find("\r\n", at + start.size());
                if (end == std::string_view::npos) return StreamStartKind::Undecided;
                at = end + 2;
                line = true;
                break;
            }
        }
        if (!line) return StreamStartKind::Other;
    }
}

void StreamStart::Take(std::string_view bytes, std::string* out) {
    if (!holding_) {
        out->append(bytes);
        return;
    }
    held_.append(bytes);
    if (ClassifyStreamStart(held_) == StreamStartKind::Other) Finish(out);
}

bool StreamStart::TransientFailure(bool statusArrived) const {
    return holding_ && !statusArrived && ClassifyStreamStart(held_) == StreamStartKind::TransientFailure;
}

void StreamStart::Finish(std::string* out) {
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
