// The request of the library for parents: what the C surface collects, and
// the wedge's command line made from it by wedge-run's own rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wedge/parent.h"
#include "wedge_run/options.h"

struct wedge_request {
    wedge::run::Options options;
    bool hasDirectory = false;
    bool hasProgram = false;
    std::optional<std::u16string> rawArguments;
    std::u16string message;
};

namespace wedge::parent {

// A failure of the library: a WEDGE_E_* code and its message.
struct Failure {
    int code = WEDGE_OK;
    std::u16string message;
    // Where a system failure came: a parent of its own (wedge-run) words it
    // by that and the system's code.
    enum class Step { Request, Pipes, WedgeStart } step = Step::Request;
    uint32_t systemCode = 0;
};

struct Prepared {
    std::optional<Failure> failure;
    std::u16string wedgePath;
    std::u16string commandLine;
};

// The widest value a channel's handle can take, for checks made before the
// real handle exists.
inline constexpr uint32_t kWidestStatusHandle = UINT32_MAX;

// The wedge's full path: the request's, or wedge.exe beside the parent's
// program.
std::u16string WedgePathOf(const wedge_request& request);

// The request as the wedge gets it, asking for the status on `statusHandle`
// and the control channel on `controlHandle`.
Request RequestOf(const wedge_request& request, uint32_t statusHandle,
                  std::optional<uint32_t> controlHandle = std::nullopt);

// The wedge and its command line, or why the start cannot go ahead.
Prepared Prepare(const wedge_request& request, uint32_t statusHandle,
                 std::optional<uint32_t> controlHandle = std::nullopt);

}  // namespace wedge::parent
