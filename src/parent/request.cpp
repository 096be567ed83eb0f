#include "parent/request.h"

#include "common/growing_buffer.h"
#include "platform/platform.h"
#include "protocol/request_encoder.h"
#include "wedge_run/plan.h"

namespace wedge::parent {
namespace {

std::u16string ProgramPath() {
    std::u16string path;
    ReadGrowing(
        SizeRule::FillsBuffer,
        [](char16_t* buffer, uint32_t size) { return platform::GetModuleFileNameW(buffer, size); }, &path);
    return path;
}

}  // namespace

std::u16string WedgePathOf(const wedge_request& request) {
    return run::FullPath(request.options.wedgePath.value_or(run::DefaultWedgePath(ProgramPath())));
}

Request RequestOf(const wedge_request& request, uint32_t statusHandle,
                  std::optional<uint32_t> controlHandle) {
    Request built = run::RequestFor(request.options);
    if (request.rawArguments) {
        built.command = BuildCommand(request.options.directory, request.options.program, {});
        if (!request.rawArguments->empty()) built.command += u" " + *request.rawArguments;
    }
    run::AskForStatus(&built, statusHandle);
    if (controlHandle) run::AskForControl(&built, *controlHandle);
    return built;
}

Prepared Prepare(const wedge_request& request, uint32_t statusHandle, std::optional<uint32_t> controlHandle) {
    Prepared prepared;
    if (!request.hasDirectory || !request.hasProgram) {
        prepared.failure =
            Failure{WEDGE_E_INCOMPLETE, request.hasDirectory ? u"the request names no program."
                                                             : u"the request names no working directory."};
        return prepared;
    }
    prepared.wedgePath = WedgePathOf(request);
    if (auto missing = run::MissingWedge(prepared.wedgePath)) {
        prepared.failure = Failure{WEDGE_E_WEDGE_NOT_FOUND, *missing};
        return prepared;
    }
    run::WedgeLine line =
        run::WedgeLineFor(RequestOf(request, statusHandle, controlHandle), prepared.wedgePath);
    if (line.problem) {
        prepared.failure = Failure{line.tooLong ? WEDGE_E_TOO_LONG : WEDGE_E_INVALID_TEXT, *line.problem};
        return prepared;
    }
    prepared.commandLine = std::move(line.commandLine);
    return prepared;
}

}  // namespace wedge::parent
