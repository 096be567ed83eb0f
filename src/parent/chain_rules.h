// The chain's rules as a parent keeps them: the statuses a run ends with,
// the wedge to start, the channels a request asks for, and the line the
// wedge gets, measured against what Windows passes. Portable code over the
// platform seam; it knows the protocol's flags, not the C header's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "protocol/request_encoder.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"

namespace wedge::parent {

// As GNU timeout and env users know them: the time limit ran out, the chain
// failed before the program (the wedge or wedge2 missing, a request too
// long, the status lost), the program cannot be started, it is not there.
inline constexpr uint32_t kStatusTimedOut = 124;
inline constexpr uint32_t kStatusChainFailed = 125;
inline constexpr uint32_t kStatusCannotStart = 126;
inline constexpr uint32_t kStatusNotFound = 127;
// A run that the parent terminated, as a shell shows a killed program
// (128 + SIGKILL): never the chain's failure.
inline constexpr uint32_t kStatusTerminated = 137;

// The longest command line, without its terminator.
inline constexpr size_t kLongestCommandLine = platform::kLongestCommandLineUnits - 1;

// The widest value a channel's handle can take, for checks made before the
// real handle exists.
inline constexpr uint32_t kWidestHandleValue = UINT32_MAX;

// wedge.exe beside the parent's own program at `ownPath`.
std::u16string DefaultWedgePath(std::u16string_view ownPath);

// `path` as a full path; itself when the system cannot say.
std::u16string FullPath(const std::u16string& path);

// Why the wedge at the full path `wedgePath` cannot be started ("cannot find
// the wedge ..."): absent when it is a file.
std::optional<std::u16string> MissingWedge(const std::u16string& wedgePath);

// The status channel asked for on `handleValue`: the directive last, so that
// no directive of the user's can point it elsewhere, and the channels bit
// without the named pipe's, so that the handles are the run's one source.
void AskForStatus(Request* request, uint32_t handleValue);
// The control channel asked for on `handleValue`, behind the status handle.
void AskForControl(Request* request, uint32_t handleValue);
// What the run asks of wedge2 besides the channels: the time limit (none
// when its limit is 0), a held start, and the program's standard error on
// `errorsHandle`; each a directive behind the user's, and the channels bit.
void AskForRunSettings(Request* request, const TimeLimit& limit, bool suspended,
                       std::optional<uint32_t> errorsHandle);

// The wedge's command line for `request`, or why it cannot go: a text that
// holds a NUL, or a line (the wedge's, or the one the wedge will build for
// wedge2) longer than Windows passes.
struct WedgeLine {
    std::u16string commandLine;
    std::optional<std::u16string> problem;
    bool tooLong = false;
};
WedgeLine WedgeLineFor(const Request& request, const std::u16string& wedgePath);

// The longest line the wedge can build for wedge2 from this request when it
// runs as `wedgePath`, the terminator left out: the most digits for the pid,
// the flags as the wedge may change them, the title appended.
size_t LongestWedge2Line(const Request& request, std::u16string_view wedgePath);

// Why the system did not start the wedge, with its reason for `code`.
std::u16string WedgeStartReason(std::u16string_view wedgePath, uint32_t code);

// A run's status from the final record: the program's own, 127 or 126 when
// it could not be started, 125 when nothing usable arrived.
uint32_t RunStatus(const std::optional<StatusRecord>& record);

}  // namespace wedge::parent
