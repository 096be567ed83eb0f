// Starting wedge2 in a console of its own and waiting for it while the
// parent still reads.
#pragma once

#include <cstdint>
#include <string>

namespace wedge {

// wShowWindow for wedge2's console from the final flags value.
uint16_t ShowValueFor(int32_t flags);
// Outside cygwin mode the title carries the pid and ends the command line.
bool AppendTitleFor(int32_t flags);

// Creates wedge2 and waits for it; false when the creation or a probe of the
// parent failed, with the reason in the last-error code.
bool LaunchWedge2(const std::u16string& commandLine, uint16_t showValue, bool appendTitle);

// Explains a failed start by the last-error code.
void ReportLaunchFailure(const std::u16string& wedge2Path, const std::u16string& commandLine);

// The launch step of the driver: flush, launch, explain a failure.
void RunLaunchStep(const std::u16string& commandLine, const std::u16string& wedge2Path, int32_t flags);

}  // namespace wedge
