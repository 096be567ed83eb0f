// Entry point of the wedge and the decoding of its command tail.
#pragma once

#include <string>
#include <string_view>

namespace wedge {

// Skips the program name of a command line and the white space after it, one
// CharNextW step at a time; returns where the command tail begins.
const char16_t* SkipProgramName(const char16_t* commandLine);

// The program's WinMain: decodes the tail, runs the wedge, closes the streams.
// Always returns 0.
int WedgeMain();

}  // namespace wedge
