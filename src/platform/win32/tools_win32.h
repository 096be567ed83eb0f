// Text output and small Win32 helpers shared by wedge2 and wedge-run.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace wedge_tools {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on both sides");

inline const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* Wide(std::u16string& text) {
    return reinterpret_cast<wchar_t*>(text.data());
}
inline std::u16string Utf16(const wchar_t* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// Every byte, in as many writes as it takes. False when a write fails.
bool WriteAll(HANDLE handle, const char* bytes, size_t size);

// Text to a standard handle: a console gets it as UTF-16, anything else as
// UTF-8, so that no code page cuts it.
void WriteText(HANDLE handle, std::u16string_view text);

// The system's text for an error code, without its line end; empty when the
// system has none.
std::u16string SystemText(DWORD code);

// Text from a call that fills a buffer: `fill(buffer, size)` returns the
// length it wrote, the size it needs when the buffer is too small, or 0 when
// it fails. The buffer grows until the text fits; false on failure.
template <typename Fill>
bool ReadGrowing(Fill fill, std::u16string* text) {
    std::u16string buffer(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length =
            fill(reinterpret_cast<wchar_t*>(buffer.data()), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            *text = std::move(buffer);
            return true;
        }
        buffer.assign(length, u'\0');
    }
}

// The value of an environment variable; absent when it is not set.
bool ReadVariable(const wchar_t* name, std::u16string* value);

// A job that ends every process in it when its last handle closes; a process
// that asks to break away may. Null when the system refuses one.
HANDLE MakeKillOnCloseJob();

}  // namespace wedge_tools
