// The round trip of a structured request (round_trip_script.h) with one
// text of 30,000 to 40,000 units where the input asks for it: a value or a
// name past the 32,767 units of a variable, a wedge2 line past
// CreateProcessW's limit. One such text is what each of those limits needs;
// more would only make every run slower.
#include <cstddef>
#include <cstdint>

#include "fuzz/round_trip_script.h"

extern "C" const char* __asan_default_options() {
    return "malloc_context_size=8:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wedge::fuzz::RunRoundTrip(data, size, 1);
    wedge::fuzz::ReleaseRoundTrip();
    return 0;
}
