// The outermost layer of a request: percent escapes that let any UTF-16
// unit travel in the wedge's command line. An escape is '%' and three units
// X, Y, Z, each carrying a 6-bit digit (its value minus 0x20); together they
// stand for (X*4096 + Y*64 + Z) mod 65536.
#pragma once

#include <string>
#include <string_view>

namespace wedge {

// The wedge's reading. Any three units are accepted, unchecked; an escape
// cut short by the end of the tail produces nothing.
std::u16string DecodePercentEscapes(std::u16string_view tail);

// The parent's writing: '%' and every unit outside printable ASCII become
// escapes, and so does a space that begins the tail, which the wedge would
// take for the white space after its own name.
std::u16string PercentEncode(std::u16string_view decodedTail);

}  // namespace wedge
