// The request's C calls, whose calls belong to one thread at a time.
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "parent/chain_rules.h"
#include "parent/request.h"
#include "protocol/chain_variables.h"
#include "protocol/pseudo_console_settings.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/parent.h"

// Texts cross the C boundary by casting pointers, which needs units of equal size.
static_assert(sizeof(wedge_char) == sizeof(char16_t), "UTF-16 on both sides");

namespace wedge::parent {
namespace {

// Shared by the two setters that can meet this conflict, whichever is called second.
constexpr char16_t kOneOutput[] =
    u"a pseudo console has one output: the program's standard error cannot be kept apart in it.";

// No copy is made: the pointer is good only until `text` changes or is destroyed.
const wedge_char* Wide(const std::u16string& text) {
    return reinterpret_cast<const wedge_char*>(text.c_str());
}

// Needs a NUL-terminated text that is not null, so callers test for null first. The copy lets the
// C caller free its own text afterwards.
std::u16string Utf16(const wedge_char* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Returns the code it was given, so a step can store its message and leave in one statement.
int Fail(wedge_request* request, int code, std::u16string message) {
    request->message = std::move(message);
    return code;
}

// Runs `step` with the request's message cleared; memory that runs out is a
// failure like any other, never an exception through C.
template <typename Step>
int Guarded(wedge_request* request, Step&& step) {
    // Tested outside the step, since a null request has nowhere to keep a message.
    if (request == nullptr) return WEDGE_E_ARGUMENT;
    try {
        // An earlier failure's text must not outlive a later success. Pointers from
        // wedge_request_message are therefore stale after this.
        request->message.clear();
        return step();
    } catch (const std::bad_alloc&) {
        // No text is stored for this failure, because storing one could need memory again; the
        // code alone reports it.
        request->message.clear();
        return WEDGE_E_NO_MEMORY;
    }
}

int AddDirective(wedge_request* request, DirectiveKind kind, const wedge_char* name,
                 const wedge_char* value) {
    return Guarded(request, [&] {
        if (name == nullptr || value == nullptr)
            return Fail(request, WEDGE_E_ARGUMENT, u"a name or value is missing.");
        // The search for "=" starts at index 1, so "=C:" passes while "A=B" is refused. An empty
        // value is allowed; only a null one is refused.
        const std::u16string text = Utf16(name);
        // "=C:" names are the system's own; "=" anywhere else ends the name.
        if (text.empty() || text.find(u'=', 1) != std::u16string::npos)
            return Fail(request, WEDGE_E_ARGUMENT,
                        u"a variable's name must not be empty or hold \"=\" after its first character: \"" +
                            text + u"\".");
        // The channels and the pseudo console are the library's to ask for.
        if (wedge::IsChainVariable(text))
            return Fail(request, WEDGE_E_ARGUMENT,
                        u"\"" + text +
                            u"\" is a variable of the chain's own, which wedge2 reads for itself: a request "
                            u"cannot set it.");
        // Added after every check has passed, so a refused call leaves the directives as they
        // were. Calls with the same name add up and keep their order.
        request->directives.push_back({kind, text, Utf16(value)});
        return WEDGE_OK;
    });
}

// `what` opens the failure's sentence, as in "the program is missing." Null is a failure here and
// does not clear the field; an empty text is stored.
int SetText(wedge_request* request, const wedge_char* text, std::optional<std::u16string>* field,
            const char16_t* what) {
    return Guarded(request, [&] {
        if (text == nullptr) return Fail(request, WEDGE_E_ARGUMENT, std::u16string(what) + u" is missing.");
        *field = Utf16(text);
        return WEDGE_OK;
    });
}

}  // namespace
}  // namespace wedge::parent

using wedge::parent::Guarded;
using wedge::parent::kOneOutput;

extern "C" {

int wedge_request_create(wedge_request** request) {
    // Without a place for the result there is nothing to create. When memory runs out, the
    // caller's pointer is set to null.
    if (request == nullptr) return WEDGE_E_ARGUMENT;
    *request = new (std::nothrow) wedge_request;
    return *request != nullptr ? WEDGE_OK : WEDGE_E_NO_MEMORY;
}

void wedge_request_free(wedge_request* request) {
    // Null is allowed, as delete ignores it. Texts that the request returned end with it.
    delete request;
}

const wedge_char* wedge_request_message(const wedge_request* request) {
    // Leaves the message in place, so it can be read more than once after a failure.
    return request != nullptr ? wedge::parent::Wide(request->message)
                              : reinterpret_cast<const wedge_char*>(u"");
}

int wedge_request_set(wedge_request* request, const wedge_char* name, const wedge_char* value) {
    return wedge::parent::AddDirective(request, wedge::DirectiveKind::Set, name, value);
}

int wedge_request_prepend(wedge_request* request, const wedge_char* name, const wedge_char* value) {
    return wedge::parent::AddDirective(request, wedge::DirectiveKind::Prepend, name, value);
}

int wedge_request_append(wedge_request* request, const wedge_char* name, const wedge_char* value) {
    return wedge::parent::AddDirective(request, wedge::DirectiveKind::Append, name, value);
}

int wedge_request_not_found_message(wedge_request* request, const wedge_char* text) {
    return Guarded(request, [&] {
        if (text == nullptr)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT, u"the message is missing.");
        // Kept as given; RequestOf prepares it for the wedge's quoting.
        request->directives.push_back(
            {wedge::DirectiveKind::Information, wedge::kNotFoundMessageKeyword, wedge::parent::Utf16(text)});
        // A second message does not replace the first; both stay in the list, and
        // LongestWedge2Line measures the longest.
        return WEDGE_OK;
    });
}

int wedge_request_add_classpath(wedge_request* request, int which) {
    return Guarded(request, [&] {
        // Takes one addition per call; a caller that wants both calls twice.
        if (which != WEDGE_CLASSPATH_APPLETVIEWER && which != WEDGE_CLASSPATH_EMULATOR)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT,
                                       u"the classpath request is neither WEDGE_CLASSPATH_APPLETVIEWER nor "
                                       u"WEDGE_CLASSPATH_EMULATOR.");
        // The keyword in the name says everything, so the value stays empty.
        request->directives.push_back({wedge::DirectiveKind::Information,
                                       which == WEDGE_CLASSPATH_APPLETVIEWER
                                           ? wedge::kAddAppletviewerClasspathKeyword
                                           : wedge::kAddEmulatorClasspathKeyword,
                                       {}});
        return WEDGE_OK;
    });
}

