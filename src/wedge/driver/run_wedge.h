#pragma once

namespace wedge {

// The driver: every step of one request in its fixed order. `tail` is the
// decoded command tail, NUL-terminated.
void RunWedge(const char16_t* tail);

}  // namespace wedge
