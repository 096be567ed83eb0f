/*
 * Turns parsed options into a series of calls on one request. Every text is checked for NUL before
 * the first call, because the calls take bare pointers to terminated strings and would see such a
 * text cut short. After that the code of each call goes through one lambda that keeps the first
 * failure; the later calls are still made, but their codes no longer count.
 */
#include "wedge_run/run_request.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/wedge2_command_line.h"

namespace wedge::run {
namespace {

// The pointer leads into the string's own buffer, so it holds as long as the string lives
// unchanged. The cast relies on both character types being 16 bits wide.
const wedge_char* Text(const std::u16string& text) {
    return reinterpret_cast<const wedge_char*>(text.c_str());
}

bool HoldsNul(const std::u16string& text) {
    return text.find(u'\0') != std::u16string::npos;
}

bool AnyTextHoldsNul(const Options& options) {
    for (const Directive& directive : options.directives)
        if (HoldsNul(directive.name) || HoldsNul(directive.value)) return true;
    for (const std::u16string& argument : options.arguments)
        if (HoldsNul(argument)) return true;
    return HoldsNul(options.directory) || HoldsNul(options.program) ||
           (options.wedgePath && HoldsNul(*options.wedgePath));
}

// Set, prepend and append have a call each. The information directives share one kind and are told
// apart by name; a name that is neither of the two compared here ends up as the emulator class
// path.
int AddDirective(wedge_request* request, const Directive& directive) {
    switch (directive.kind) {
        case DirectiveKind::Set:
            return wedge_request_set(request, Text(directive.name), Text(directive.value));
        case DirectiveKind::Prepend:
            return wedge_request_prepend(request, Text(directive.name), Text(directive.value));
        case DirectiveKind::Append:
            return wedge_request_append(request, Text(directive.name), Text(directive.value));
        case DirectiveKind::Information:
            break;
    }
    if (directive.name == kNotFoundMessageKeyword)
        return wedge_request_not_found_message(request, Text(directive.value));
    return wedge_request_add_classpath(request, directive.name == kAddAppletviewerClasspathKeyword
                                                    ? WEDGE_CLASSPATH_APPLETVIEWER
                                                    : WEDGE_CLASSPATH_EMULATOR);
}

// No duration gives 0, and 5,000,000,000 gives 4,294,967,295.
uint32_t Milliseconds(const std::optional<uint64_t>& duration) {
    // The library's limit is 32 bits of milliseconds, some 49 days; a longer
    // one is that.
    return static_cast<uint32_t>(std::min<uint64_t>(duration.value_or(0), UINT32_MAX));
}

}  // namespace

Built BuildRequest(const Options& options, wedge_request* request) {
    if (AnyTextHoldsNul(options))
        return {WEDGE_E_INVALID_TEXT,
                u"a text of the request holds a NUL character, which cannot be passed on."};
    Built built;
    // The message is copied at the first failure, since the calls that follow work on the same
    // request and could replace it.
    const auto step = [&](int code) {
        if (built.code != WEDGE_OK || code == WEDGE_OK) return;
        built.code = code;
        built.message = std::u16string(reinterpret_cast<const char16_t*>(wedge_request_message(request)));
    };
    for (const Directive& directive : options.directives) step(AddDirective(request, directive));
    step(wedge_request_set_flags(request, FlagsFor(options)));
    if (options.pseudoConsole != Options::PseudoConsole::None)
        step(wedge_request_set_pseudo_console(request,
                                              options.pseudoConsole == Options::PseudoConsole::Plain
                                                  ? WEDGE_PSEUDO_CONSOLE_PLAIN
                                                  : WEDGE_PSEUDO_CONSOLE_TERMINAL,
                                              options.ptyColumns, options.ptyRows));
    // GNU timeout's 0 is no limit, and so is the kill-after without one.
    const uint32_t limit = Milliseconds(options.timeoutMs);
    if (limit != 0) step(wedge_request_set_time_limit(request, limit, Milliseconds(options.killAfterMs)));
    if (options.waitForDebugger) step(wedge_request_set_suspended(request, 1));
    if (options.separateStderr) step(wedge_request_set_separate_errors(request, 1));
    // Without a path no call is made, which leaves finding the wedge to the library.
    if (options.wedgePath) step(wedge_request_set_wedge(request, Text(*options.wedgePath)));
    step(wedge_request_set_directory(request, Text(options.directory)));
    step(wedge_request_set_program(request, Text(options.program)));
    for (const std::u16string& argument : options.arguments)
        step(wedge_request_add_argument(request, Text(argument)));
    return built;
}

}  // namespace wedge::run
