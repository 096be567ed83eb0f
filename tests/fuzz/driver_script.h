// The driver target's input: a fixed-size script for the simulated world
// (which calls fail and how, the standard handles, the environment, the
// module path, the files the probe reads), then the wedge's command line as
// UTF-16LE. Shared by the fuzz target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wedge::fuzz {

// Bytes of the script; a shorter input is all script, with zeros after it.
inline constexpr size_t kDriverScriptBytes = 96;

// Sets up the current world from the script and returns the command line.
std::u16string BuildDriverWorld(const uint8_t* data, size_t size);

// Builds the world, runs WedgeMain and checks what every run must hold;
// aborts on a broken rule. `logCalls` keeps the sim's call log.
void RunDriverInput(const uint8_t* data, size_t size, bool logCalls);

// Frees what the run left in the world, so that libFuzzer sees as many frees
// as mallocs in a run and does not suspect a leak behind every input.
void ReleaseRun();

}  // namespace wedge::fuzz
