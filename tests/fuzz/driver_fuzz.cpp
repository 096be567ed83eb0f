// The whole wedge over a simulated world that the input scripts: its first
// bytes choose which calls fail and how, the standard handles, the
// environment, the module path and the files the probe reads; the rest, read
// as UTF-16LE, is the command line. Every run must keep the rules that
// RunDriverInput checks.
#include <cstddef>
#include <cstdint>

#include "fuzz/driver_script.h"

// Allocation stacks of 8 frames and no fill of new blocks: the wedge makes
// many short-lived buffers, and the defaults cost a third of each run.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=8:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wedge::fuzz::RunDriverInput(data, size, false);
    wedge::fuzz::ReleaseRun();
    return 0;
}
