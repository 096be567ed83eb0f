// wedge-run's decisions, apart from carrying them out: from its options and
// its own path, either a refusal (the status it ends with and the text for
// standard error) or the wedge to start with its command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wedge_run/options.h"

namespace wedge::run {

inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusFailed = 1;
// CreateProcessW takes at most 32,767 units, the terminator included.
inline constexpr size_t kLongestCommandLine = 32766;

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

// The wedge is looked up (made a full path, and it must be a file); the
// request must encode and fit one command line.
Plan PlanRun(const Options& options, std::u16string_view ownPath);

// The executor's own failures, with the system's reason for `code`.
Refusal WedgeStartFailure(std::u16string_view wedgePath, uint32_t code);
Refusal PipeFailure(uint32_t code);

// A run's status: the wedge's own, or 0 when it could not be read.
int RunStatus(std::optional<uint32_t> wedgeStatus);

}  // namespace wedge::run
