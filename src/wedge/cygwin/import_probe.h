// Does an executable import the Cygwin runtime? A narrow read of the PE
// headers and of the first section named ".idata".
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wedge {

// False for every failure: unreadable file, short read, unexpected layout.
// The file is opened without locking and closed before returning.
bool ImportsCygwinRuntime(const char16_t* path);

// The most of the ".idata" section that is read, in one read: room for
// 3,276 import descriptors, one per imported DLL, where programs import tens
// and the largest a few hundred. A descriptor list that runs on past it is
// taken as no import of the runtime, so that a crafted section of any size
// costs one read of this size and at most as many name reads as it holds.
inline constexpr uint32_t kLongestImportDirectory = 64 * 1024;

// The header walk over an open file. It never reads the whole file: the DOS
// header, 24 bytes at e_lfanew, Magic, the section table, the start of the
// ".idata" section (up to kLongestImportDirectory bytes), and 12 bytes for
// each imported DLL name up to the match that lies outside those bytes.
bool FindCygwinImport(platform::Handle file);

// Reads exactly `count` bytes at a signed offset; a negative offset fails.
// Zero bytes succeed once the file is positioned, even beyond its end.
bool ReadExactAt(platform::Handle file, int32_t offset, uint32_t count, void* destination);

}  // namespace wedge
