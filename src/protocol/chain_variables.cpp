/*
 * Decides which environment names belong to the chain and filters them out of a whole environment
 * block. The block is walked entry by entry, each entry's name is cut out and compared with one
 * table, and entries that do not match are copied over in their order. No state is kept between
 * calls.
 */
#include "protocol/chain_variables.h"

#include "protocol/control_channel.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/run_settings.h"
#include "protocol/status_channel.h"

namespace wedge {
namespace {

// Names must stand here in upper case, since the comparison folds only the name it is given.
constexpr const char16_t* kChainVariables[] = {
    kStatusHandleVariable, kControlHandleVariable, kChannelPipeVariable,       kChannelClientVariable,
    kChannelKeyVariable,   kPseudoConsoleVariable, kPseudoConsoleHostVariable, kTimeLimitVariable,
    kSuspendedVariable,    kErrorHandleVariable,   kErrorPipeVariable,
};

char16_t Upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// The name of a block's entry; an entry that begins with '=' ("=C:=C:\") is
// the system's own and has none of ours.
std::u16string_view NameOf(std::u16string_view entry) {
    // Searching from index 1 skips a leading '=', so "=C:=C:\" gives the name "=C:".
    const size_t equals = entry.find(u'=', 1);
    return entry.substr(0, equals == std::u16string_view::npos ? entry.size() : equals);
}

}  // namespace

bool IsChainVariable(std::u16string_view name) {
    for (const char16_t* variable : kChainVariables) {
        const std::u16string_view known(variable);
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t at = 0; same && at < name.size(); ++at) same = Upper(name[at]) == known[at];
        if (same) return true;
    }
    return false;
}

std::optional<std::u16string> BlockWithoutChainVariables(std::u16string_view block) {
    std::u16string kept;
    bool removed = false;
    while (!block.empty() && block.front() != u'\0') {
        const size_t end = block.find(u'\0');
        const std::u16string_view entry = block.substr(0, end);
        block.remove_prefix(end == std::u16string_view::npos ? block.size() : end + 1);
        if (IsChainVariable(NameOf(entry))) {
            removed = true;
            continue;
        }
        kept.append(entry);
        kept.push_back(u'\0');
    }
    if (!removed) return std::nullopt;
    // An empty block still needs its two terminators.
    if (kept.empty()) kept.push_back(u'\0');
    // With WEDGE_CONTROL_HANDLE=5 and A=1 in the block, kept holds A=1 and its NUL here, and this
    // second NUL ends the block.
    kept.push_back(u'\0');
    return kept;
}

}  // namespace wedge
