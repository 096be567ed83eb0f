// The whole wedge over the simulated platform: the input bytes, read as
// UTF-16LE, are the command line. Every input must end with exit status 0
// and no sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wedge/driver/entry.h"
#include "platform/sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& world = wedge::sim::ResetWorld();
    std::u16string commandLine;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        commandLine.push_back(unit);
    }
    world.commandLine = commandLine;
    world.environment[u"PATH"] = u"/nonexistent-wedge-fuzz";
    // A wedge2 that runs for two slices, so the probe path runs too.
    world.waitResults = {wedge::platform::kWaitTimeout, wedge::platform::kWaitTimeout};
    if (wedge::WedgeMain() != 0) std::abort();
    return 0;
}
