// The wedge's standard error stream and its framed diagnostics. Our own code
// over WriteFile: the C runtimes disagree on wide formats, buffering and
// conversion, and the parent reads exact bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wedge {

// One placeholder value of formatted writing: "%s" takes text, "%d" a signed
// and "%u" an unsigned 32-bit number.
struct FormatArg {
    enum class Kind { Text, Signed, Unsigned };
    Kind kind;
    std::u16string_view text;
    int32_t signedValue = 0;
    uint32_t unsignedValue = 0;

    FormatArg(std::u16string_view value) : kind(Kind::Text), text(value) {}
    FormatArg(const char16_t* value) : kind(Kind::Text), text(value) {}
    FormatArg(const std::u16string& value) : kind(Kind::Text), text(value) {}
    FormatArg(int32_t value) : kind(Kind::Signed), signedValue(value) {}
    FormatArg(uint32_t value) : kind(Kind::Unsigned), unsignedValue(value) {}
};

// Formats into UTF-16 text, for messages that are built before they are
// reported. Placeholders beyond the arguments given expand to nothing.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

// Takes the standard handles and the error handle's type, once at start-up.
void BindStandardStreams();

// One message each: the cut at a unit above U+00FF ends only this message.
void WriteStandardError(std::u16string_view text);
void WriteStandardErrorFormatted(std::u16string_view format, std::initializer_list<FormatArg> args);

void FlushStandardError();
// The wedge writes to no stream but standard error.
void FlushAllStreams();
// Closes standard input, output and error in that order; a handle that output
// shares with error is released once, with error.
void CloseStandardStreams();

// Framed diagnostic with the calling thread's last-error code.
void ReportError(std::u16string_view message);
// Framed diagnostic with an explicit code and the system's text for it.
void ReportErrorCode(std::u16string_view message, uint32_t code);

}  // namespace wedge
