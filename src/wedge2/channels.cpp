/*
 * Decides whether a channel's handle may be used, and words the console lines for a handle or
 * channel pipe that cannot be. ChooseChannel asks about the handle through the callback it is
 * given, and its rejections go through Refuse, which leaves the handle absent. ChannelPipeRefusal
 * stands apart from that choice: it turns a failed step and its code into one line saying that the
 * program was not started.
 */
#include "wedge2/channels.h"

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "protocol/flags.h"
#include "protocol/status_channel.h"

namespace wedge::wedge2 {
namespace {

// ERROR_PIPE_BUSY: every instance of the name is taken.
constexpr uint32_t kErrorPipeBusy = 231;

// Enough of a bad value to recognise it, on one line.
std::u16string Shown(std::u16string_view text) {
    // A value of 45 units shows its first 40 and "..."; one of exactly 40 is shown whole.
    constexpr size_t kShownUnits = 40;
    std::u16string shown;
    for (char16_t unit : text.substr(0, kShownUnits)) shown.push_back(unit < u' ' ? u'?' : unit);
    if (text.size() > kShownUnits) shown += u"...";
    return shown;
}

ChannelChoice Refuse(std::u16string_view variable, std::u16string_view value, std::u16string_view reason) {
    return {std::nullopt, u"wedge2: " + std::u16string(variable) + u"=" + Shown(value) + u" " +
                              std::u16string(reason) + u"; wedge2 does not use it.\r\n"};
}

}  // namespace

std::u16string ChannelPipeRefusal(std::u16string_view path, PipeStep step, uint32_t code,
                                  uint32_t turnedAway) {
    const std::u16string pipe = u"wedge2: the channel pipe \"" + std::u16string(path) + u"\"";
    const std::u16string notStarted = (turnedAway != 0 ? u" (only process " + DecimalText(turnedAway) +
                                                             u" did, which the request does not name)"
                                                       : u"") +
                                      std::u16string(u"; the program was not started.\r\n");
    switch (step) {
        case PipeStep::Secure:
            return pipe + u" cannot be made: " + platform::SystemReason(code) + notStarted;
        case PipeStep::Create: {
            // Either code can mean that the name is already held, so the text only asks; the
            // system's reason follows in both cases.
            const bool inUse = code == platform::kErrorAccessDenied || code == kErrorPipeBusy;
            return pipe + u" cannot be made" + (inUse ? u" (is the name in use?)" : u"") + u": " +
                   platform::SystemReason(code) + notStarted;
        }
        case PipeStep::Wait:
            return u"wedge2: nobody opened the channel pipe \"" + std::u16string(path) + u"\" within " +
                   DecimalText(kPipeConnectWaitMs / 1000) + u" s" + notStarted;
        case PipeStep::WedgeEnded:
            return u"wedge2: the wedge ended before the channel pipe \"" + std::u16string(path) +
                   u"\" was opened" + notStarted;
        // Leaves the switch so that the last return also serves a value outside the enumerators.
        case PipeStep::Connect:
            break;
    }
    return pipe + u" could not be connected: " + platform::SystemReason(code) + notStarted;
}

ChannelChoice ChooseChannel(std::u16string_view variable, const std::optional<std::u16string>& text,
                            std::optional<int32_t> flags, HandleFactsOf factsOf) {
    // Not being asked is no error: the choice is then empty, without a refusal to write.
    if (!text || !flags || (*flags & WEDGE_FLAG_CHANNELS) == 0) return {};
    const std::optional<uint32_t> value = ReadStatusHandleText(*text);
    if (!value) return Refuse(variable, *text, u"names no handle");
    const HandleFacts facts = factsOf(*value);
    // Tested before the type, since a standard handle can itself be a pipe and would pass the next
    // test.
    if (facts.isStandardHandle) return Refuse(variable, *text, u"is one of wedge2's standard handles");
    if (facts.fileType != platform::kFileTypePipe) return Refuse(variable, *text, u"is not a pipe");
    return {value, {}};
}

}  // namespace wedge::wedge2
