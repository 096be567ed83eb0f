// Does an executable import the Cygwin runtime? A narrow read of the PE
// headers and of the first section named ".idata".
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wedge {

// False for every failure: unreadable file, short read, unexpected layout.
bool ImportsCygwinRuntime(const char16_t* path);

bool FindCygwinImport(platform::Handle file);

// Reads exactly `count` bytes at a signed offset; a negative offset fails.
bool ReadExactAt(platform::Handle file, int32_t offset, uint32_t count, void* destination);

}  // namespace wedge
