// The start of a run's stream, held back while the chain may still be the
// wedge's failure to start wedge2 with Wine's transient internal error
// (1359). The wedge does not start wedge2 again; nothing has run then, so
// the library starts the chain once more, and the parent, which never saw
// the first stream, sees one clean run.
//
// What happened is told by facts, never by the wedge's English: the hold
// ends as soon as wedge2 is known to have started (a byte on the status
// channel, or a second process in the chain's job), or when more is held
// than the wedge's report of a failed start can take. Once the wedge has
// ended, the chain may start again only if none of that happened and the
// wedge's framed report, a fixed format, names the code 1359:
//   ... CR LF "     error # " CODE " \"" TEXT "\"." CR LF
// as the last thing it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge::parent {

// The most that the report can take: its command line is at most 32,766
// units, each of which may become two bytes (LF as CR LF); the opening, the
// wedge's own lines and the frame take far less than the rest.
inline constexpr size_t kLongestStartReport = 2 * 32766 + 8192;

// Wine's transient internal error, ERROR_INTERNAL_ERROR.
inline constexpr uint32_t kTransientStartError = 1359;

// The code of the wedge's last framed error report at the end of `bytes`;
// absent when the bytes do not end with one.
std::optional<uint32_t> LastReportedErrorCode(std::string_view bytes);

class StreamStart {
public:
    // Takes bytes as they arrive; what may reach the parent now is appended
    // to `out`. `wedge2Started` says whether the chain is known to have more
    // than the wedge by now.
    void Take(std::string_view bytes, bool wedge2Started, std::string* out);

    // Whether bytes are still held back.
    bool holding() const {
        return holding_;
    }

    // Once the wedge has ended: whether its stream is its report of a failed
    // start of wedge2 with the transient error, and wedge2 never started, so
    // that the chain may start again.
    bool TransientFailure(bool wedge2Started) const;

    // Lets the held bytes through (appended to `out`) and holds nothing more.
    void Release(std::string* out);

    // Drops the held bytes, for the stream of a new start.
    void Restart();

private:
    std::string held_;
    bool holding_ = true;
};

}  // namespace wedge::parent
