/*
 * Holds both ends of the echo report's text form, so that the child that writes it and the tests
 * that read it agree on each byte. EchoEscape turns text into UTF-8 without raw control characters
 * below 0x20, which keeps each value on one line; Unescape reverses it. ReadEchoReport picks the
 * report's lines out of a mixed stream and sorts them into an EchoReport by key. A new kind of
 * line has to be added to both the child and this reader.
 */
#include "echo_report.h"

#include <algorithm>
#include <cwchar>

#include "harness.h"

namespace e2e {

std::wstring EchoProgram() {
    return Join(E2eDir(), L"echo_child.exe");
}

std::vector<std::wstring> EnvironmentNames() {
    std::vector<std::wstring> names;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of zero-terminated entries closed by an empty one, so each step goes one
    // past the entry's own zero.
    for (const wchar_t* entry = block; entry != nullptr && *entry != 0; entry += wcslen(entry) + 1) {
        // The search starts at the second character, so "=C:=C:\work" gives the name "=C:" and not
        // an empty one.
        const wchar_t* equals = wcschr(entry + 1, L'=');
        names.emplace_back(entry, equals ? static_cast<size_t>(equals - entry) : wcslen(entry));
    }
    if (block) FreeEnvironmentStringsW(block);
    return names;
}

std::string EchoNames(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::wstring& name : names) text += (text.empty() ? "" : ";") + EchoEscape(name);
    return text;
}

std::string EchoEscape(const std::wstring& text) {
    std::string out;
    for (char byte : Narrow(text)) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
        // characters.
        const unsigned char unit = static_cast<unsigned char>(byte);
        if (unit == '\\') {
            out += "\\\\";
        } else if (unit == '\r') {
            out += "\\r";
        } else if (unit == '\n') {
            out += "\\n";
        } else if (unit < 0x20) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // High digit first: 0x1B gives 1 and then B, written \x1B.
            out.push_back(kHex[unit >> 4]);
            out.push_back(kHex[unit & 15]);
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

namespace {

std::wstring Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        if (next == 'r') {
            bytes.push_back('\r');
        } else if (next == 'n') {
            bytes.push_back('\n');
        } else if (next == 'x' && i + 2 < text.size()) {
            // In "\x1B" i stands on the x, so the two digits are at i + 1 and i + 2; the step
            // below moves onto the last of them.
            bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            bytes.push_back(next);
        }
    }
    return Widen(bytes);
}

}  // namespace

EchoReport ReadEchoReport(const std::string& bytes) {
    EchoReport report;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        // Skips the CR LF; after a last line without one, start lies past the size and the loop
        // ends.
        start = end + 2;
        const std::string prefix = "echo: ";
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string body = line.substr(prefix.size());
        const size_t equals = body.find('=');
        const std::string key = body.substr(0, equals);
        // Splits at the first '=' only, so "env A=b=c" gives the value "b=c".
        const std::string value = equals == std::string::npos ? "" : body.substr(equals + 1);
        if (key == "line") {
            report.commandLine = Unescape(value);
        } else if (key == "arg") {
            report.arguments.push_back(Unescape(value));
        } else if (key == "cwd") {
            report.currentDirectory = Unescape(value);
        } else if (key.rfind("env ", 0) == 0) {
            report.environment[Unescape(key.substr(4))] = Unescape(value);
        } else if (key.rfind("unset ", 0) == 0) {
            // An entry without a value means the child looked and found the variable unset; a name
            // missing from the map was not reported at all.
            report.environment[Unescape(key.substr(6))] = std::nullopt;
        } else if (key == "names") {
            report.names = value;
        } else if (key == "stdin") {
            report.inputLine = Unescape(value);
        } else if (key == "pid") {
            report.processId = static_cast<DWORD>(std::stoul(value));
        } else if (key == "grandchild") {
            report.grandchildId = static_cast<DWORD>(std::stoul(value));
        } else if (key == "spawn-error") {
            report.spawnError = static_cast<DWORD>(std::stoul(value));
        } else if (key == "end") {
            report.complete = true;
        }
    }
    return report;
}

}  // namespace e2e
