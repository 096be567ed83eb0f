// wedge-run: the parent side of the wedge, a parent built on the library
// for parents (parent/win32/run_win32.h), whose request is wedge-run's own
// (wedge_run/plan.h). It hands its own standard output down as the wedge's
// standard error, so the program writes straight into it; only a console (or
// no output at all) is relayed, read through the library as it arrives and
// written on (the relay's decision, relay/relay_rules.h).
//
// Standard input is relayed through a pipe rather than handed over: the
// wedge expects a redirected stream, a console handle of ours would mean
// nothing in the console that wedge2 runs in, and the relay lets what is
// typed into our console reach the program, with end of input (Ctrl+Z, or
// the end of a piped file) arriving as the end of the pipe.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "parent/request.h"
#include "parent/win32/run_win32.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "wedge/parent.h"
#include "wedge_run/control.h"
#include "wedge_run/options.h"
#include "wedge_run/plan.h"
#include "wedge_run/win32/controller_win32.h"
#include "wedge_version.h"

namespace {

int Refuse(const wedge::run::Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    return refusal.status;
}

std::u16string WithCrLf(const std::u16string& text) {
    std::u16string out;
    for (char16_t unit : text) {
        if (unit == u'\n') out.push_back(u'\r');
        out.push_back(unit);
    }
    return out;
}

// The program's input: ours, until it ends. The body of a thread that the
// process ends with itself: a read of a console may never return.
DWORD WINAPI RelayStandardInput(void* run) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        std::unique_ptr<char[]> buffer(new char[wedge::win32::kRelayReadSize]);
        DWORD got = 0;
        while (ReadFile(input, buffer.get(), wedge::win32::kRelayReadSize, &got, nullptr) && got > 0)
            if (wedge_run_write(static_cast<wedge_run*>(run), buffer.get(), got) != WEDGE_OK) break;
    }
    wedge_run_close_input(static_cast<wedge_run*>(run));
    return 0;
}

// How long the wedge may take to see that its stream is gone, once the
// output failed: its probe looks twice a second.
constexpr DWORD kWedgeNoticesMs = 5000;

// A start that the library refused, in wedge-run's words.
wedge::run::Refusal RefusalOf(const wedge::parent::Failure& failure, const std::u16string& wedgePath) {
    using Step = wedge::parent::Failure::Step;
    if (failure.step == Step::Pipes) return wedge::run::PipeFailure(failure.systemCode);
    if (failure.step == Step::WedgeStart) return wedge::run::WedgeStartFailure(wedgePath, failure.systemCode);
    if (failure.code == WEDGE_E_WEDGE_NOT_FOUND)
        return wedge::run::Fail(wedge::run::kStatusChainFailed,
                                failure.message + u" Give its path with --wedge PATH.");
    return wedge::run::Fail(wedge::run::kStatusChainFailed, failure.message);
}

int Run(const wedge::run::Options& options) {
    wedge_request request;
    request.options = options;
    request.hasDirectory = true;
    request.hasProgram = true;
    const std::u16string wedgePath = wedge::parent::WedgePathOf(request);
    // With nothing to do to the bytes, the output itself becomes the wedge's
    // standard error; a console, or no output, is relayed.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const wedge::relay::Route route =
        wedge::relay::ChooseRoute(wedge::win32::OutputKindOf(output), /*parentTouchesBytes=*/false);
    wedge::parent::StartSettings settings;
    if (route == wedge::relay::Route::HandDown) settings.handDownStream = output;
    // Ctrl+C in our console is ours to pass on as a command; under Wine it
    // would reach the wedge too, which has no console of its own, and end it.
    settings.newProcessGroup = true;
    wedge::parent::Failure failure;
    // Ending wedge-run ends what it started: the run's job and its control
    // channel close with the process, which never frees the run.
    wedge_run* run = wedge::parent::StartRun(request, settings, &failure);
    if (run == nullptr) return Refuse(RefusalOf(failure, wedgePath));
    wedge::run::win32::Controller::Instance().Start(run);
    HANDLE relay = CreateThread(nullptr, 0, RelayStandardInput, run, 0, nullptr);
    if (relay != nullptr)
        CloseHandle(relay);
    else
        wedge_run_close_input(run);

    wedge::relay::RelayEnd end = wedge::relay::RelayEnd::ChainEnded;
    if (route == wedge::relay::Route::Relay) {
        std::unique_ptr<char[]> buffer(new char[wedge::win32::kRelayReadSize]);
        size_t got = 0;
        while (wedge_run_read(run, buffer.get(), wedge::win32::kRelayReadSize, &got) == WEDGE_OK && got > 0) {
            if (!wedge::win32::WriteAll(output, buffer.get(), got)) {
                end = wedge::relay::RelayEnd::OutputFailed;
                break;
            }
        }
    }
    if (end == wedge::relay::RelayEnd::OutputFailed) {
        // Our end closed, the program's next write fails as it would have
        // straight into the output, and the wedge's probe fails too.
        wedge::parent::CloseStream(run);
        wedge_run_wait(run, kWedgeNoticesMs);
    } else {
        wedge_run_wait(run, WEDGE_WAIT_FOREVER);
    }
    const wedge::StatusReport report = wedge::parent::StatusOf(run);
    const bool timedOut = wedge::parent::TimedOut(run);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (end != wedge::relay::RelayEnd::OutputFailed && !report.record) {
        wedge::win32::WriteText(error, wedge::run::LostReportText(wedgePath, options.program, report,
                                                                  wedge::parent::WedgeExitStatus(run)));
    } else if (options.report) {
        wedge::win32::WriteText(error, wedge::run::ReportLine(options.program, report, timedOut));
    }
    return wedge::run::FinalStatus(end, report, timedOut, options.preserveStatus);
}

int Main(int argc, wchar_t** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(wedge::win32::Utf16(argv[i]));

    wedge::run::Options options;
    std::u16string error;
    if (!wedge::run::ParseOptions(arguments, &options, &error))
        return Refuse(wedge::run::UsageRefusal(error));
    if (options.version) {
        wedge::win32::WriteText(GetStdHandle(STD_OUTPUT_HANDLE),
                                u"wedge-run " + std::u16string(wedge::kWedgeVersion) + u"\r\n");
        return 0;
    }
    if (options.help) {
        wedge::win32::WriteText(GetStdHandle(STD_OUTPUT_HANDLE), WithCrLf(wedge::run::UsageText()));
        return 0;
    }
    return Run(options);
}

}  // namespace

// The C runtime's argument vector follows the same rules as CommandLineToArgvW
// for everything after the program name, without loading SHELL32.
int wmain(int argc, wchar_t** argv) {
    // ExitProcess ends the relay thread, which may wait on a console forever;
    // the chain's job closes with the process.
    ExitProcess(static_cast<UINT>(Main(argc, argv)));
}
