// wedge-run: the parent side of the wedge. The decisions are
// wedge_run/plan.h's; this file carries them out: it starts the wedge with
// a pipe for standard input and its own standard output as the wedge's
// standard error, so the program writes straight into it; only a console
// (or no output at all) is relayed, read as it arrives and written on
// (platform/win32/relay.h).
//
// Standard input is relayed through a pipe rather than handed over: the
// wedge expects a redirected stream, a console handle of ours would mean
// nothing in the console that wedge2 runs in, and the relay lets what is
// typed into our console reach the program, with end of input (Ctrl+Z, or
// the end of a piped file) arriving as the end of the pipe.
#include <windows.h>

#include <string>
#include <vector>

#include "common/growing_buffer.h"
#include "platform/owned_handle.h"
#include "platform/win32/relay.h"
#include "platform/win32/tools_win32.h"
#include "wedge_run/options.h"
#include "wedge_run/plan.h"
#include "wedge_version.h"

namespace {

using wedge::platform::OwnedHandle;
using wedge::win32::Wide;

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
    wedge::win32::RelayInput(GetStdHandle(STD_INPUT_HANDLE), pipe);
    return 0;
}

// How long the wedge may take to see that its stream is gone, once the
// output failed: its probe looks twice a second.
constexpr DWORD kWedgeNoticesMs = 5000;

int Run(const wedge::run::Options& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[6] = {};
    // The status channel's write end travels with the wedge's handles.
    if (!CreatePipe(&ends[4], &ends[5], &inherit, 0)) return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle statusRead(ends[4]), statusWrite(ends[5]);
    SetHandleInformation(statusRead.get(), HANDLE_FLAG_INHERIT, 0);

    const wedge::run::Plan plan = wedge::run::PlanRun(
        options, ModulePath(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(statusWrite.get())));
    if (plan.refusal) return Refuse(*plan.refusal);
    std::u16string commandLine = plan.start.commandLine;

    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) return Refuse(wedge::run::PipeFailure(GetLastError()));
    OwnedHandle inputRead(ends[0]), inputWrite(ends[1]);
    // With nothing to do to the bytes, the output itself becomes the wedge's
    // standard error; a console, or no output, is relayed.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const wedge::relay::Route route =
        wedge::relay::ChooseRoute(wedge::win32::OutputKindOf(output), /*parentTouchesBytes=*/false);
    OwnedHandle errorRead, errorWrite;
    if (route == wedge::relay::Route::HandDown) {
        // A copy of our own to hand down: the handle itself stays ours.
        if (!DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), &ends[3], 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return Refuse(wedge::run::PipeFailure(GetLastError()));
        errorWrite = OwnedHandle(ends[3]);
    } else {
        if (!wedge::win32::CreateStreamPipe(&ends[2], &ends[3]))
            return Refuse(wedge::run::PipeFailure(GetLastError()));
        errorRead = OwnedHandle(ends[2]);
        errorWrite = OwnedHandle(ends[3]);
    }
    // Only the wedge's ends travel; our own handles stay here, so that the
    // ends of the streams come when the chain is done with them.
    for (HANDLE ours : {inputWrite.get(), errorRead.get(), GetStdHandle(STD_INPUT_HANDLE), output,
                        GetStdHandle(STD_ERROR_HANDLE)})
        if (ours != nullptr && ours != INVALID_HANDLE_VALUE)
            SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.get();
    startup.hStdOutput = nullptr;
    startup.hStdError = errorWrite.get();
    // Ending wedge-run ends what it started: the wedge, wedge2 and the program.
    OwnedHandle job(wedge::win32::MakeKillOnCloseJob());
    PROCESS_INFORMATION created{};
    if (!wedge::win32::CreateSuspendedProcess(Wide(plan.start.wedgePath), commandLine, &startup, &created))
        return Refuse(wedge::run::WedgeStartFailure(plan.start.wedgePath, GetLastError()));
    OwnedHandle process(created.hProcess);
    OwnedHandle thread(created.hThread);
    inputRead.Close();
    errorWrite.Close();
    statusWrite.Close();
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.Close();
    ResumeThread(thread.get());
    thread.Close();

    HANDLE relay = CreateThread(nullptr, 0, RelayStandardInput, inputWrite.get(), 0, nullptr);
    if (relay != nullptr) {
        inputWrite.release();  // the relay owns it now
        CloseHandle(relay);
    }

    wedge::relay::RelayEnd end = wedge::relay::RelayEnd::ChainEnded;
    if (route == wedge::relay::Route::Relay)
        end = wedge::win32::RelayStream(errorRead.get(), process.get(), output);
    if (end == wedge::relay::RelayEnd::OutputFailed) {
        // Our end closed, the program's next write fails as it would have
        // straight into the output, and the wedge's probe fails too.
        errorRead.Close();
        WaitForSingleObject(process.get(), kWedgeNoticesMs);
    } else {
        WaitForSingleObject(process.get(), INFINITE);
    }
    // The job stays open until ExitProcess: it would end the chain early.
    // Past that, it ends whatever is left of a run cut short.
    job.release();
    return wedge::run::RunStatus(end, wedge::win32::ReadStatusChannel(statusRead.get()));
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
