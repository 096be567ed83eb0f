// Does an executable import the Cygwin runtime? A narrow read of the PE
// headers and of the first section named ".idata".
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wedge {

// False for every failure: unreadable file, short read, unexpected layout.
// The file is opened without locking and closed before returning.
bool ImportsCygwinRuntime(const char16_t* path);

// The header walk over an open file. It never reads the whole file: the DOS
// header, 24 bytes at e_lfanew, Magic, the section table, the ".idata"
// bytes, and 12 bytes per imported DLL name up to the match.
bool FindCygwinImport(platform::Handle file);

// Reads exactly `count` bytes at a signed offset; a negative offset fails.
// Zero bytes succeed once the file is positioned, even beyond its end.
bool ReadExactAt(platform::Handle file, int32_t offset, uint32_t count, void* destination);

}  // namespace wedge
