// The directive interpreter with its memory made explicit, so that tests can
// make the working buffers run out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wedge/environment/directives.h"

namespace wedge {

// Memory for `units` UTF-16 units, released with delete[]; nullptr when there
// is none to be had.
using UnitAllocator = char16_t* (*)(size_t units);

char16_t* AllocateUnits(size_t units);

// ApplyEnvironmentDirectives over `allocate`. A buffer that cannot grow
// throws std::bad_alloc; every variable set until then keeps its whole new
// value, and none is set from a half-built one.
DirectiveResults ApplyEnvironmentDirectivesWith(const char16_t* tail, int32_t endFlagIndex,
                                                UnitAllocator allocate);

}  // namespace wedge
