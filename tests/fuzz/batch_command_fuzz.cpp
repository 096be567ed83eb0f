// The batch-file line over any argument text (the input bytes as UTF-16LE):
// either a refusal that names a unit cmd.exe cannot take, or a line in
// which, by the model of cmd.exe's reading, nothing expands and no syntax
// stands outside quotes; every reader of a command line gets the arguments
// back from what the batch file's %* holds, and each argument before the
// first one that holds a quote is one parameter that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/cmd_model.h"
#include "fixtures/windows_arguments.h"
#include "wedge2/batch_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wedge;
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    const std::vector<std::u16string> arguments = wedge2::SplitRuntimeArguments(text);
    const wedge2::BatchCommand command = wedge2::BuildBatchCommandLine(u"C:\\dir\\t.bat", text);
    bool unsafe = false;
    for (const std::u16string& argument : arguments)
        unsafe = unsafe || argument.find_first_of(std::u16string(u"\r\n\0", 3)) != std::u16string::npos;
    if (unsafe != !command.problem.empty()) std::abort();
    if (unsafe) return 0;

    const std::u16string head = u"cmd.exe /e:ON /v:OFF /d /c \"";
    const std::u16string script = u"\"C:\\dir\\t.bat\"";
    if (command.commandLine.compare(0, head.size(), head) != 0 || command.commandLine.back() != u'"')
        std::abort();
    // cmd.exe drops the outer quotes of a /c text that holds more than two.
    const std::u16string inner =
        command.commandLine.substr(head.size(), command.commandLine.size() - head.size() - 1);
    const std::u16string expanded = testing::ExpandAsCmdLine(inner);
    if (expanded.find(testing::kExpandedVariable) != std::u16string::npos) std::abort();
    std::u16string syntax;
    const std::vector<std::u16string> parameters = testing::BatchParameters(expanded, &syntax);
    if (!syntax.empty() || parameters.empty() || parameters[0] != script) std::abort();
    if (expanded.compare(0, script.size(), script) != 0) std::abort();
    const std::u16string everyArgument = expanded.substr(script.size());
    for (testing::ArgumentRule rule : testing::kArgumentRules)
        if (testing::SplitArgumentsBy(rule, everyArgument) != arguments) std::abort();
    size_t plain = 0;
    while (plain < arguments.size() && arguments[plain].find(u'"') == std::u16string::npos) ++plain;
    if (plain == arguments.size() && parameters.size() != arguments.size() + 1) std::abort();
    for (size_t i = 0; i < plain; ++i)
        if (i + 1 >= parameters.size() ||
            testing::SplitArgumentsBy(testing::ArgumentRule::Ucrt, parameters[i + 1]) !=
                std::vector<std::u16string>{arguments[i]})
            std::abort();
    return 0;
}
