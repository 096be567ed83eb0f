// The exit-status channel from wedge2 to a parent that asks for it. The
// wedge ends with 0 whatever happened, so the status goes around it: the
// parent makes a pipe, puts its inheritable write end's value into the
// request as a set directive of kStatusHandleVariable, and the wedge's
// environment and handles carry it on to wedge2. wedge2 takes the variable
// out and keeps the handle from the program, then writes one record:
//
//   exit <status>\n          the program ended; its 32-bit status, unsigned
//   not-found <code>\n       the program or its directory is not there
//   cannot-start <code>\n    the program is there but could not be started
//   refused <status>\n       wedge2 could not use its command line
//
// ASCII, one line; <code> is the system's error code, <status> a decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wedge {

inline constexpr char16_t kStatusHandleVariable[] = u"WEDGE_STATUS_HANDLE";

enum class Outcome { Exit, NotFound, CannotStart, Refused };

struct StatusRecord {
    Outcome outcome = Outcome::Exit;
    uint32_t value = 0;

    bool operator==(const StatusRecord&) const = default;
};

std::string WriteStatusRecord(const StatusRecord& record);

// The first line of `bytes`; absent when it is missing, unfinished or of
// another shape.
std::optional<StatusRecord> ReadStatusRecord(std::string_view bytes);

// The variable's value for a handle, and back: a decimal number that fits
// 32 bits (inheritable handle values do).
std::u16string StatusHandleText(uint32_t handleValue);
std::optional<uint32_t> ReadStatusHandleText(std::u16string_view text);

// A failed start, by the system's code: not there, or there but not startable.
Outcome OutcomeOfStartFailure(uint32_t code);

}  // namespace wedge
