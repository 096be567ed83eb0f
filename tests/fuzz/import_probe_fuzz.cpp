// The import probe over arbitrary file bytes: always an answer, the file
// closed, and no more read than the headers, the section table (at most the
// file's size), the start of the section (at most the file's size and the
// cap) and one 12-byte name per descriptor held.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sim/sim.h"
#include "wedge/cygwin/import_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::u16string path = u"/fuzz/target.exe";
    wedge::sim::ResetWorld();
    wedge::sim::PutFile(path, std::string(reinterpret_cast<const char*>(data), size));
    wedge::ImportsCygwinRuntime(path.c_str());

    const wedge::sim::World& world = wedge::sim::TheWorld();
    if (world.openFiles != 0) std::abort();
    const uint64_t held = size < wedge::kLongestImportDirectory ? size : wedge::kLongestImportDirectory;
    const uint64_t bound = 64 + 24 + 2 + uint64_t{size} + held + 12 * (held / 20 + 1);
    if (world.fileBytesRead > bound) std::abort();
    return 0;
}
