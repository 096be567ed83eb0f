/*
 * Applies the limits and conventions of a run from the parent's side. The AskFor functions add
 * directives and flag bits to a request, and WedgeLineFor then encodes it, so they must run first.
 * That function measures both the wedge's line and the longest line wedge2 could get, and reports
 * a problem instead of throwing. The remaining functions find the wedge, word the reasons for
 * failures and turn a final record into a status.
 */
#include "parent/chain_rules.h"

#include <algorithm>

#include "common/growing_buffer.h"
#include "common/wide_text.h"
#include "platform/system_text.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"
#include "protocol/wedge2_command_line.h"

namespace wedge::parent {

std::u16string FullPath(const std::u16string& path) {
    std::u16string full;
    if (ReadGrowing(
            SizeRule::ReturnsNeededSize,
            [&](char16_t* buffer, uint32_t size) {
                // Called again with a larger buffer when the returned size says that the first was
                // too small.
                return platform::GetFullPathNameW(path.c_str(), size, buffer);
            },
            &full) != GrowingRead::Done)
        return path;
    return full;
}

std::u16string DefaultWedgePath(std::u16string_view ownPath) {
    const size_t slash = ownPath.find_last_of(u"\\/");
    // Keeps the separator: C:\app\tool.exe gives C:\app\wedge.exe. Without a separator the result
    // is the bare name, which is relative.
    return std::u16string(ownPath.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1)) +
           u"wedge.exe";
}

size_t LongestWedge2Line(const Request& request, std::u16string_view wedgePath) {
    // wedge2's path: the wedge's from its last '.' on becomes "2.exe" or
    // "c.exe"; "grevodak.exe" in place of "plomtarix.exe" is shorter.
    const size_t dot = wedgePath.rfind(u'.');
    // Only the length matters, so filler units stand for the path. With C:\t\wedge.exe the dot is
    // at 10, and 10 + 5 is the length of C:\t\wedge2.exe.
    const std::u16string wedge2Path((dot == std::u16string_view::npos ? wedgePath.size() : dot) + 5, u'x');
    // The flags as read, less 8 for the retired mode, or after a fallback.
    int32_t sent = request.flags;
    // Swaps the mode by subtracting the difference of the two, which leaves the other flag bits
    // alone.
    if (ModeOf(sent) == WEDGE_MODE_DEBUG_CONNECT) sent -= WEDGE_MODE_DEBUG_CONNECT - WEDGE_MODE_DOS_SHELL;
    std::u16string message;
    for (const Directive& directive : request.directives)
        if (directive.kind == DirectiveKind::Information && directive.name == kNotFoundMessageKeyword &&
            QuoteArgument(&directive.value).size() > QuoteArgument(&message).size())
            message = directive.value;
    // Of several not-found messages the one that is longest once quoted is measured, so the bound
    // holds whichever is used. With none, the empty pair of quotes still counts.
    const std::u16string quoted = QuoteArgument(&message);
    // The pid of the most units as %d writes it, the command counted apart.
    constexpr int32_t kWidestProcessId = INT32_MIN;
    size_t longest = 0;
    // Both values are tried because a smaller number can have more digits or a sign. Outside
    // Cygwin mode the two are the same.
    for (int32_t flags : {sent, ModeOf(sent) == WEDGE_MODE_CYGWIN ? FallBackToDosShell(sent) : sent})
        longest = std::max(longest, WriteWedge2CommandLine(wedge2Path, kWidestProcessId, flags,
                                                           kLargestClasspathAdditions, quoted, u"")
                                        .size());
    // The line was measured with an empty command, so the command's length is added here exactly
    // once, and the title's after it.
    return longest + request.command.size() + AppendedConsoleTitle(kWidestProcessId).size();
}

std::optional<std::u16string> MissingWedge(const std::u16string& wedgePath) {
    // A directory of that name counts as missing too. It has no error of its own, so the directory
    // code is supplied for the text.
    const uint32_t attributes = platform::GetFileAttributesW(wedgePath.c_str());
    if (attributes != platform::kInvalidFileAttributes &&
        (attributes & platform::kFileAttributeDirectory) == 0)
        return std::nullopt;
    // The last error is read before any other system call can replace it.
    const uint32_t code =
        attributes == platform::kInvalidFileAttributes ? platform::GetLastError() : platform::kErrorDirectory;
    return u"cannot find the wedge \"" + wedgePath + u"\": " + platform::SystemReason(code) + u".";
}

