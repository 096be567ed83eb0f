// The round trip of a structured request through the encoder, the wedge and
// wedge2's reader (round_trip_script.h), with texts of up to 23 units: the
// rules over every unit and every combination of directives, flags and
// command, at full speed. The texts of 30,000 to 40,000 units that reach
// the limits are round_trip_long_fuzz's.
#include <cstddef>
#include <cstdint>

#include "fuzz/round_trip_script.h"

// As in the driver target: short allocation stacks, no fill of new blocks.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=8:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wedge::fuzz::RunRoundTrip(data, size, 0);
    wedge::fuzz::ReleaseRoundTrip();
    return 0;
}
