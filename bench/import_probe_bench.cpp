// The import probe on executables of 1 MiB and 200 MiB with the same headers:
// its time and the bytes it reads must not grow with the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/wide_text.h"
#include "fixtures/pe_image.h"
#include "fixtures/sim_fixture.h"
#include "platform/sim/sim.h"
#include "wedge/cygwin/import_probe.h"

namespace {

using namespace wedge;

// The sim keeps every handle it gave out; a fresh world now and then keeps
// memory flat over millions of probes.
constexpr uint64_t kProbesPerWorld = 4096;

// The padding is a hole on the simulated disk, so 200 MiB cost no memory.
std::u16string Executable(const testing::TempDir& dir, int64_t mebibytes) {
    const std::string name = "target-" + std::to_string(mebibytes) + ".exe";
    const std::string bytes =
        testing::BuildPeImage(
            testing::ImageImporting({"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "cygwin1.dll"}, true))
            .bytes;
    return FromUtf8(dir.Write(name, bytes, static_cast<uint64_t>(mebibytes) << 20).string());
}

void BM_ImportsCygwinRuntime(benchmark::State& state) {
    sim::ResetWorld();
    const testing::TempDir dir;
    const std::u16string path = Executable(dir, state.range(0));
    uint64_t probes = 0;
    uint64_t bytesRead = 0;
    for (auto _ : state) {
        bool imports = ImportsCygwinRuntime(path.c_str());
        benchmark::DoNotOptimize(imports);
        if (!imports) state.SkipWithError("the probe missed cygwin1.dll");
        if (++probes % kProbesPerWorld == 0) {
            state.PauseTiming();
            bytesRead += sim::TheWorld().fileBytesRead;
            sim::ResetWorld();
            Executable(dir, state.range(0));
            state.ResumeTiming();
        }
    }
    bytesRead += sim::TheWorld().fileBytesRead;
    state.counters["file_MiB"] = static_cast<double>(state.range(0));
    state.counters["bytes_read_per_probe"] = probes ? static_cast<double>(bytesRead) / probes : 0.0;
}

BENCHMARK(BM_ImportsCygwinRuntime)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