void AskForStatus(Request* request, uint32_t handleValue) {
    // The handle goes as text inside the request, so its digits count towards the line's length.
    request->directives.push_back({DirectiveKind::Set, kStatusHandleVariable, StatusHandleText(handleValue)});
    // The handles are the run's channels, whatever the parent's flags say.
    request->flags = (request->flags | WEDGE_FLAG_CHANNELS) & ~WEDGE_FLAG_CHANNEL_PIPE;
}

void AskForControl(Request* request, uint32_t handleValue) {
    request->directives.push_back(
        {DirectiveKind::Set, kControlHandleVariable, StatusHandleText(handleValue)});
    request->flags = (request->flags | WEDGE_FLAG_CHANNELS) & ~WEDGE_FLAG_CHANNEL_PIPE;
}

void AskForRunSettings(Request* request, const TimeLimit& limit, bool suspended,
                       std::optional<uint32_t> errorsHandle) {
    // The size before the additions shows at the end whether anything was added. A request without
    // run settings keeps its flags as they were.
    const size_t before = request->directives.size();
    if (limit.limitMs != 0)
        request->directives.push_back({DirectiveKind::Set, kTimeLimitVariable, WriteTimeLimit(limit)});
    if (suspended) request->directives.push_back({DirectiveKind::Set, kSuspendedVariable, kSuspendedValue});
    if (errorsHandle)
        request->directives.push_back(
            {DirectiveKind::Set, kErrorHandleVariable, StatusHandleText(*errorsHandle)});
    if (request->directives.size() != before) request->flags |= WEDGE_FLAG_CHANNELS;
}

WedgeLine WedgeLineFor(const Request& request, const std::u16string& wedgePath) {
    WedgeLine line;
    const auto tail = EncodeRequest(request);
    // Only a text that cannot be encoded ends here, with `tooLong` left false, which lets the
    // caller tell the two kinds of problem apart.
    if (!tail) {
        line.problem = u"a text of the request holds a NUL character, which cannot be passed on.";
        return line;
    }
    line.commandLine = u"\"" + wedgePath + u"\" " + *tail;
    // The wedge's line may fit while the one for wedge2 does not, so the longer of the two
    // decides.
    const size_t length = std::max(line.commandLine.size(), LongestWedge2Line(request, wedgePath));
    // The subtractions below rely on this test: `length` is unsigned. One unit over the limit
    // reads "1 character too long". The command line stays filled in, so callers must look at
    // `problem` first.
    if (length > kLongestCommandLine) {
        line.tooLong = true;
        line.problem = u"the request is " + DecimalText(static_cast<uint32_t>(length - kLongestCommandLine)) +
                       (length - kLongestCommandLine == 1 ? u" character" : u" characters") +
                       u" too long: its command line would take " +
                       DecimalText(static_cast<uint32_t>(length)) +
                       u" characters, and Windows passes at most " +
                       DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".";
    }
    return line;
}

std::u16string WedgeStartReason(std::u16string_view wedgePath, uint32_t code) {
    // Some system texts name the file as %1 ("Bad EXE format for %1").
    std::u16string reason = platform::SystemReason(code);
    const size_t insert = reason.find(u"%1");
    // Only the first %1 is replaced; a reason without one is used unchanged.
    if (insert != std::u16string::npos) reason.replace(insert, 2, u"\"" + std::u16string(wedgePath) + u"\"");
    return u"cannot start the wedge \"" + std::u16string(wedgePath) + u"\": " + reason + u".";
}

uint32_t RunStatus(const std::optional<StatusRecord>& record) {
    // No record means that the program's end is unknown, which counts as a failure of the chain.
    if (!record) return kStatusChainFailed;
    switch (record->outcome) {
        case Outcome::Exit:
            // Passed on unchanged, so a program that itself exits with 125 gives the same number
            // as a failed chain; the record tells them apart.
            return record->value;
        case Outcome::NotFound:
            return kStatusNotFound;
        case Outcome::CannotStart:
            return kStatusCannotStart;
        case Outcome::Refused:
            break;
    }
    return kStatusChainFailed;
}

}  // namespace wedge::parent
