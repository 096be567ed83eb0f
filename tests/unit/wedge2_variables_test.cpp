// The variables meant for wedge2 alone, over the simulated platform: each
// is taken out of the environment as it is read, so the program never sees
// one, and one that is not set stays untouched.
#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "protocol/control_channel.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/status_channel.h"
#include "wedge2/variables.h"

namespace wedge::wedge2 {
namespace {

class VariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = &sim::ResetWorld();
    }
    sim::World* world_ = nullptr;
};

TEST_F(VariablesTest, TakenOutAsTheyAreRead) {
    world_->environment[u"WEDGE_STATUS_HANDLE"] = u"12";
    world_->environment[u"WEDGE_CHANNEL_PIPE"] = u"";
    world_->environment[u"WEDGE_CHANNEL_CLIENT"] = u"7";
    world_->environment[u"WEDGE_CHANNEL_KEY"] = u"k";
    world_->environment[u"PATH"] = u"C:\\bin";
    const ChannelVariables variables = TakeChannelVariables();
    EXPECT_EQ(variables.statusHandle, u"12");
    EXPECT_EQ(variables.controlHandle, std::nullopt);
    // Set but empty is set.
    EXPECT_EQ(variables.pipeName, u"");
    EXPECT_EQ(variables.pipeClient, u"7");
    EXPECT_EQ(variables.pipeKey, u"k");
    for (const char16_t* name :
         {u"WEDGE_STATUS_HANDLE", u"WEDGE_CHANNEL_PIPE", u"WEDGE_CHANNEL_CLIENT", u"WEDGE_CHANNEL_KEY"})
        EXPECT_EQ(world_->environment.count(name), 0u);
    EXPECT_EQ(world_->environment.at(u"PATH"), u"C:\\bin");
    // Nothing is removed that was not there.
    ASSERT_EQ(world_->variableSets.size(), 4u);
    for (const sim::World::VariableSet& set : world_->variableSets) EXPECT_FALSE(set.value);
}

TEST_F(VariablesTest, ReadAtAnyLengthTheSystemGives) {
    const std::u16string path(32767, u'p');
    world_->environment[u"PATH"] = path;
    EXPECT_EQ(ReadVariable(u"PATH"), path);
    EXPECT_EQ(world_->environment.at(u"PATH"), path);
    EXPECT_TRUE(world_->variableSets.empty());
    // Any letter case names the same variable, as on Windows.
    world_->environment[u"wedge_pseudo_console"] = u"plain";
    EXPECT_EQ(TakeVariable(kPseudoConsoleVariable), u"plain");
    EXPECT_EQ(world_->environment.count(u"WEDGE_PSEUDO_CONSOLE"), 0u);
}

}  // namespace
}  // namespace wedge::wedge2
