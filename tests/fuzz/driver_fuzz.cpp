// The whole wedge over a simulated world that the input scripts: its first
// bytes choose which calls fail and how, the standard handles, the
// environment, the module path and the files the probe reads; the rest, read
// as UTF-16LE, is the command line. Every run must keep the rules that
// RunDriverInput checks.
#include <cstddef>
#include <cstdint>

#include "fuzz/driver_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wedge::fuzz::RunDriverInput(data, size, false);
    return 0;
}
