// wedge-run: the parent side of the wedge. The decisions are
// wedge_run/plan.h's; this file carries them out: it starts the wedge with
// pipes for standard input and standard error, and passes every byte the
// wedge writes on to its own standard output as it arrives.
//
// Standard input is relayed through a pipe rather than handed over: the
// wedge expects a redirected stream, a console handle of ours would mean
// nothing in the console that wedge2 runs in, and the relay lets what is
// typed into our console reach the program, with end of input (Ctrl+Z, or
// the end of a piped file) arriving as the end of the pipe.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/growing_buffer.h"
#include "platform/owned_handle.h"
#include "protocol/status_channel.h"
#include "platform/win32/tools_win32.h"
#include "wedge_run/control.h"
#include "wedge_run/options.h"
#include "wedge_run/win32/controller_win32.h"
#include "wedge_version.h"
#include "wedge_run/plan.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::Wide;

// How long one look at the wedge's process may sleep while no output waits.
constexpr DWORD kRelayPollMs = 5;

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

std::u16string ModulePath() {
    std::u16string path;
    wedge::ReadGrowing(
        wedge::SizeRule::FillsBuffer,
        [](char16_t* buffer, uint32_t size) {
            return GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
        },
        &path);
    return path;
}

DWORD WINAPI RelayStandardInput(void* pipe) {
    OwnedHandle into(pipe);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
            if (!wedge::win32::WriteAll(into.get(), buffer, got)) break;
    }
    return 0;
}

// Relays the wedge's stream until the wedge has ended and the stream holds
// nothing more. The end of the pipe itself may come much later: a console
// host made for wedge2 can hold the write end for a while.
void RelayStream(HANDLE stream, HANDLE wedge) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    bool wedgeEnded = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(stream, nullptr, 0, nullptr, &available, nullptr)) return;  // every writer is gone
        if (available > 0) {
            DWORD got = 0;
            if (!ReadFile(stream, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
                got == 0)
                return;
            if (!wedge::win32::WriteAll(output, buffer, got)) return;
            continue;
        }
        if (wedgeEnded) return;
        wedgeEnded = WaitForSingleObject(wedge, kRelayPollMs) == WAIT_OBJECT_0;
    }
}

// The report, once the chain has ended: wedge2 wrote it before it ended,
// so whatever there is has arrived.
wedge::StatusReport ReadStatus(HANDLE channel) {
    std::string bytes;
    char buffer[256];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        DWORD got = 0;
        if (!ReadFile(channel, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.size() > 4096) break;
    }
    return wedge::ReadStatusReport(bytes);
}

int Run(const wedge::run::Options& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[6] = {};
    // The status channel's write end travels with the wedge's handles.
    if (!CreatePipe(&ends[4], &ends[5], &inherit, 0)) return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle statusRead(ends[4]), statusWrite(ends[5]);
    SetHandleInformation(statusRead.get(), HANDLE_FLAG_INHERIT, 0);
    // The control channel's read end travels too; its write end stays here
    // until wedge-run ends, and its end then ends the program's tree.
    HANDLE controlEnds[2] = {};
    if (!CreatePipe(&controlEnds[0], &controlEnds[1], &inherit, 0))
        return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle controlRead(controlEnds[0]), controlWrite(controlEnds[1]);
    SetHandleInformation(controlWrite.get(), HANDLE_FLAG_INHERIT, 0);

    const wedge::run::Plan plan = wedge::run::PlanRun(
        options, ModulePath(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(statusWrite.get())),
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(controlRead.get())));
    if (plan.refusal) return Refuse(*plan.refusal);
    std::u16string commandLine = plan.start.commandLine;

    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle inputRead(ends[0]), inputWrite(ends[1]);
    if (!CreatePipe(&ends[2], &ends[3], &inherit, 0)) return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle errorRead(ends[2]), errorWrite(ends[3]);
    // Only the wedge's ends travel; our own handles stay here, so that the
    // ends of the streams come when the chain is done with them.
    for (HANDLE ours : {inputWrite.get(), errorRead.get(), GetStdHandle(STD_INPUT_HANDLE),
                        GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)})
        if (ours != nullptr && ours != INVALID_HANDLE_VALUE) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.get();
    startup.hStdOutput = nullptr;
    startup.hStdError = errorWrite.get();
    // Ending wedge-run ends what it started: the wedge, wedge2 and the program.
    OwnedHandle job(wedge::win32::MakeKillOnCloseJob());
    PROCESS_INFORMATION created{};
    // Ctrl+C in our console is ours to pass on as a command; under Wine it
    // would reach the wedge too, which has no console of its own, and end it.
    if (!wedge::win32::CreateSuspendedProcess(Wide(plan.start.wedgePath), commandLine, &startup, &created,
                                              CREATE_NEW_PROCESS_GROUP))
        return Refuse(wedge::run::WedgeStartFailure(plan.start.wedgePath, GetLastError()));
    OwnedHandle process(created.hProcess);
    OwnedHandle thread(created.hThread);
    inputRead.Close();
    errorWrite.Close();
    statusWrite.Close();
    controlRead.Close();
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.Close();
    ResumeThread(thread.get());
    thread.Close();
    wedge::run::win32::Controller& controller = wedge::run::win32::Controller::Instance();
    controller.Start(controlWrite.release(), options.timeoutMs, options.killAfterMs);

    HANDLE relay = CreateThread(nullptr, 0, RelayStandardInput, inputWrite.get(), 0, nullptr);
    if (relay != nullptr) {
        inputWrite.release();  // the relay owns it now
        CloseHandle(relay);
    }

    RelayStream(errorRead.get(), process.get());
    WaitForSingleObject(process.get(), INFINITE);
    controller.Finish();
    // The job stays open until ExitProcess: it would end the chain early.
    job.release();
    const wedge::StatusReport report = ReadStatus(statusRead.get());
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!report.record) {
        DWORD wedgeStatus = 0;
        GetExitCodeProcess(process.get(), &wedgeStatus);
        wedge::win32::WriteText(error, wedge::run::LostReportText(plan.start.wedgePath, options.program, report,
                                                                  wedgeStatus));
    } else if (options.report) {
        wedge::win32::WriteText(error, wedge::run::ReportLine(options.program, report, controller.timedOut()));
    }
    return wedge::run::FinalStatus(report, controller.timedOut(), options.preserveStatus);
}

int Main(int argc, wchar_t** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(wedge::win32::Utf16(argv[i]));

    wedge::run::Options options;
    std::u16string error;
    if (!wedge::run::ParseOptions(arguments, &options, &error)) return Refuse(wedge::run::UsageRefusal(error));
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
