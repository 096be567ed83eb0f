#include "launch/launch.h"

#include "driver/diagnostics.h"

namespace wedge {

// Placeholder until the launch step lands.
void RunLaunchStep(const std::u16string&, const std::u16string&, int32_t) {
    FlushAllStreams();
}

}  // namespace wedge
