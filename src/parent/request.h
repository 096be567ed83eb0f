// The request of the library for parents: what the C calls collect, and the
// wedge's command line made from it by the chain's rules (chain_rules.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/request_encoder.h"

// The C header's opaque type; its calls live in request_api.cpp.
struct wedge_request {
    enum class PseudoConsole { Off, Terminal, Plain };

    // In the order given; a not-found message as given, prepared for the
    // wedge's quoting when the request is built.
    std::vector<wedge::Directive> directives;
    // The DOS shell connection (WEDGE_MODE_DOS_SHELL) until the parent says
    // otherwise.
    int32_t flags = 0x04;
    PseudoConsole pseudoConsole = PseudoConsole::Off;
    // 0x0 for the console's default size.
    uint16_t columns = 0;
    uint16_t rows = 0;
    uint32_t timeLimitMs = 0;
    uint32_t killAfterMs = 0;
    // The program waits for wedge_run_resume or a debugger.
    bool suspended = false;
    // The program's standard error apart from the stream.
    bool separateErrors = false;
    std::optional<std::u16string> wedgePath;
    std::optional<std::u16string> directory;
    std::optional<std::u16string> program;
    std::vector<std::u16string> arguments;
    std::optional<std::u16string> rawArguments;
    // A handle value of the parent's to hand down as the wedge's standard
    // error; 0 for a stream of the run's own.
    intptr_t output = 0;

    // The texts that the C calls return, kept until the next call.
    std::u16string message;
    std::u16string shownWedgePath;
};

namespace wedge::parent {

// A failure of the library: a WEDGE_E_* code, its message and, for the
// system's refusals, the system's code.
struct Failure {
    int code = 0;
    std::u16string message;
    uint32_t systemCode = 0;
};

struct Prepared {
    std::optional<Failure> failure;
    std::u16string wedgePath;
    std::u16string commandLine;
};

// The wedge's full path: the request's, or wedge.exe beside the parent's
// program.
std::u16string WedgePathOf(const wedge_request& request);

// The request as the parent asked for it, before the channels.
Request UserRequestOf(const wedge_request& request);

// The handles of a start that the request names for wedge2.
struct ChannelHandles {
    ChannelHandles(uint32_t statusHandle, std::optional<uint32_t> controlHandle = std::nullopt,
                   std::optional<uint32_t> errorsHandle = std::nullopt)
        : status(statusHandle), control(controlHandle), errors(errorsHandle) {}

    uint32_t status;
    std::optional<uint32_t> control;
    // The program's standard error, when the request keeps it apart.
    std::optional<uint32_t> errors;
};

// The request as the wedge gets it: the run's settings for wedge2 (the
// time limit, a held start, standard error apart) and its channels.
Request RequestOf(const wedge_request& request, const ChannelHandles& handles);

// The wedge and its command line, or why the start cannot go ahead.
Prepared Prepare(const wedge_request& request, const ChannelHandles& handles);

}  // namespace wedge::parent
