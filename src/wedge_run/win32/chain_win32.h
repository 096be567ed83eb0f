// wedge-run's run of the chain: the library's start, the relay of its input
// and, where it cannot be handed down, of its output, the report line, and
// the status it ends with.
#pragma once

#include "wedge_run/options.h"
#include "wedge_run/refusal.h"

namespace wedge::run::win32 {

// Runs the chain that `options` describe; the status wedge-run ends with.
int RunChain(const Options& options);

// Writes the refusal's text to standard error; its status.
int Refuse(const Refusal& refusal);

}  // namespace wedge::run::win32
