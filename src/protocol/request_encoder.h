// Building a command tail for the wedge from structured input: environment
// directives, the end flag, the flags value and the command, then percent
// escapes over the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wedge {

enum class DirectiveKind : char16_t {
    Set = u'r',
    Prepend = u'p',
    Append = u'a',
    Information = u'i',
};

struct Directive {
    DirectiveKind kind = DirectiveKind::Set;
    std::u16string name;
    std::u16string value;

    bool operator==(const Directive&) const = default;
};

inline constexpr char16_t kNotFoundMessageKeyword[] = u"NOT_FOUND_MESSAGE";
inline constexpr char16_t kAddAppletviewerClasspathKeyword[] = u"ADD_APPLETVIEWER_CLASSPATH";
inline constexpr char16_t kAddEmulatorClasspathKeyword[] = u"ADD_EMULATOR_CLASSPATH";

struct Request {
    std::vector<Directive> directives;
    int32_t flags = 0x04;
    std::u16string command;
};

// NAME or VALUE as the directive section carries it: every backslash doubled,
// a double quote as \d and an apostrophe as \q. No unit of the result is a
// backslash outside a pair, so nothing in it can open or close a directive or
// end the section, and it never begins with a quote (the leading-quote form).
std::u16string EscapeDirectiveText(std::u16string_view text);

// The decoded tail: NAME\kVALUE\n for each directive, the end flag \e, the
// flags in decimal and, after one space, the command. The wedge skips white
// space in front of the command, so leading white space of `command` does not
// arrive; every other unit does.
std::u16string BuildDecodedTail(const Request& request);

// The tail that the wedge's command line carries after its own path and a
// space. Absent when a text holds a NUL, which cannot travel.
std::optional<std::u16string> EncodeRequest(const Request& request);

// --- The command --------------------------------------------------------------

// A directory or program token for the wedge's and wedge2's token rules:
// quoted when empty, when it holds a blank or a quote, or when it begins with
// a unit outside printable ASCII; a quote inside as "".
std::u16string QuoteToken(std::u16string_view token);

// An argument for the program's CommandLineToArgvW rules: quoted when empty
// or when it holds white space or a quote; backslashes doubled only where a
// quote follows them.
std::u16string QuoteProgramArgument(std::u16string_view argument);

// directory, program and arguments as one command text.
std::u16string BuildCommand(std::u16string_view directory, std::u16string_view program,
                            const std::vector<std::u16string>& arguments);

}  // namespace wedge
