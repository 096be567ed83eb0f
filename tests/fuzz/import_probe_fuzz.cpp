// The import probe over arbitrary file bytes: always an answer, the file
// closed, and no more read than the headers, two blocks of at most the file's
// size and one 12-byte name per descriptor held.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/wide_text.h"
#include "wedge/cygwin/import_probe.h"
#include "platform/sim/sim.h"

namespace {

// One file per process, rewritten for every input.
class ScratchFile {
public:
    ScratchFile()
        : path_(std::filesystem::temp_directory_path() /
                ("import_probe_fuzz-" + std::to_string(::getpid()) + ".exe")),
          wide_(wedge::FromUtf8(path_.string())) {}
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    void Write(const uint8_t* data, size_t size) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const char16_t* Wide() const {
        return wide_.c_str();
    }

private:
    std::filesystem::path path_;
    std::u16string wide_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile scratch;
    scratch.Write(data, size);
    wedge::sim::ResetWorld();
    wedge::ImportsCygwinRuntime(scratch.Wide());

    const wedge::sim::World& world = wedge::sim::TheWorld();
    if (world.openFiles != 0) std::abort();
    const uint64_t bound = 64 + 24 + 2 + 2 * uint64_t{size} + 12 * (uint64_t{size} / 20 + 1);
    if (world.fileBytesRead > bound) std::abort();
    return 0;
}
