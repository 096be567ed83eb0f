// The start of a run's stream, held back while it may still be the wedge's
// report that its start of wedge2 failed with Wine's transient internal
// error (1359). The wedge does not retry that start; nothing has run then,
// so the library starts the chain once more, and the parent, which never saw
// the report, sees one clean run.
//
// The report is the wedge's opening ("  " CR LF), any of its own lines
// (" ----Tolvek wedge...", " ----   ..." and the indented continuations of
// the retired-mode notice), then the framed
//   CR LF " ----Tolvek wedge error: could not run (" LINE ")." CR LF
//   "     error # 1359 \"" TEXT "\"." CR LF
// as the last thing the wedge writes. The first byte that cannot belong to
// it lets everything through, so a normal run is held only until its first
// byte of wedge2's or the program's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wedge::parent {

enum class StreamStartKind {
    // Could still become the report.
    Undecided,
    // Cannot be it.
    Other,
    // Is the whole report, if the wedge ends here.
    TransientFailure,
};

// The most that the report can take: LINE is at most 32,766 units, each of
// which may become two bytes (LF as CR LF); the opening, the wedge's own
// lines and the frame take far less than the rest.
inline constexpr size_t kLongestStartReport = 2 * 32766 + 8192;

StreamStartKind ClassifyStreamStart(std::string_view bytes);

class StreamStart {
public:
    // Takes bytes as they arrive; what may reach the parent now is appended
    // to `out`.
    void Take(std::string_view bytes, std::string* out);

    // Whether bytes are still held back.
    bool holding() const {
        return holding_;
    }

    // Once the wedge has ended: whether the stream was the report alone and
    // no status came, so that the chain may start again.
    bool TransientFailure(bool statusArrived) const;

    // Lets the held bytes through (appended to `out`) and holds nothing more.
    void Finish(std::string* out);

    // Drops the held bytes, for the stream of a new start.
    void Restart();

private:
    std::string held_;
    bool holding_ = true;
};

}  // namespace wedge::parent
