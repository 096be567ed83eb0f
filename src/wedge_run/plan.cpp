/*
 * Turns the parsed options and wedge-run's own path into a plan: a wedge path with its command
 * line, or a refusal with an exit status and text. PlanRun resolves the wedge and checks that it
 * is a file, then encodes the request and measures the result, stopping at the first step that
 * fails. Failures found while planning or starting go through Fail, so they share one frame and
 * status 125. RunStatus works at the other end, turning the record that came back into an exit
 * status.
 */
#include "wedge_run/plan.h"

#include <algorithm>

#include "common/growing_buffer.h"
#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "protocol/flags.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"

namespace wedge::run {
namespace {

// When the system gives no full path, the path comes back as it was, possibly still relative.
std::u16string FullPath(const std::u16string& path) {
    std::u16string full;
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [&](char16_t* buffer, uint32_t size) { return platform::GetFullPathNameW(path.c_str(), size, buffer); },
            &full) != GrowingRead::Done)
        return path;
    return full;
}

std::u16string Reason(uint32_t code) {
    const platform::SystemText text(code);
    return ReasonText(text.text(), code);
}

// `start` stays empty here, so `refusal` has to be looked at before `start` is used.
Plan Refuse(std::u16string_view text) {
    Plan plan;
    plan.refusal = Fail(kStatusChainFailed, text);
    return plan;
}

}  // namespace

Refusal Fail(int status, std::u16string_view text) {
    return {status, u"wedge-run: " + std::u16string(text) + u"\r\n"};
}

// `error` must come without its full stop, which is added here; Fail then ends the second line
// with CR LF.
Refusal UsageRefusal(std::u16string_view error) {
    return Fail(kStatusChainFailed, std::u16string(error) + u".\r\nTry \"wedge-run --help\".");
}

// For "C:\tools\wedge-run.exe" the last separator is at 8, so 9 characters are kept and the result
// is "C:\tools\wedge.exe". Without a separator it is the bare "wedge.exe", which FullPath resolves
// later.
std::u16string DefaultWedgePath(std::u16string_view ownPath) {
    const size_t slash = ownPath.find_last_of(u"\\/");
    return std::u16string(ownPath.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1)) + u"wedge.exe";
}

size_t LongestWedge2Line(const Request& request, std::u16string_view wedgePath) {
    // wedge2's path: the wedge's from its last '.' on becomes "2.exe" or
    // "c.exe"; "grevodak.exe" in place of "plomtarix.exe" is shorter.
    const size_t dot = wedgePath.rfind(u'.');
    // The 5 is the length of either ending: "C:\w\wedge.exe" has its dot at 10, giving 15, the
    // length of "C:\w\wedge2.exe".
    const size_t pathLength = (dot == std::u16string_view::npos ? wedgePath.size() : dot) + 5;
    // The flags as read, less 8 for the retired mode, or after a fallback.
    const int32_t flags = request.flags;
    int32_t sent = flags;
    if (ModeOf(flags) == WEDGE_MODE_DEBUG_CONNECT) sent = flags - (WEDGE_MODE_DEBUG_CONNECT - WEDGE_MODE_DOS_SHELL);
    size_t flagsLength = DecimalText(sent).size();
    // The fallback changes the number and so perhaps its digits; the longer of the two texts
    // counts.
    if (ModeOf(flags) == WEDGE_MODE_CYGWIN) flagsLength = std::max(flagsLength, DecimalText(FallBackToDosShell(flags)).size());
    size_t quotedLength = QuoteArgument(nullptr).size();
    // With several not-found messages the longest one counts, so the bound holds whichever is
    // used.
    for (const Directive& directive : request.directives)
        if (directive.kind == DirectiveKind::Information && directive.name == kNotFoundMessageKeyword)
            quotedLength = std::max(quotedLength, QuoteArgument(&directive.value).size());
    constexpr size_t kLongestProcessId = 11;  // as %d writes it: -2147483648
    // The title made for id 0 holds one digit; that is taken off and the longest id put in.
    const size_t title = AppendedConsoleTitle(0).size() - 1 + kLongestProcessId;
    // "\"%s\" %d %d %d %s %s", then the title.
    return 2 + pathLength + 1 + kLongestProcessId + 1 + flagsLength + 1 + 1 + 1 + quotedLength + 1 +
           request.command.size() + title;
}

Plan PlanRun(const Options& options, std::u16string_view ownPath, std::optional<uint32_t> statusHandle) {
    Plan plan;
    plan.start.wedgePath = FullPath(options.wedgePath.value_or(DefaultWedgePath(ownPath)));
    const std::u16string& wedgePath = plan.start.wedgePath;
    const uint32_t attributes = platform::GetFileAttributesW(wedgePath.c_str());
    if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) != 0) {
        // A directory was found without an error, so the last error would say nothing about it and
        // a fitting code is supplied instead.
        const uint32_t code =
            attributes == platform::kInvalidFileAttributes ? platform::GetLastError() : platform::kErrorDirectory;
        return Refuse(u"cannot find the wedge \"" + wedgePath + u"\": " + Reason(code) +
                      u". Give its path with --wedge PATH.");
    }
    Request request = RequestFor(options);
    // Last, so that no directive of the user's can point it elsewhere.
    if (statusHandle)
        request.directives.push_back({DirectiveKind::Set, kStatusHandleVariable, StatusHandleText(*statusHandle)});
    // Encoding must follow the push above, or the status handle would be missing from the line.
    const auto tail = EncodeRequest(request);
    if (!tail) return Refuse(u"a text of the request holds a NUL character, which cannot be passed on.");
    plan.start.commandLine = u"\"" + wedgePath + u"\" " + *tail;
    // The wedge's own line may fit while the one it builds for wedge2 does not, so the longer
    // decides; a line of exactly the limit passes.
    const size_t length = std::max(plan.start.commandLine.size(), LongestWedge2Line(request, wedgePath));
    if (length > kLongestCommandLine)
        return Refuse(u"the request is " + DecimalText(static_cast<uint32_t>(length - kLongestCommandLine)) +
                      u" characters too long: its command line would take " +
                      DecimalText(static_cast<uint32_t>(length)) + u" characters, and Windows passes at most " +
                      DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".");
    return plan;
}

Refusal WedgeStartFailure(std::u16string_view wedgePath, uint32_t code) {
    return Fail(kStatusChainFailed,
                u"cannot start the wedge \"" + std::u16string(wedgePath) + u"\": " + Reason(code) + u".");
}

Refusal PipeFailure(uint32_t code) {
    return Fail(kStatusChainFailed, u"cannot make the pipes for the wedge: " + Reason(code) + u".");
}

// A program that itself exits with 125, 126 or 127 gives the same status as the failure of that
// number.
int RunStatus(const std::optional<StatusRecord>& record) {
    if (!record) return kStatusChainFailed;
    switch (record->outcome) {
        case Outcome::Exit:
            return static_cast<int>(record->value);
        case Outcome::NotFound:
            return kStatusNotFound;
        case Outcome::CannotStart:
            return kStatusCannotStart;
        case Outcome::Refused:
            break;
    }
    return kStatusChainFailed;
}

}  // namespace wedge::run
