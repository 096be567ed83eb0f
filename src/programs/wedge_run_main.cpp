// wedge-run's entry point: reads its options and runs the chain with them
// (wedge_run/win32/chain_win32.h), or says what is wrong with them.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/tools_win32.h"
#include "wedge_run/options.h"
#include "wedge_run/refusal.h"
#include "wedge_run/win32/chain_win32.h"
#include "wedge_version.h"

namespace {

std::u16string WithCrLf(const std::u16string& text) {
    std::u16string out;
    for (char16_t unit : text) {
        if (unit == u'\n') out.push_back(u'\r');
        out.push_back(unit);
    }
    return out;
}

int Main(int argc, wchar_t** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(wedge::win32::Utf16(argv[i]));

    wedge::run::Options options;
    std::u16string error;
    if (!wedge::run::ParseOptions(arguments, &options, &error))
        return wedge::run::win32::Refuse(wedge::run::UsageRefusal(error));
    if (options.version) {
        wedge::win32::WriteText(GetStdHandle(STD_OUTPUT_HANDLE),
                                u"wedge-run " + std::u16string(wedge::kWedgeVersion) + u"\r\n");
        return 0;
    }
    if (options.help) {
        wedge::win32::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), WithCrLf(wedge::run::UsageText()));
        return 0;
    }
    return wedge::run::win32::RunChain(options);
}

}  // namespace

// The C runtime's argument vector follows the same rules as CommandLineToArgvW
// for everything after the program name, without loading SHELL32.
int wmain(int argc, wchar_t** argv) {
    // ExitProcess ends the relay thread, which may wait on a console forever;
    // the chain's job closes with the process.
    ExitProcess(static_cast<UINT>(Main(argc, argv)));
}
