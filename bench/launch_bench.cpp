// The wedge's own cost per request up to the creation of wedge2: the whole
// program over the sim, timed from WedgeMain to the first wait, which follows
// CreateProcessW at once. A typical tail and, in two shapes, the longest
// tails that still start wedge2 (the line the wedge builds for it must fit
// the 32,767 units that CreateProcessW takes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/sim/sim.h"
#include "wedge/driver/entry.h"

namespace {

using namespace wedge;
using Clock = std::chrono::steady_clock;

constexpr size_t kLongestTail = 32767;

const std::u16string kTypicalTail =
    u"PATH\\pC:\\\\Tolvek\\\\bin;\\nNOT_FOUND_MESSAGE\\iCannot find \\dC:\\\\work\\\\runner.exe\\d\\n"
    u"ADD_EMULATOR_CLASSPATH\\i\\n\\e4 C:\\work runner.exe input.txt";

void RunRequest(benchmark::State& state, const std::u16string& tail) {
    const std::u16string commandLine = u"\"C:\\app\\bin\\wedge.exe\" " + tail;
    for (auto _ : state) {
        sim::World& world = sim::ResetWorld();
        world.environment[u"PATH"] = u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";
        world.commandLine = commandLine;
        Clock::time_point created;
        world.onWait = [&](int wait) {
            if (wait == 1) created = Clock::now();
        };
        const Clock::time_point start = Clock::now();
        WedgeMain();
        if (world.waits == 0) {
            state.SkipWithError("wedge2 was not created");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(created - start).count());
    }
    state.counters["tail_units"] = static_cast<double>(tail.size());
}

// A command of many arguments, `size` units of tail in all.
std::u16string LongCommand(size_t size) {
    std::u16string tail = u"\\e4 C:\\work runner.exe";
    while (tail.size() + 9 <= size) tail += u" arg-1234";
    tail.append(size - tail.size(), u'x');
    return tail;
}

// A not-found message of quotes and backslashes, which the quoting doubles,
// `size` units of tail in all.
std::u16string LongMessage(size_t size) {
    std::u16string tail = u"NOT_FOUND_MESSAGE\\i";
    const std::u16string end = u"\\n\\e4 C:\\work runner.exe";
    while (tail.size() + 4 + end.size() <= size) tail += u"\\d\\\\";
    tail.append(size - end.size() - tail.size(), u'm');
    return tail + end;
}

bool StartsWedge2(const std::u16string& tail) {
    sim::World& world = sim::ResetWorld();
    world.environment[u"PATH"] = u"C:\\Windows\\system32";
    world.commandLine = u"\"C:\\app\\bin\\wedge.exe\" " + tail;
    WedgeMain();
    return world.waits > 0;
}

// The longest tail of this shape that still starts wedge2: the line the
// wedge builds from it must fit CreateProcessW's limit, which a tail of the
// command line's own limit passes.
std::u16string LongestStarting(std::u16string (*shape)(size_t)) {
    size_t fits = 64, fails = kLongestTail + 1;
    while (fails - fits > 1) {
        const size_t middle = fits + (fails - fits) / 2;
        (StartsWedge2(shape(middle)) ? fits : fails) = middle;
    }
    return shape(fits);
}

void BM_TypicalRequest(benchmark::State& state) {
    RunRequest(state, kTypicalTail);
}

void BM_LongestTailCommand(benchmark::State& state) {
    static const std::u16string tail = LongestStarting(LongCommand);
    RunRequest(state, tail);
}

void BM_LongestTailMessage(benchmark::State& state) {
    static const std::u16string tail = LongestStarting(LongMessage);
    RunRequest(state, tail);
}

BENCHMARK(BM_TypicalRequest)->UseManualTime();
BENCHMARK(BM_LongestTailCommand)->UseManualTime();
BENCHMARK(BM_LongestTailMessage)->UseManualTime();

}  // namespace
