/*
 * Turns a 32-bit status into text for people, with a constant table as the only source of names.
 * DescribeStatus joins the other two functions: it starts from the decimal form, asks StatusName
 * for a name, and adds the HexStatus form when the value is large or named. Nothing here keeps
 * state between calls.
 */
#include "common/status_names.h"

#include <string>

#include "common/wide_text.h"

namespace wedge {
namespace {

// One table row; the name views a string literal, so it stays valid for the whole run.
struct StatusEntry {
    uint32_t status;
    std::u16string_view name;
};

// The codes a program's end shows when it did not choose its status.
constexpr StatusEntry kStatuses[] = {
    {0x80000003u, u"STATUS_BREAKPOINT"},
    {0x80000004u, u"STATUS_SINGLE_STEP"},
    {0xC0000005u, u"STATUS_ACCESS_VIOLATION"},
    {0xC0000006u, u"STATUS_IN_PAGE_ERROR"},
    {0xC0000008u, u"STATUS_INVALID_HANDLE"},
    {0xC000000Du, u"STATUS_INVALID_PARAMETER"},
    {0xC0000017u, u"STATUS_NO_MEMORY"},
    {0xC000001Du, u"STATUS_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, u"STATUS_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, u"STATUS_INVALID_DISPOSITION"},
    {0xC000008Cu, u"STATUS_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, u"STATUS_FLOAT_DENORMAL_OPERAND"},
    {0xC000008Eu, u"STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, u"STATUS_FLOAT_INEXACT_RESULT"},
    {0xC0000090u, u"STATUS_FLOAT_INVALID_OPERATION"},
    {0xC0000091u, u"STATUS_FLOAT_OVERFLOW"},
    {0xC0000092u, u"STATUS_FLOAT_STACK_CHECK"},
    {0xC0000093u, u"STATUS_FLOAT_UNDERFLOW"},
    {0xC0000094u, u"STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000095u, u"STATUS_INTEGER_OVERFLOW"},
    {0xC0000096u, u"STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FDu, u"STATUS_STACK_OVERFLOW"},
    {0xC0000135u, u"STATUS_DLL_NOT_FOUND"},
    {0xC0000138u, u"STATUS_ORDINAL_NOT_FOUND"},
    {0xC0000139u, u"STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013Au, u"STATUS_CONTROL_C_EXIT"},
    {0xC0000142u, u"STATUS_DLL_INIT_FAILED"},
    {0xC000026Bu, u"STATUS_DLL_INIT_FAILED_LOGOFF"},
    {0xC0000374u, u"STATUS_HEAP_CORRUPTION"},
    {0xC0000409u, u"STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417u, u"STATUS_INVALID_CRUNTIME_PARAMETER"},
    {0xC0000420u, u"STATUS_ASSERTION_FAILURE"},
    {0xC000041Du, u"STATUS_FATAL_USER_CALLBACK_EXCEPTION"},
};

}  // namespace

// A linear scan, so the table needs no sorted order. The first match wins, and the returned view
// needs no freeing.
std::u16string_view StatusName(uint32_t status) {
    for (const StatusEntry& entry : kStatuses)
        if (entry.status == status) return entry.name;
    return {};
}

std::u16string HexStatus(uint32_t status) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"0x";
    // Takes four bits at a time from the top, so leading zeros are kept: 5 becomes 0x00000005.
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kDigits[(status >> shift) & 0xF]);
    return text;
}

std::u16string DescribeStatus(uint32_t status) {
    std::u16string text = DecimalText(status);
    const std::u16string_view name = StatusName(status);
    // An ordinary exit code stays plain: 3 gives "3". An unnamed larger one such as 65536 gives
    // "65536 (0x00010000)".
    if (status <= 0xFFFF && name.empty()) return text;
    text += u" (" + HexStatus(status);
    if (!name.empty()) text += u" " + std::u16string(name);
    return text + u")";
}

}  // namespace wedge
