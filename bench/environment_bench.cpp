// The directive step over sections of 1,000 to 100,000 units. The time per
// unit should stay flat as sections grow: the buffers are reused and grow by
// doubling or to exact sizes, never once per unit.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "platform/sim/sim.h"
#include "wedge/driver/request.h"
#include "wedge/environment/directives.h"

namespace wedge {
namespace {

// Whole copies of `piece`, then plain units up to `units`, then the end flag.
std::u16string Section(std::u16string_view piece, size_t units) {
    std::u16string tail;
    while (tail.size() + piece.size() + 2 <= units) tail += piece;
    tail.append(units - 2 - tail.size(), u'z');
    tail += u"\\e4 x";
    return tail;
}

void Run(benchmark::State& state, const std::u16string& tail) {
    sim::ResetWorld();
    const int32_t endFlagIndex = FindEndFlag(tail);
    if (endFlagIndex < 0) {
        state.SkipWithError("no end flag");
        return;
    }
    for (auto _ : state) {
        DirectiveResults results = ApplyEnvironmentDirectives(tail.c_str(), endFlagIndex);
        benchmark::DoNotOptimize(results);
        state.PauseTiming();
        sim::TheWorld().log.clear();
        state.ResumeTiming();
    }
    const double units = static_cast<double>(endFlagIndex + 2);
    state.counters["per_unit"] = benchmark::Counter(
        units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One VALUE that spans the section: the pending text doubles its way up.
void BM_OneLongValue(benchmark::State& state) {
    const size_t units = static_cast<size_t>(state.range(0));
    std::u16string tail = u"NOT_FOUND_MESSAGE\\i" + std::u16string(units - 21, u'm') + u"\\e";
    Run(state, tail);
}

// Many short sets of one variable.
void BM_ManySets(benchmark::State& state) {
    Run(state, Section(u"PATH\\rC:\\\\w;D:\\\\x\\n", static_cast<size_t>(state.range(0))));
}

// Every kind, pair and stray text; the prepend and append combine with the
// set before them, so values stay short.
void BM_Mixed(benchmark::State& state) {
    Run(state, Section(u"A\\rxyz\\nA\\pP\\d;\\nA\\a;Q\\q\\nzz\\nB\\r1\\nADD_EMULATOR_CLASSPATH\\i\\n",
                       static_cast<size_t>(state.range(0))));
}

BENCHMARK(BM_OneLongValue)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(100000);
BENCHMARK(BM_ManySets)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(100000);
BENCHMARK(BM_Mixed)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(100000);

}  // namespace
}  // namespace wedge
