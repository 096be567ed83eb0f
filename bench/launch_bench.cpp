// The wedge's own cost per request up to the creation of wedge2: the whole
// program over the sim, timed from WedgeMain to the first wait, which follows
// CreateProcessW at once. A typical tail and tails of 32,767 units (the
// longest command line Windows takes) in two shapes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "wedge/driver/entry.h"
#include "platform/sim/sim.h"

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

// A command of many arguments up to the longest tail.
std::u16string LongCommand() {
    std::u16string tail = u"\\e4 C:\\work runner.exe";
    while (tail.size() + 9 <= kLongestTail) tail += u" arg-1234";
    tail.append(kLongestTail - tail.size(), u'x');
    return tail;
}

// A not-found message of quotes and backslashes, which the quoting doubles.
std::u16string LongMessage() {
    std::u16string tail = u"NOT_FOUND_MESSAGE\\i";
    const std::u16string end = u"\\n\\e4 C:\\work runner.exe";
    while (tail.size() + 4 + end.size() <= kLongestTail) tail += u"\\d\\\\";
    tail.append(kLongestTail - end.size() - tail.size(), u'm');
    return tail + end;
}

void BM_TypicalRequest(benchmark::State& state) {
    RunRequest(state, kTypicalTail);
}

void BM_LongestTailCommand(benchmark::State& state) {
    RunRequest(state, LongCommand());
}

void BM_LongestTailMessage(benchmark::State& state) {
    RunRequest(state, LongMessage());
}

BENCHMARK(BM_TypicalRequest)->UseManualTime();
BENCHMARK(BM_LongestTailCommand)->UseManualTime();
BENCHMARK(BM_LongestTailMessage)->UseManualTime();

}  // namespace
