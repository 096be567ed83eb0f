// wedge-run: the parent side of the wedge. Encodes a request from its
// options, starts the wedge with pipes for standard input and standard
// error, and passes every byte the wedge writes on to its own standard
// output as it arrives, until the wedge's stream ends.
//
// Standard input is relayed through a pipe rather than handed over: the
// wedge expects a redirected stream, a console handle of ours would mean
// nothing in the console that wedge2 runs in, and the relay lets what is
// typed into our console reach the program, with end of input (Ctrl+Z, or
// the end of a piped file) arriving as the end of the pipe.
#include <windows.h>
//
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/wide_text.h"
#include "parent/wedge_run_options.h"
#include "tools_win32.h"

namespace {

using wedge_tools::Utf16;
using wedge_tools::Wide;
using wedge_tools::WriteText;

constexpr int kStatusUsage = 2;
constexpr int kStatusFailed = 1;
// CreateProcessW takes at most 32767 units, the terminator included.
constexpr size_t kLongestCommandLine = 32766;

void Fail(const std::u16string& text) {
    WriteText(GetStdHandle(STD_ERROR_HANDLE), u"wedge-run: " + text + u"\r\n");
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
    std::u16string buffer(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, Wide(buffer), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

std::u16string FullPath(const std::u16string& path) {
    std::u16string full;
    if (!wedge_tools::ReadGrowing(
            [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(Wide(path), size, buffer, nullptr); },
            &full))
        return path;
    return full;
}

std::u16string DefaultWedge() {
    std::u16string path = ModulePath();
    const size_t slash = path.find_last_of(u"\\/");
    path.resize(slash == std::u16string::npos ? 0 : slash + 1);
    return path + u"wedge.exe";
}

std::u16string Reason(DWORD code) {
    const std::u16string text = wedge_tools::SystemText(code);
    return (text.empty() ? u"system error" : text) + u" (error " +
           wedge::DecimalText(static_cast<uint32_t>(code)) + u")";
}

DWORD WINAPI RelayStandardInput(void* pipe) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
            if (!wedge_tools::WriteAll(pipe, buffer, got)) break;
    }
    CloseHandle(pipe);
    return 0;
}

int Run(const wedge_run::Options& options) {
    const std::u16string wedgePath = FullPath(options.wedgePath.value_or(DefaultWedge()));
    const DWORD attributes = GetFileAttributesW(Wide(wedgePath));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
        Fail(u"cannot find the wedge \"" + wedgePath + u"\": " + Reason(code) +
             u". Give its path with --wedge PATH.");
        return kStatusFailed;
    }
    const auto tail = wedge_run::EncodeRequest(wedge_run::RequestFor(options));
    if (!tail) {
        Fail(u"a text of the request holds a NUL character, which cannot be passed on.");
        return kStatusUsage;
    }
    std::u16string commandLine = u"\"" + wedgePath + u"\" " + *tail;
    if (commandLine.size() > kLongestCommandLine) {
        Fail(u"the request takes " + wedge::DecimalText(static_cast<uint32_t>(commandLine.size())) +
             u" characters once encoded; Windows passes at most " +
             wedge::DecimalText(static_cast<uint32_t>(kLongestCommandLine)) + u".");
        return kStatusUsage;
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0) ||
        !CreatePipe(&errorRead, &errorWrite, &inherit, 0)) {
        Fail(u"cannot make the pipes for the wedge: " + Reason(GetLastError()) + u".");
        return kStatusFailed;
    }
    // Only the wedge's ends travel; our own handles stay here, so that the
    // ends of the streams come when the chain is done with them.
    for (HANDLE ours : {inputWrite, errorRead, GetStdHandle(STD_INPUT_HANDLE),
                        GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)})
        if (ours != nullptr && ours != INVALID_HANDLE_VALUE)
            SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = nullptr;
    startup.hStdError = errorWrite;
    // Ending wedge-run ends what it started: the wedge, wedge2 and the program.
    HANDLE job = wedge_tools::MakeKillOnCloseJob();
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(Wide(wedgePath), Wide(commandLine), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const DWORD createError = GetLastError();
    CloseHandle(inputRead);
    CloseHandle(errorWrite);
    if (!created) {
        Fail(u"cannot start the wedge \"" + wedgePath + u"\": " + Reason(createError) + u".");
        return kStatusFailed;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    HANDLE relay = CreateThread(nullptr, 0, RelayStandardInput, inputWrite, 0, nullptr);
    if (relay == nullptr)
        CloseHandle(inputWrite);
    else
        CloseHandle(relay);

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
        if (!wedge_tools::WriteAll(output, buffer, got)) break;
    CloseHandle(errorRead);

    // The stream ends when the wedge closes it, right before it exits.
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status))
        status = 0;
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

int Main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> arguments;
    for (int i = 1; argv != nullptr && i < count; ++i) arguments.push_back(Utf16(argv[i]));
    if (argv != nullptr) LocalFree(argv);

    wedge_run::Options options;
    std::u16string error;
    if (!wedge_run::ParseOptions(arguments, &options, &error)) {
        Fail(error + u".\r\nTry \"wedge-run --help\".");
        return kStatusUsage;
    }
    if (options.help) {
        WriteText(GetStdHandle(STD_OUTPUT_HANDLE), WithCrLf(wedge_run::UsageText()));
        return 0;
    }
    return Run(options);
}

}  // namespace

int main() {
    // ExitProcess ends the relay thread, which may wait on a console forever;
    // the chain's job closes with the process.
    ExitProcess(static_cast<UINT>(Main()));
}
