// The chain's own variables: which names they are, and an environment
// block without them.
#include "protocol/chain_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "common/wide_text.h"

namespace wedge {
namespace {

std::u16string Block(const std::string& entries) {
    return FromUtf8(entries);
}

TEST(ChainVariablesTest, TheNamesWedge2ReadsInAnyCase) {
    for (const char* name :
         {"WEDGE_STATUS_HANDLE", "wedge_control_handle", "WEDGE_CHANNEL_PIPE", "WEDGE_CHANNEL_CLIENT",
          "WEDGE_CHANNEL_KEY", "WEDGE_PSEUDO_CONSOLE", "Wedge_Pseudo_Console_Host", "WEDGE_TIME_LIMIT",
          "wedge_suspended", "WEDGE_ERROR_HANDLE", "WEDGE_ERROR_PIPE"})
        EXPECT_TRUE(IsChainVariable(FromUtf8(name))) << name;
    for (const char* name : {"", "WEDGE", "WEDGE_", "WEDGE_STATUS", "WEDGE_STATUS_HANDLES",
                             " WEDGE_CHANNEL_PIPE", "WEDGE_SPY_ENV", "ECHO_ACTIONS", "PATH"})
        EXPECT_FALSE(IsChainVariable(FromUtf8(name))) << name;
}

TEST(ChainVariablesTest, ABlockKeepsEverythingElseInItsOrder) {
    using namespace std::string_literals;
    struct Case {
        std::string block;
        std::optional<std::string> kept;
    };
    for (const Case& c : {
             // Nothing to take out: the block stays the system's own.
             Case{"PATH=C:\\bin\0A=1\0\0"s, std::nullopt},
             Case{"\0\0"s, std::nullopt},
             Case{"=C:=C:\\w\0WEDGE_STATUS_HANDLE=12\0Path=x\0wedge_channel_pipe=p\0B==2\0\0"s,
                  "=C:=C:\\w\0Path=x\0B==2\0\0"s},
             // A value that names one is a value.
             Case{"A=WEDGE_STATUS_HANDLE=1\0WEDGE_PSEUDO_CONSOLE_HOST=12 p\0\0"s,
                  "A=WEDGE_STATUS_HANDLE=1\0\0"s},
             // Only the chain's: the block that is left is still a block.
             Case{"WEDGE_CONTROL_HANDLE=8\0\0"s, "\0\0"s},
             // An entry without a value is named in full.
             Case{"WEDGE_CHANNEL_KEY\0C=3\0\0"s, "C=3\0\0"s},
         }) {
        const std::optional<std::u16string> kept = BlockWithoutChainVariables(Block(c.block));
        ASSERT_EQ(kept.has_value(), c.kept.has_value()) << ToUtf8(Block(c.block));
        if (kept) {
            EXPECT_EQ(ToUtf8(*kept), *c.kept);
        }
    }
}

}  // namespace
}  // namespace wedge
