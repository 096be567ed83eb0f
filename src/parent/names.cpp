/*
 * Looks up fixed texts for the numbers that the C interface reports. Outcomes and endings go
 * through a range check into a table that holds each name in both text types, so the narrow and
 * the wide form cannot drift apart. Codes of failures are matched one by one in a switch. Numbers
 * outside the known ranges get an "unknown" text, never a null pointer.
 */
#include "parent/names.h"

#include "wedge/parent.h"

namespace wedge::parent {
namespace {

// The names in both text types, from one table.
struct Name {
    const char* ascii;
    const char16_t* wide;
};

// Indexed by the outcome's number itself, so the rows must keep the order of the WEDGE_OUTCOME_
// numbers.
constexpr Name kOutcomeNames[] = {
    {"unknown", u"unknown"},           {"exit", u"exit"},       {"not-found", u"not-found"},
    {"cannot-start", u"cannot-start"}, {"refused", u"refused"}, {"lost", u"lost"},
    {"terminated", u"terminated"},
};

// Indexed by the ending's number in the same way; a new ending needs a row here and a new upper
// bound in EndingEntry.
constexpr Name kEndingNames[] = {
    {"none", u"none"},
    {"exited", u"exited"},
    {"interrupted", u"interrupted"},
    {"terminated", u"terminated"},
    {"channel-ended", u"channel-ended"},
    {"wedge-ended", u"wedge-ended"},
    {"console-closed", u"console-closed"},
};

constexpr Name kUnknown = {"unknown", u"unknown"};

const Name& OutcomeEntry(int outcome) {
    // Negative numbers are turned away here as well, before they can become an index.
    if (outcome < WEDGE_OUTCOME_EXIT || outcome > WEDGE_OUTCOME_TERMINATED) return kUnknown;
    return kOutcomeNames[outcome];
}

const Name& EndingEntry(int ending) {
    if (ending < WEDGE_ENDING_NONE || ending > WEDGE_ENDING_CONSOLE_CLOSED) return kUnknown;
    return kEndingNames[ending];
}

}  // namespace

const char* OutcomeName(int outcome) {
    return OutcomeEntry(outcome).ascii;
}

const char16_t* OutcomeText(int outcome) {
    return OutcomeEntry(outcome).wide;
}

const char* EndingNameOf(int ending) {
    return EndingEntry(ending).ascii;
}

const char16_t* EndingText(int ending) {
    return EndingEntry(ending).wide;
}

// The texts have no capital and no full stop, so they can be set into a longer sentence.
const char16_t* ErrorText(int code) {
    switch (code) {
        case WEDGE_OK:
            return u"no failure";
        case WEDGE_E_ARGUMENT:
            return u"an argument of the call is missing or out of range";
        case WEDGE_E_NO_MEMORY:
            return u"memory ran out";
        case WEDGE_E_INCOMPLETE:
            return u"the request names no working directory or no program";
        case WEDGE_E_INVALID_TEXT:
            return u"a text of the request cannot be passed on";
        case WEDGE_E_TOO_LONG:
            return u"the request is too long for a command line";
        case WEDGE_E_WEDGE_NOT_FOUND:
            return u"the wedge is not there";
        case WEDGE_E_SYSTEM:
            return u"the system refused a step of the run";
        case WEDGE_E_STATE:
            return u"the call does not fit this point of the run";
        case WEDGE_E_INPUT_CLOSED:
            return u"the program's input is closed";
        case WEDGE_E_TIMEOUT:
            return u"the run has not ended yet";
        case WEDGE_E_UNSUPPORTED:
            return u"the run cannot do this";
        default:
            return u"unknown failure";
    }
}

}  // namespace wedge::parent
