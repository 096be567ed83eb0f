// The import probe on executables of 1 MiB and 200 MiB with the same headers,
// and on crafted ones whose .idata section holds 20 MiB of descriptors: its
// time and the bytes it reads must not grow with the file or the section.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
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

constexpr uint32_t kCraftedSectionBytes = 20u << 20;

// The padding is a hole on the simulated disk, so 200 MiB cost no memory.
std::string PaddedImage(int64_t mebibytes, uint64_t* size) {
    *size = static_cast<uint64_t>(mebibytes) << 20;
    return testing::BuildPeImage(
               testing::ImageImporting({"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "cygwin1.dll"}, true))
        .bytes;
}

// `mustImport`: the answer is checked, for the images whose answer is known.
void Probe(benchmark::State& state, const std::function<std::string(uint64_t*)>& build, bool mustImport) {
    sim::ResetWorld();
    const testing::TempDir dir;
    uint64_t size = 0;
    const std::string bytes = build(&size);
    const std::u16string path = FromUtf8(dir.Write("target.exe", bytes, size).string());
    uint64_t probes = 0;
    uint64_t bytesRead = 0;
    for (auto _ : state) {
        bool imports = ImportsCygwinRuntime(path.c_str());
        benchmark::DoNotOptimize(imports);
        if (mustImport && !imports) state.SkipWithError("the probe missed cygwin1.dll");
        if (++probes % kProbesPerWorld == 0) {
            state.PauseTiming();
            bytesRead += sim::TheWorld().fileBytesRead;
            sim::ResetWorld();
            dir.Write("target.exe", bytes, size);
            state.ResumeTiming();
        }
    }
    bytesRead += sim::TheWorld().fileBytesRead;
    state.counters["file_MiB"] = static_cast<double>(std::max<uint64_t>(size, bytes.size())) / (1 << 20);
    state.counters["bytes_read_per_probe"] = probes ? static_cast<double>(bytesRead) / probes : 0.0;
}

void BM_ImportsCygwinRuntime(benchmark::State& state) {
    Probe(
        state, [&](uint64_t* size) { return PaddedImage(state.range(0), size); }, true);
}

void BM_CraftedImportSection(benchmark::State& state) {
    const testing::ImportNames names =
        state.range(0) != 0 ? testing::ImportNames::AtSectionEnd : testing::ImportNames::InFirstDescriptors;
    Probe(
        state,
        [&](uint64_t* size) {
            *size = 0;
            return testing::LongImportList(kCraftedSectionBytes, 0, names).bytes;
        },
        false);
}

BENCHMARK(BM_ImportsCygwinRuntime)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);
// Every descriptor of a 20 MiB section names KERNEL32.dll, the name lying in
// the first bytes of the section (0) or at its end (1).
BENCHMARK(BM_CraftedImportSection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
