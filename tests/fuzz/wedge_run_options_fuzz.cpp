// wedge-run's option parser over any argument vector: each ends either in
// options that the library's calls take whole (unless a text holds a NUL,
// which cannot travel, or a directive names one of the chain's own
// variables) into a request that encodes and mirrors them, or in a one-line
// reason.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parent/request.h"
#include "protocol/chain_variables.h"
#include "protocol/request_encoder.h"
#include "protocol/wedge2_command_line.h"
#include "wedge/parent.h"
#include "wedge_run/options.h"
#include "wedge_run/run_request.h"

namespace {

// Names the broken rule's line before stopping, for the crash report.
#define Check(rule) CheckAt((rule), __LINE__)
void CheckAt(bool rule, int line) {
    if (rule) return;
    std::fprintf(stderr, "broken rule at line %d of %s\n", line, __FILE__);
    std::abort();
}

std::u16string AnyArgument(FuzzedDataProvider& in) {
    static const char16_t* kWords[] = {u"--set",
                                       u"--prepend",
                                       u"--append",
                                       u"--not-found-message",
                                       u"--add-appletviewer-classpath",
                                       u"--add-emulator-classpath",
                                       u"--cygwin",
                                       u"--hide",
                                       u"--announce",
                                       u"--flags",
                                       u"--wedge",
                                       u"--help",
                                       u"--",
                                       u"-",
                                       u"--bogus",
                                       u"NAME=VALUE",
                                       u"=x",
                                       u"PATH=C:\\bin;",
                                       u"WEDGE_STATUS_HANDLE=12",
                                       u"wedge_pseudo_console=plain",
                                       u"0x10",
                                       u"12",
                                       u"-5",
                                       u"0x",
                                       u"4294967296",
                                       u"C:\\work",
                                       u"prog",
                                       u"",
                                       u"--timeout",
                                       u"--kill-after",
                                       u"--preserve-status",
                                       u"--report",
                                       u"--pause",
                                       u"--pause=on-failure",
                                       u"--utf8",
                                       u"--hide=1",
                                       u"1.5m",
                                       u".5",
                                       u"2d"};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 3 * std::size(kWords)) return kWords[pick % std::size(kWords)];
    std::u16string text;
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(in.ConsumeIntegral<uint16_t>()));
    return text;
}

bool HoldsNul(const std::u16string& text) {
    return text.find(u'\0') != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::u16string> arguments(in.ConsumeIntegralInRange<size_t>(0, 10));
    for (auto& argument : arguments) argument = AnyArgument(in);

    wedge::run::Options options;
    std::u16string error;
    if (!wedge::run::ParseOptions(arguments, &options, &error)) {
        Check(!error.empty() && error.find(u'\n') == std::u16string::npos);
        return 0;
    }
    Check(error.empty());
    if (options.help || options.version) return 0;
    // A NUL in a text that the options keep (a later --wedge replaces an
    // earlier one, whatever it held).
    bool nul = HoldsNul(options.directory) || HoldsNul(options.program) ||
               (options.wedgePath && HoldsNul(*options.wedgePath));
    for (const auto& argument : options.arguments) nul = nul || HoldsNul(argument);
    for (const auto& directive : options.directives)
        nul = nul || HoldsNul(directive.name) || HoldsNul(directive.value);
    // A directive that names one of the chain's own variables is refused.
    bool chain = false;
    for (const auto& directive : options.directives)
        chain = chain || (directive.kind != wedge::DirectiveKind::Information &&
                          wedge::IsChainVariable(directive.name));
    wedge_request* made = nullptr;
    Check(wedge_request_create(&made) == WEDGE_OK);
    const wedge::run::Built built = wedge::run::BuildRequest(options, made);
    Check(built.code == (nul ? WEDGE_E_INVALID_TEXT : chain ? WEDGE_E_ARGUMENT : WEDGE_OK));
    Check(!chain || nul || built.message.find(u"is a variable of the chain's own") != std::u16string::npos);
    const wedge::Request request = wedge::parent::UserRequestOf(*made);
    wedge_request_free(made);
    if (nul || chain) return 0;
    // The directives as given, a not-found message prepared for the wedge's
    // quoting; the pseudo console's settings behind them.
    Check(request.directives.size() >= options.directives.size());
    Check(request.directives.size() <= options.directives.size() + 1);
    for (size_t i = 0; i < options.directives.size(); ++i) {
        wedge::Directive given = options.directives[i];
        if (given.kind == wedge::DirectiveKind::Information && given.name == wedge::kNotFoundMessageKeyword)
            given.value = wedge::MessageForQuoting(given.value);
        Check(request.directives[i] == given);
    }
    Check(request.flags == wedge::run::FlagsFor(options));
    Check(!options.killAfterMs || options.timeoutMs);
    const auto tail = wedge::EncodeRequest(request);
    Check(tail.has_value());
    Check(!HoldsNul(*tail));
    return 0;
}
