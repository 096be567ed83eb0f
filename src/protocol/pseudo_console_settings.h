// How a request shapes the pseudo console that WEDGE_FLAG_PSEUDO_CONSOLE
// asks for: a set directive of kPseudoConsoleVariable, which wedge2 takes
// out of the environment before anything starts (with the bit or without
// it: the program never sees it). Its value is a comma-separated list:
//
//   plain                 the VT sequences are taken out of the stream
//   <columns>x<rows>      the size, each 1 to 32767 (default 80x25)
//
// each item at most once, no blanks; an empty value asks for the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge {

inline constexpr char16_t kPseudoConsoleVariable[] = u"WEDGE_PSEUDO_CONSOLE";
// The request that wedge2 gives the host it starts in the pseudo console
// (wedge2/pseudo_console.h); never a parent's to set.
inline constexpr char16_t kPseudoConsoleHostVariable[] = u"WEDGE_PSEUDO_CONSOLE_HOST";
inline constexpr uint16_t kLargestPseudoConsoleSide = 32767;

struct PseudoConsoleSettings {
    bool plain = false;
    uint16_t columns = 80;
    uint16_t rows = 25;

    bool operator==(const PseudoConsoleSettings&) const = default;
};

// The defaults are left out; the defaults alone give "".
std::u16string WritePseudoConsoleSettings(const PseudoConsoleSettings& settings);

// Absent for any other shape.
std::optional<PseudoConsoleSettings> ReadPseudoConsoleSettings(std::u16string_view text);

// "<columns>x<rows>" alone, as wedge-run's option takes it.
bool ReadPseudoConsoleSize(std::u16string_view text, uint16_t* columns, uint16_t* rows);

}  // namespace wedge
