/*
 * Turns the settings collected by the C calls into the wedge's path and command line.
 * UserRequestOf builds what the user asked for, RequestOf appends the run's settings and channels
 * behind it, and Prepare checks the result and words the failure. The collected request is only
 * read, so it can be checked and prepared repeatedly.
 */
#include "parent/request.h"

#include "common/growing_buffer.h"
#include "parent/chain_rules.h"
#include "platform/platform.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/parent.h"

namespace wedge::parent {
namespace {

std::u16string ProgramPath() {
    std::u16string path;
    // GetModuleFileNameW cuts a long path short and does not say how much room it needs, hence the
    // other size rule than in FullPath.
    ReadGrowing(
        SizeRule::FillsBuffer,
        [](char16_t* buffer, uint32_t size) { return platform::GetModuleFileNameW(buffer, size); }, &path);
    return path;
}

// The pseudo console's settings, when they are not the defaults: a
// directive behind the user's, which wedge2 takes out before anything runs.
std::optional<Directive> PseudoConsoleDirective(const wedge_request& request) {
    if (request.pseudoConsole == wedge_request::PseudoConsole::Off) return std::nullopt;
    PseudoConsoleSettings settings;
    settings.plain = request.pseudoConsole == wedge_request::PseudoConsole::Plain;
    // One side is enough to test, because wedge_request_set_pseudo_console takes 0 for both or for
    // neither.
    if (request.columns != 0) {
        settings.columns = request.columns;
        settings.rows = request.rows;
    }
    // Default settings need no directive: the flag set in UserRequestOf asks for the pseudo
    // console by itself.
    if (settings == PseudoConsoleSettings{}) return std::nullopt;
    return Directive{DirectiveKind::Set, kPseudoConsoleVariable, WritePseudoConsoleSettings(settings)};
}

}  // namespace

std::u16string WedgePathOf(const wedge_request& request) {
    // The default is worked out even when the request names a wedge, since value_or evaluates its
    // argument first.
    return FullPath(request.wedgePath.value_or(DefaultWedgePath(ProgramPath())));
}

Request UserRequestOf(const wedge_request& request) {
    Request built;
    // A copy, so that preparing the messages below does not change the caller's request, where a
    // second build would prepare them twice.
    built.directives = request.directives;
    // wedge2 reads the message through the wedge's quoting.
    for (Directive& directive : built.directives)
        if (directive.kind == DirectiveKind::Information && directive.name == kNotFoundMessageKeyword)
            directive.value = MessageForQuoting(directive.value);
    if (auto settings = PseudoConsoleDirective(request)) built.directives.push_back(*settings);
    built.flags = request.flags;
    if (request.pseudoConsole != wedge_request::PseudoConsole::Off) built.flags |= WEDGE_FLAG_PSEUDO_CONSOLE;
    const std::u16string directory = request.directory.value_or(u"");
    const std::u16string program = request.program.value_or(u"");
    // Raw arguments replace the listed ones entirely, even when they are empty.
    if (request.rawArguments) {
        built.command = BuildCommand(directory, program, {});
        // Appended without quoting: raw text /c dir adds a space and then /c dir as it stands.
        // Empty text adds no trailing space.
        if (!request.rawArguments->empty()) built.command += u" " + *request.rawArguments;
    } else {
        built.command = BuildCommand(directory, program, request.arguments);
    }
    return built;
}

Request RequestOf(const wedge_request& request, const ChannelHandles& handles) {
    Request built = UserRequestOf(request);
    // Runs before the channels are added, because their directives have to stand behind the
    // others.
    AskForRunSettings(&built, {request.timeLimitMs, request.killAfterMs}, request.suspended, handles.errors);
    AskForStatus(&built, handles.status);
    if (handles.control) AskForControl(&built, *handles.control);
    return built;
}

Prepared Prepare(const wedge_request& request, const ChannelHandles& handles) {
    Prepared prepared;
    // Tests for absence only. An empty text that was set passes here.
    if (!request.directory || !request.program) {
        prepared.failure =
            Failure{WEDGE_E_INCOMPLETE, request.directory ? u"the request names no program."
                                                          : u"the request names no working directory."};
        return prepared;
    }
    prepared.wedgePath = WedgePathOf(request);
    // Checked before the line is built, so a missing wedge is reported ahead of a request that is
    // too long.
    if (auto missing = MissingWedge(prepared.wedgePath)) {
        prepared.failure = Failure{WEDGE_E_WEDGE_NOT_FOUND, *missing};
        return prepared;
    }
    WedgeLine line = WedgeLineFor(RequestOf(request, handles), prepared.wedgePath);
    if (line.problem) {
        prepared.failure = Failure{line.tooLong ? WEDGE_E_TOO_LONG : WEDGE_E_INVALID_TEXT, *line.problem};
        return prepared;
    }
    // Reached only without a problem, so a filled command line here is one that fits.
    prepared.commandLine = std::move(line.commandLine);
    return prepared;
}

}  // namespace wedge::parent
