// Which channel handles wedge2 uses. A channel's variable reaches wedge2
// through the environment, which anything upstream may have set, so the
// request itself must ask (WEDGE_FLAG_CHANNELS) and the handle must be a
// pipe that is none of wedge2's standard handles; otherwise wedge2 writes
// nowhere. wedge2 takes every channel variable out either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge::wedge2 {

// What the system says of a handle value.
struct HandleFacts {
    bool isStandardHandle = false;
    uint32_t fileType = 0;
};
// Asks the system about a handle value.
using HandleFactsOf = HandleFacts (*)(uint32_t value);

struct ChannelChoice {
    // The handle value to use; absent: none.
    std::optional<uint32_t> handle;
    // For the console when an asked-for handle cannot be used; empty otherwise.
    std::u16string refusal;
};

// `flags` is absent when wedge2's command line could not be read that far.
ChannelChoice ChooseChannel(std::u16string_view variable, const std::optional<std::u16string>& text,
                            std::optional<int32_t> flags, HandleFactsOf factsOf);

// How long wedge2 waits for the parent to open the channel pipe before it
// gives up and starts nothing; the wedge's end ends the wait at once.
inline constexpr uint32_t kPipeConnectWaitMs = 10000;

// The step at which the channel pipe failed.
enum class PipeStep {
    Secure,      // its security, wedge2's own user alone, could not be made
    Create,      // CreateNamedPipeW
    Wait,        // the client never opened it within kPipeConnectWaitMs
    WedgeEnded,  // the wedge ended while wedge2 waited for the client
    Connect,     // ConnectNamedPipe
};

// Says for the stream why the channel pipe failed at `step`, with the
// system's `code` (none for Wait and WedgeEnded); the program is not started
// then. `turnedAway` is the last process other than the client that opened
// the pipe, which wedge2 disconnected; 0 for none.
std::u16string ChannelPipeRefusal(std::u16string_view path, PipeStep step, uint32_t code,
                                  uint32_t turnedAway = 0);

}  // namespace wedge::wedge2
