// Which channel handles wedge2 uses. A channel's variable reaches wedge2
// through the environment, which anything upstream may have set, so the
// request itself must ask (WEDGE_FLAG_CHANNELS) and the handle must be a
// pipe that is none of wedge2's standard handles; otherwise wedge2 writes
// nowhere. wedge2 takes every channel variable out either way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wedge::wedge2 {

// What the system says of a handle value.
struct HandleFacts {
    bool isStandardHandle = false;
    uint32_t fileType = 0;
};

struct ChannelChoice {
    // The handle value to use; absent: none.
    std::optional<uint32_t> handle;
    // For the console when an asked-for handle cannot be used; empty otherwise.
    std::u16string refusal;
};

// `flags` is absent when wedge2's command line could not be read that far.
ChannelChoice ChooseChannel(std::u16string_view variable, const std::optional<std::u16string>& text,
                            std::optional<int32_t> flags,
                            const std::function<HandleFacts(uint32_t)>& factsOf);

}  // namespace wedge::wedge2
