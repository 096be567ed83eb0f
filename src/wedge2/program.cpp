/*
 * Cuts the wedge's command into working directory, program and raw arguments, and builds a command
 * line from a program path and such arguments. It also words the texts for a run's end and for a
 * failed start. The functions share no state, but the rebuild relies on the split leaving the
 * blanks in front of the arguments.
 */
#include "wedge2/program.h"

#include "common/status_names.h"
#include "common/target_tokens.h"
#include "common/wide_text.h"

namespace wedge::wedge2 {
namespace {

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

}  // namespace

bool SplitProgramCommand(const std::u16string& command, ProgramCommand* split) {
    const char16_t* position = command.c_str();
    ProgramCommand result;
    // Each call moves `position` past its token, so the directory has to be taken first. On false
    // `*split` is untouched.
    if (!TakeTargetToken(&position, &result.directory) || !TakeTargetToken(&position, &result.program))
        return false;
    result.arguments.assign(position);
    *split = std::move(result);
    return true;
}

std::u16string BuildProgramCommandLine(std::u16string_view programPath, std::u16string_view arguments) {
    std::u16string line = u"\"" + std::u16string(programPath) + u"\"";
    // Arguments " /a" bring their own blank; "/a" needs one, or it would stick to the closing
    // quote.
    if (!arguments.empty() && !IsBlank(arguments[0])) line.push_back(u' ');
    line.append(arguments);
    return line;
}

std::u16string ClosingLine(uint32_t exitStatus, uint64_t elapsedMs) {
    // Large values are mostly system status codes, known by their hex form.
    const std::u16string status = DescribeStatus(exitStatus);
    // The remainder is below 1000, so the cast loses nothing.
    std::u16string millis = DecimalText(static_cast<uint32_t>(elapsedMs % 1000));
    while (millis.size() < 3) millis.insert(millis.begin(), u'0');
    std::u16string seconds;
    uint64_t whole = elapsedMs / 1000;
    // Digits come lowest first, hence the insertion in front: 61005 ms gives "1", then "61", and
    // with the padded "005" the line says 61.005 s. Below one second the loop still writes "0".
    do {
        seconds.insert(seconds.begin(), static_cast<char16_t>(u'0' + whole % 10));
        whole /= 10;
    } while (whole != 0);
    return u"\r\n ----Tolvek: the program ended with exit status " + status + u" after " + seconds + u"." +
           millis + u" s.\r\n";
}

std::u16string StartFailureText(std::u16string_view program, std::u16string_view directory, uint32_t code,
                                std::u16string_view systemText, std::u16string_view where) {
    std::u16string text = u"wedge2: could not start \"" + std::u16string(program) + u"\"";
    if (!directory.empty()) text += u" in \"" + std::u16string(directory) + u"\"";
    text += u": " + ReasonText(systemText, code);
    if (!where.empty()) text += u"; " + std::u16string(where);
    return text + u".\r\n";
}

}  // namespace wedge::wedge2
