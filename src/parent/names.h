// The names of outcomes and endings, and the sentences of the codes, all as
// NUL-terminated literals, in both text types where the C interface has
// both.
#pragma once

namespace wedge::parent {

const char* OutcomeName(int outcome);
const char16_t* OutcomeText(int outcome);
const char* EndingNameOf(int ending);
const char16_t* EndingText(int ending);
const char16_t* ErrorText(int code);

}  // namespace wedge::parent