int wedge_request_set_flags(wedge_request* request, int32_t flags) {
    return Guarded(request, [&] {
        // Replaces the whole value, the default mode included, so the caller has to pass the mode
        // along with any other bits. The bits for the channels and the pseudo console are set
        // later, on the built copy.
        request->flags = flags;
        return WEDGE_OK;
    });
}

int wedge_request_set_time_limit(wedge_request* request, uint32_t milliseconds, uint32_t kill_after) {
    return Guarded(request, [&] {
        // 0 for both is accepted and removes a limit set earlier.
        if (milliseconds == 0 && kill_after != 0)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT, u"a kill-after needs a time limit.");
        request->timeLimitMs = milliseconds;
        request->killAfterMs = kill_after;
        return WEDGE_OK;
    });
}

int wedge_request_set_pseudo_console(wedge_request* request, int mode, int columns, int rows) {
    return Guarded(request, [&] {
        using Mode = wedge_request::PseudoConsole;
        // The mode, the size and the conflict are all checked before a field changes, so a refused
        // call keeps the earlier settings.
        if (mode != WEDGE_PSEUDO_CONSOLE_OFF && mode != WEDGE_PSEUDO_CONSOLE_TERMINAL &&
            mode != WEDGE_PSEUDO_CONSOLE_PLAIN)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT,
                                       u"the pseudo console's mode is neither WEDGE_PSEUDO_CONSOLE_OFF, "
                                       u"WEDGE_PSEUDO_CONSOLE_TERMINAL nor WEDGE_PSEUDO_CONSOLE_PLAIN.");
        // Only 0 for both sides means the default: 0 columns with 25 rows fails the range check
        // below.
        const bool defaultSize = columns == 0 && rows == 0;
        // Applies to WEDGE_PSEUDO_CONSOLE_OFF as well, so turning it off still needs a valid size
        // or 0 for both.
        if (!defaultSize && (columns < 1 || rows < 1 || columns > wedge::kLargestPseudoConsoleSide ||
                             rows > wedge::kLargestPseudoConsoleSide))
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT,
                                       u"the pseudo console's size takes 1 to 32767 columns and rows, or 0 "
                                       u"for both (80x25).");
        // The counterpart of the test in wedge_request_set_separate_errors: together they refuse
        // the pair in either order.
        if (mode != WEDGE_PSEUDO_CONSOLE_OFF && request->separateErrors)
            return wedge::parent::Fail(request, WEDGE_E_UNSUPPORTED, kOneOutput);
        request->pseudoConsole = mode == WEDGE_PSEUDO_CONSOLE_OFF        ? Mode::Off
                                 : mode == WEDGE_PSEUDO_CONSOLE_TERMINAL ? Mode::Terminal
                                                                         : Mode::Plain;
        // The checks above have limited the values, so the narrowing loses nothing.
        request->columns = static_cast<uint16_t>(defaultSize ? 0 : columns);
        request->rows = static_cast<uint16_t>(defaultSize ? 0 : rows);
        return WEDGE_OK;
    });
}

