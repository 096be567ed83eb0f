// wedge-run's run of the chain over the library for parents
// (wedge/parent.h), as any other parent makes one. It hands its own
// standard output down as the wedge's standard error, so the program writes
// straight into it; only a console, a pipe of the host system (or no output
// at all) is relayed, read through the library as it arrives and written on
// (the relay's decision, relay/relay_rules.h). With --separate-stderr the
// program's standard error comes apart and goes to wedge-run's.
//
// Standard input is relayed through a pipe rather than handed over: the
// wedge expects a redirected stream, a console handle of ours would mean
// nothing in the console that wedge2 runs in, and the relay lets what is
// typed into our console reach the program, with end of input (Ctrl+Z, or
// the end of a piped file) arriving as the end of the pipe.
#include "wedge_run/win32/chain_win32.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/owned_handle.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "wedge/parent.h"
#include "wedge_run/control.h"
#include "wedge_run/run_request.h"
#include "wedge_run/win32/controller_win32.h"

namespace wedge::run::win32 {
namespace {

std::u16string Text(const wedge_char* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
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

// Whether what goes to `output` shows where standard error does: one
// console, one file, or host pipes (2>&1 in a Unix shell; they cannot be
// told apart).
bool SameDestination(HANDLE output, HANDLE error) {
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) && GetConsoleMode(error, &mode)) return true;
    if (wedge::win32::OutputKindOf(output) == wedge::relay::OutputKind::HostPipe &&
        wedge::win32::OutputKindOf(error) == wedge::relay::OutputKind::HostPipe)
        return true;
    if (GetFileType(output) != FILE_TYPE_DISK || GetFileType(error) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
    return GetFileInformationByHandle(output, &ours) && GetFileInformationByHandle(error, &theirs) &&
           ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow;
}

// The last byte that wedge-run wrote where standard error shows, from any
// of its threads; -1 for none yet.
std::atomic<int> lastShown{-1};

void Shown(const char* bytes, size_t size) {
    if (size > 0) lastShown = static_cast<unsigned char>(bytes[size - 1]);
}

// Text on standard error on a line of its own.
void SayOnStandardError(const std::u16string& text) {
    const int last = lastShown;
    const std::optional<char> before = last < 0 ? std::nullopt : std::optional<char>(static_cast<char>(last));
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    wedge::win32::WriteText(error, (ReportNeedsLineEnd(before) ? u"\r\n" : u"") + text);
    lastShown = '\n';
}

// The program's standard error, kept apart, on ours, until it ends. A
// reader of ours that goes takes nothing from the program: its bytes are
// still read.
DWORD WINAPI RelayStandardError(void* run) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    std::unique_ptr<char[]> buffer(new char[wedge::win32::kRelayReadSize]);
    size_t got = 0;
    bool writing = true;
    while (wedge_run_read_errors_for(static_cast<wedge_run*>(run), buffer.get(), wedge::win32::kRelayReadSize,
                                     &got, WEDGE_WAIT_FOREVER) == WEDGE_OK &&
           got > 0) {
        if (writing) writing = wedge::win32::WriteAll(error, buffer.get(), got);
        if (writing) Shown(buffer.get(), got);
    }
    return 0;
}

}  // namespace

int Refuse(const Refusal& refusal) {
    wedge::win32::WriteText(GetStdHandle(STD_ERROR_HANDLE), refusal.text);
    return refusal.status;
}

int RunChain(const Options& options) {
    wedge_request* request = nullptr;
    if (wedge_request_create(&request) != WEDGE_OK)
        return Refuse(Fail(kStatusChainFailed, u"memory ran out."));
    const Built built = BuildRequest(options, request);
    if (built.code != WEDGE_OK) return Refuse(StartRefusal(built.code, built.message));
    // With nothing to do to the bytes, the output itself becomes the wedge's
    // standard error; a console, or no output, is relayed.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const wedge::relay::Route route =
        wedge::relay::ChooseRoute(wedge::win32::OutputKindOf(output), /*parentTouchesBytes=*/false);
    const bool outputShowsWithErrors = SameDestination(output, GetStdHandle(STD_ERROR_HANDLE));
    if (route == wedge::relay::Route::HandDown)
        wedge_request_set_output(request, reinterpret_cast<intptr_t>(output));
    const std::u16string wedgePath = Text(wedge_request_wedge_path(request));
    // Ending wedge-run ends what it started: the run's job and its control
    // channel close with the process, which never frees the run.
    wedge_run* run = nullptr;
    const int started = wedge_start(request, &run);
    if (started != WEDGE_OK) return Refuse(StartRefusal(started, Text(wedge_request_message(request))));
    wedge_request_free(request);
    Controller::Instance().Start(run);
    // Never joined: it blocks in ReadFile on wedge-run's own input, which not
    // every kind of handle lets another thread cancel, and ends with the process.
    const wedge::platform::OwnedHandle relay(CreateThread(nullptr, 0, RelayStandardInput, run, 0, nullptr));
    if (!relay.valid()) wedge_run_close_input(run);
    // Ends with the run's standard error, which ends with the chain at the latest.
    const wedge::platform::OwnedHandle errors(
        options.separateStderr ? CreateThread(nullptr, 0, RelayStandardError, run, 0, nullptr) : nullptr);
    uint32_t processId = 0, threadId = 0;
    // Held until a debugger has attached; nothing of the program's comes before.
    if (options.waitForDebugger &&
        wedge_run_program(run, &processId, &threadId, WEDGE_WAIT_FOREVER) == WEDGE_OK)
        SayOnStandardError(HeldLine(options.program, processId, threadId));

    wedge::relay::RelayEnd end = wedge::relay::RelayEnd::ChainEnded;
    if (route == wedge::relay::Route::Relay) {
        std::unique_ptr<char[]> buffer(new char[wedge::win32::kRelayReadSize]);
        size_t got = 0;
        while (wedge_run_read(run, buffer.get(), wedge::win32::kRelayReadSize, &got) == WEDGE_OK && got > 0) {
            if (!wedge::win32::WriteAll(output, buffer.get(), got)) {
                end = wedge::relay::RelayEnd::OutputFailed;
                break;
            }
            if (outputShowsWithErrors) Shown(buffer.get(), got);
        }
    }
    if (end == wedge::relay::RelayEnd::OutputFailed) {
        // Our end closed, the program's next write fails as it would have
        // straight into the output, and the wedge's probe fails too; what
        // still runs then ends with the run.
        wedge_run_close_stream(run);
        if (wedge_run_wait(run, kWedgeNoticesMs) != WEDGE_OK) {
            wedge_run_terminate(run);
            wedge_run_wait(run, kWedgeNoticesMs);
        }
    } else {
        wedge_run_wait(run, WEDGE_WAIT_FOREVER);
    }
    // The program's standard error reaches ours before the report line.
    if (errors.valid()) WaitForSingleObject(errors.get(), INFINITE);
    wedge_report report{};
    report.size = sizeof report;
    if (wedge_run_report(run, &report) != WEDGE_OK) report.outcome = WEDGE_OUTCOME_LOST;
    if (end != wedge::relay::RelayEnd::OutputFailed && !RecordCame(report)) {
        SayOnStandardError(LostReportText(wedgePath, options.program, report));
    } else if (options.report) {
        SayOnStandardError(ReportLine(options.program, report));
    }
    return FinalStatus(end, report, options.preserveStatus);
}

}  // namespace wedge::run::win32
