/*
 * Formats diagnostics and writes them as single bytes to standard error through one buffer in a
 * shared state. BindStandardStreams has to run first, since until then the error stream counts as
 * closed and text is dropped. MessageWriter fills the buffer, which goes out after each message
 * for a character device, and otherwise when it is full, flushed or closed. The ReportError
 * functions add the system's error number and text on top of this path.
 */
#include "wedge/driver/diagnostics.h"

#include <array>

#include "common/wide_text.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace wedge {
namespace {

using platform::Handle;

constexpr size_t kBufferSize = 4096;

struct StandardStreams {
    Handle input = nullptr;
    Handle output = nullptr;
    Handle error = nullptr;
    bool errorUsable = false;
    // Character devices and a missing handle get each message on its own.
    bool perMessage = true;
    bool errorClosed = true;
    std::array<unsigned char, kBufferSize> buffer{};
    // Stays below kBufferSize between bytes, because PutByte hands the buffer over as soon as it
    // is full; that keeps its next index in range.
    size_t used = 0;
};

StandardStreams streams;

// Hands the buffer to the handle; false when the text was lost.
bool HandOver() {
    size_t count = streams.used;
    // Emptied before the checks, so text that cannot be written is dropped and the buffer has room
    // again.
    streams.used = 0;
    if (count == 0) return true;
    if (!streams.errorUsable || streams.errorClosed) return false;
    uint32_t written = 0;
    return platform::WriteFile(streams.error, streams.buffer.data(), static_cast<uint32_t>(count), &written);
}

// Converts the units of one message to bytes as they are produced.
class MessageWriter {
public:
    // False once the message has been cut.
    bool Put(char16_t unit) {
        if (stopped_) return false;
        // A unit up to 0xFF becomes the byte of the same value. A larger one cuts the message
        // there: "a", U+20AC, "b" leaves just "a", which is still delivered.
        if (unit > 0xFF) {
            stopped_ = true;
            return false;
        }
        // A line feed goes out as CR LF. The buffer may fill between the two, so the pair can be
        // split over two writes.
        if (unit == u'\n' && !PutByte(0x0D)) return false;
        return PutByte(static_cast<unsigned char>(unit));
    }

    bool Put(std::u16string_view text) {
        for (char16_t unit : text)
            if (!Put(unit)) return false;
        return true;
    }

    void Finish() {
        if (streams.perMessage) HandOver();
    }

private:
    bool PutByte(unsigned char byte) {
        streams.buffer[streams.used++] = byte;
        if (streams.used == kBufferSize && !HandOver()) {
            // A failed hand-over of a full buffer loses the rest of the message.
            stopped_ = true;
            return false;
        }
        return true;
    }

    bool stopped_ = false;
};

// Runs the format through `put`, which returns false to stop.
template <typename Put>
void ExpandFormat(std::u16string_view format, std::initializer_list<FormatArg> args, Put&& put) {
    const FormatArg* next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char16_t unit = format[i];
        // The letter only marks a placeholder; the argument's own kind decides how it is printed.
        // Any other percent sign is copied as it stands, so "%%" prints both signs.
        if (unit == u'%' && i + 1 < format.size()) {
            char16_t kind = format[i + 1];
            if (kind == u's' || kind == u'd' || kind == u'u') {
                ++i;
                // A placeholder with no argument left prints nothing, and surplus arguments are
                // ignored.
                if (next == args.end()) continue;
                const FormatArg& arg = *next++;
                bool more = true;
                switch (arg.kind) {
                    case FormatArg::Kind::Text:
                        more = put(arg.text);
                        break;
                    case FormatArg::Kind::Signed:
                        more = put(std::u16string_view(DecimalText(arg.signedValue)));
                        break;
                    case FormatArg::Kind::Unsigned:
                        more = put(std::u16string_view(DecimalText(arg.unsignedValue)));
                        break;
                }
                if (!more) return;
                continue;
            }
        }
        if (!put(std::u16string_view(&format[i], 1))) return;
    }
}

}  // namespace

std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args) {
    std::u16string text;
    // This sink never stops the expansion, so units above 0xFF and bare line feeds are kept,
    // unlike on the way to standard error.
    ExpandFormat(format, args, [&](std::u16string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

void BindStandardStreams() {
    // Binding again starts from an empty buffer, so text still pending has to be flushed before.
    streams = StandardStreams{};
    streams.input = platform::GetStdHandle(platform::StdHandle::Input);
    streams.output = platform::GetStdHandle(platform::StdHandle::Output);
    streams.error = platform::GetStdHandle(platform::StdHandle::Error);
    streams.errorUsable = false;
    streams.perMessage = true;
    if (platform::IsUsableHandle(streams.error)) {
        // GetFileType returns the unknown type both for a failure and for a type it cannot name.
        // Only the last error tells them apart, so a stale one is cleared first.
        platform::SetLastError(0);
        uint32_t type = platform::GetFileType(streams.error);
        bool known = type != platform::kFileTypeUnknown || platform::GetLastError() == 0;
        streams.errorUsable = known;
        streams.perMessage = !known || type == platform::kFileTypeChar;
    }
    streams.errorClosed = !streams.errorUsable;
}

void WriteStandardError(std::u16string_view text) {
    MessageWriter writer;
    writer.Put(text);
    writer.Finish();
}

void WriteStandardErrorFormatted(std::u16string_view format, std::initializer_list<FormatArg> args) {
    MessageWriter writer;
    // One writer takes all the pieces, so a cut inside an argument ends the whole message.
    ExpandFormat(format, args, [&](std::u16string_view piece) { return writer.Put(piece); });
    writer.Finish();
}

void FlushStandardError() {
    HandOver();
}

void FlushAllStreams() {
    FlushStandardError();
}

void CloseStandardStreams() {
    Handle error = streams.error;
    // The streams may share one handle, and the comparisons keep it from being closed twice. The
    // error handle goes last because the flush still writes to it.
    if (platform::IsUsableHandle(streams.input) && streams.input != error)
        platform::CloseHandle(streams.input);
    if (platform::IsUsableHandle(streams.output) && streams.output != error &&
        streams.output != streams.input)
        platform::CloseHandle(streams.output);
    FlushStandardError();
    if (platform::IsUsableHandle(error)) platform::CloseHandle(error);
    streams.errorClosed = true;
}

void ReportError(std::u16string_view message) {
    // The last error is read before any formatting or writing, whose own system calls could
    // replace it.
    ReportErrorCode(message, platform::GetLastError());
}

void ReportErrorCode(std::u16string_view message, uint32_t code) {
    if (code == 0) {
        WriteStandardErrorFormatted(u"\n ----Tolvek wedge%s\n", {message});
        return;
    }
    // Without a system text the quotes stay empty.
    const platform::SystemText text(code);
    // The message follows "wedge" directly, so it must bring its own separator. The code is
    // printed signed: 0x80070005 appears as -2147024891.
    WriteStandardErrorFormatted(u"\n ----Tolvek wedge%s\n     error # %d \"%s\".\n",
                                {message, static_cast<int32_t>(code), text.text()});
}

}  // namespace wedge
