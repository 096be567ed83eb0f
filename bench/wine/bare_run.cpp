// The first link of the bare three-process chain: a console program that
// starts its command tail as wedge-run starts the wedge (a pipe for standard
// input, its own standard output as the child's standard error, a
// kill-on-close job, created suspended, assigned, resumed) and waits.
#include <windows.h>

#include "launch_common.h"

int main() {
    wchar_t* commandLine = bench::SkipProgramName(GetCommandLineW());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, output = nullptr;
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
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    ExitProcess(0);
}
