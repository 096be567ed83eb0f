// The first link of the bare three-process chain: a console program that
// starts its command tail as wedge-run starts the wedge (a pipe for standard
// input, its own standard output as the child's standard error, a
// kill-on-close job, created suspended, assigned, resumed) and waits.
// With --relay-input first, a thread copies its own standard input into
// that pipe and closes it at the input's end, as wedge-run relays it;
// otherwise the pipe stays empty.
#include <windows.h>

#include <cwchar>

#include "launch_common.h"

namespace {

HANDLE inputWrite = nullptr;

DWORD WINAPI RelayInput(void*) {
    char buffer[4096];
    DWORD got = 0, written = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        if (!WriteFile(inputWrite, buffer, got, &written, nullptr)) break;
    CloseHandle(inputWrite);
    return 0;
}

}  // namespace

int main() {
    wchar_t* commandLine = bench::SkipProgramName(GetCommandLineW());
    constexpr wchar_t kRelayInput[] = L"--relay-input ";
    const bool relayInput = wcsncmp(commandLine, kRelayInput, wcslen(kRelayInput)) == 0;
    if (relayInput) commandLine += wcslen(kRelayInput);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inputRead = nullptr, output = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0)) return 1;
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &output,
                         0, TRUE, DUPLICATE_SAME_ACCESS))
        return 1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdError = output;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &child))
        return 1;
    CloseHandle(inputRead);
    CloseHandle(output);
    if (job != nullptr) AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    if (relayInput) CreateThread(nullptr, 0, RelayInput, nullptr, 0, nullptr);
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    ExitProcess(0);
}
