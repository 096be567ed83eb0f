// wedge-run's decisions, apart from carrying them out: from its options and
// its own path, either a refusal (the status it ends with and the text for
// standard error) or the wedge to start with its command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "protocol/status_channel.h"
#include "relay/relay_rules.h"
#include "wedge_run/options.h"

namespace wedge::run {

// As GNU env and timeout users know them: the chain failed before the
// program (bad options, the wedge or wedge2 missing, a request too long, the
// status lost), the program cannot be started, the program is not there.
inline constexpr int kStatusChainFailed = 125;
inline constexpr int kStatusCannotStart = 126;
inline constexpr int kStatusNotFound = 127;
// The output failed (its reader went): what a shell shows for a program
// that a broken pipe ended, 128 + SIGPIPE.
inline constexpr int kStatusOutputBroken = 141;
// The longest command line, without its terminator.
inline constexpr size_t kLongestCommandLine = platform::kLongestCommandLineUnits - 1;

struct Refusal {
    int status = 0;
    // Whole lines, "wedge-run: " in front, CR LF behind.
    std::u16string text;
};

struct Start {
    std::u16string wedgePath;
    std::u16string commandLine;
};

struct Plan {
    std::optional<Refusal> refusal;
    Start start;
};

// "wedge-run: <text>\r\n".
Refusal Fail(int status, std::u16string_view text);

// The refusal for arguments that ParseOptions rejected with `error`.
Refusal UsageRefusal(std::u16string_view error);

// wedge.exe beside wedge-run.
std::u16string DefaultWedgePath(std::u16string_view ownPath);

// `path` as a full path; itself when the system cannot say.
std::u16string FullPath(const std::u16string& path);

// Why the wedge at the full path `wedgePath` cannot be started ("cannot find
// the wedge ..."): absent when it is a file.
std::optional<std::u16string> MissingWedge(const std::u16string& wedgePath);

// The status channel asked for on `handleValue`: the directive last, so that
// no directive of the user's can point it elsewhere, and the channels bit.
void AskForStatus(Request* request, uint32_t handleValue);
// The control channel asked for on `handleValue`, behind the status handle.
void AskForControl(Request* request, uint32_t handleValue);

// The wedge's command line for `request`, or why it cannot go: a text that
// holds a NUL, or a line (the wedge's, or the one the wedge will build for
// wedge2) longer than Windows passes.
struct WedgeLine {
    std::u16string commandLine;
    std::optional<std::u16string> problem;
    bool tooLong = false;
};
WedgeLine WedgeLineFor(const Request& request, const std::u16string& wedgePath);

// The wedge is looked up (made a full path, and it must be a file); the
// request must encode, and both the wedge's line and the line the wedge
// will build for wedge2 must fit. With `statusHandle` the request asks for
// the status channel on that handle, with `controlHandle` for the control
// channel on that one.
Plan PlanRun(const Options& options, std::u16string_view ownPath,
             std::optional<uint32_t> statusHandle = std::nullopt,
             std::optional<uint32_t> controlHandle = std::nullopt);

// The longest line the wedge can build for wedge2 from this request when it
// runs as `wedgePath`, the terminator left out: the most digits for the pid,
// the flags as the wedge may change them, the title appended.
size_t LongestWedge2Line(const Request& request, std::u16string_view wedgePath);

// The executor's own failures, with the system's reason for `code`.
Refusal WedgeStartFailure(std::u16string_view wedgePath, uint32_t code);
// The same sentence without wedge-run's frame, for the library's message.
std::u16string WedgeStartReason(std::u16string_view wedgePath, uint32_t code);
Refusal PipeFailure(uint32_t code);

// A run's status from what the channel brought: the program's own, 127 or
// 126 when it could not be started, 125 when nothing usable arrived.
int RunStatus(const std::optional<StatusRecord>& record);
// The same after a relay that ended so: a failed output ends the run cut
// short, whatever the program did then.
int RunStatus(relay::RelayEnd end, const std::optional<StatusRecord>& record);

}  // namespace wedge::run