int wedge_request_set_suspended(wedge_request* request, int suspended) {
    return Guarded(request, [&] {
        // Any number other than 0 counts as yes.
        request->suspended = suspended != 0;
        return WEDGE_OK;
    });
}

int wedge_request_set_separate_errors(wedge_request* request, int separate) {
    return Guarded(request, [&] {
        // Turning the separation off is accepted in every mode; only turning it on can conflict.
        if (separate != 0 && request->pseudoConsole != wedge_request::PseudoConsole::Off)
            return wedge::parent::Fail(request, WEDGE_E_UNSUPPORTED, kOneOutput);
        request->separateErrors = separate != 0;
        return WEDGE_OK;
    });
}

int wedge_request_set_directory(wedge_request* request, const wedge_char* directory) {
    // Needed although Guarded tests for null too: the field's address is taken from the request
    // before that test runs.
    if (request == nullptr) return WEDGE_E_ARGUMENT;
    return wedge::parent::SetText(request, directory, &request->directory, u"the working directory");
}

int wedge_request_set_program(wedge_request* request, const wedge_char* program) {
    // Tested here for the same reason as in wedge_request_set_directory.
    if (request == nullptr) return WEDGE_E_ARGUMENT;
    return wedge::parent::SetText(request, program, &request->program, u"the program");
}

int wedge_request_add_argument(wedge_request* request, const wedge_char* argument) {
    return Guarded(request, [&] {
        if (argument == nullptr)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT, u"the argument is missing.");
        // Kept as a separate item and unquoted; the command is put together only when the request
        // is built. The list is ignored while raw arguments are set.
        request->arguments.push_back(wedge::parent::Utf16(argument));
        return WEDGE_OK;
    });
}

int wedge_request_set_raw_arguments(wedge_request* request, const wedge_char* arguments) {
    return Guarded(request, [&] {
        // Null brings the listed arguments back into use. An empty text does not: it is stored and
        // makes the program run without arguments.
        if (arguments == nullptr)
            request->rawArguments.reset();
        else
            request->rawArguments = wedge::parent::Utf16(arguments);
        return WEDGE_OK;
    });
}

int wedge_request_clear_arguments(wedge_request* request) {
    return Guarded(request, [&] {
        // Clears both forms, since raw arguments left behind would hide any that are added next.
        request->arguments.clear();
        request->rawArguments.reset();
        return WEDGE_OK;
    });
}

int wedge_request_set_wedge(wedge_request* request, const wedge_char* path) {
    return Guarded(request, [&] {
        // Null returns to wedge.exe beside the parent's program. An empty path is refused, as it
        // could name no file.
        if (path == nullptr)
            request->wedgePath.reset();
        else if (*path == 0)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT, u"the wedge's path is empty.");
        else
            request->wedgePath = wedge::parent::Utf16(path);
        return WEDGE_OK;
    });
}

const wedge_char* wedge_request_wedge_path(wedge_request* request) {
    // Returns a text and not a code, so it handles null and lack of memory itself instead of going
    // through Guarded.
    if (request == nullptr) return reinterpret_cast<const wedge_char*>(u"");
    try {
        request->message.clear();
        // Kept in the request so that the returned pointer outlives the call; the next call
        // replaces it.
        request->shownWedgePath = wedge::parent::WedgePathOf(*request);
    } catch (const std::bad_alloc&) {
        // An empty text is the only sign that memory ran out.
        request->shownWedgePath.clear();
    }
    return wedge::parent::Wide(request->shownWedgePath);
}

int wedge_request_set_output(wedge_request* request, intptr_t handle) {
    return Guarded(request, [&] {
        // INVALID_HANDLE_VALUE is no handle; 0 asks for the run's own stream.
        if (handle == -1)
            return wedge::parent::Fail(request, WEDGE_E_ARGUMENT, u"the output is not a handle.");
        // Only the number is stored: the handle is neither duplicated nor closed here.
        request->output = handle;
        return WEDGE_OK;
    });
}

int wedge_request_check(wedge_request* request) {
    return Guarded(request, [&] {
        // The real handles do not exist yet, so the widest value stands in for each and the line
        // is measured at its longest.
        const uint32_t widest = wedge::parent::kWidestHandleValue;
        // A full preparation whose result is dropped. It also looks for the wedge's file, so the
        // answer can change between this check and a start.
        const wedge::parent::Prepared prepared = wedge::parent::Prepare(
            *request,
            {widest, widest, request->separateErrors ? std::optional<uint32_t>(widest) : std::nullopt});
        if (!prepared.failure) return WEDGE_OK;
        // The failure is local to this call, so its message is copied into the request for
        // wedge_request_message.
        return wedge::parent::Fail(request, prepared.failure->code, prepared.failure->message);
    });
}

}  // extern "C"
