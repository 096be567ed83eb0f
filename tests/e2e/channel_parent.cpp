/*
 * Starts the wedge as a child process with a request for the echo child, and collects what comes
 * back over pipes. The constructor creates the pipes, writes their handle values into the request,
 * starts the wedge and hands each read end to a reader thread. The readers append to buffers that
 * one lock guards, and the waiting methods poll copies of those buffers or join the threads. For
 * complete output, a test calls Ended() first and then reads the buffers.
 */
#include "channel_parent.h"

#include "platform/win32/tools_win32.h"
#include "protocol/request_encoder.h"

namespace e2e {
namespace {

// `text` with {status} and {control} replaced by the handles' values.
std::wstring WithHandles(std::wstring text, HANDLE status, HANDLE control) {
    // A handle of value 420 turns "{status} x" into "420 x". A channel that was not asked for has
    // a null handle, so its mark becomes 0. Searching from the start again ends, because the
    // digits put in never contain a mark.
    for (const auto& [mark, handle] :
         {std::pair{std::wstring(L"{status}"), status}, std::pair{std::wstring(L"{control}"), control}}) {
        for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark))
            text.replace(at, mark.size(), std::to_wstring(HandleValue(handle)));
    }
    return text;
}

}  // namespace

std::wstring UniquePipeName() {
    // Sixteen random bytes become 32 hex digits, high half first: 0xa7 gives "a7". Parallel or
    // repeated runs thus get different names.
    unsigned char bytes[16] = {};
    wedge::win32::FillRandom(bytes, sizeof bytes);
    std::wstring name = L"wedge-e2e-";
    for (unsigned char byte : bytes) {
        name.push_back(L"0123456789abcdef"[byte >> 4]);
        name.push_back(L"0123456789abcdef"[byte & 15]);
    }
    return name;
}

ParentSetup Ask(std::wstring actions, int32_t flags, bool status, bool control) {
    ParentSetup setup;
    setup.actions = std::move(actions);
    setup.flags = flags;
    setup.status = status;
    setup.control = control;
    return setup;
}

// The order matters: pipes come before the directives that carry their handle values, the start
// comes before the parent's copies are closed, and the readers come last.
ChannelParent::ChannelParent(const ParentSetup& setup) : folder_(L"run-control") {
    InitializeCriticalSection(&lock_);
    folder_.Copy(e2e::EchoProgram(), L"echo_child.exe");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    wedge::Request request;
    request.flags = setup.flags;
    request.directives.push_back({wedge::DirectiveKind::Set, u"ECHO_ACTIONS", U16(setup.actions)});
    // The program must see none of the chain's variables.
    request.directives.push_back(
        {wedge::DirectiveKind::Set, u"ECHO_VARIABLES",
         u"WEDGE_STATUS_HANDLE;WEDGE_CONTROL_HANDLE;WEDGE_CHANNEL_PIPE;WEDGE_CHANNEL_CLIENT;WEDGE_CHANNEL_"
         u"KEY;"
         u"WEDGE_PSEUDO_CONSOLE_HOST;WEDGE_TIME_LIMIT;WEDGE_SUSPENDED;WEDGE_ERROR_HANDLE;WEDGE_ERROR_PIPE"});
    HANDLE statusWrite = nullptr, controlRead = nullptr, errorsWrite = nullptr, statusRead = nullptr,
           errorsRead = nullptr;
    if (setup.status) {
        CreatePipe(&statusRead, &statusWrite, &inherit, 0);
        SetHandleInformation(statusRead, HANDLE_FLAG_INHERIT, 0);
    }
    if (setup.control) {
        CreatePipe(&controlRead, &controlWrite_, &inherit, 0);
        // CreatePipe made both ends inheritable. If the child also held this write end, closing
        // ours in CloseControl() would not bring the control pipe to its end.
        SetHandleInformation(controlWrite_, HANDLE_FLAG_INHERIT, 0);
    }
    // Runs after both channel pipes exist, since WithHandles needs their final values.
    for (const auto& [name, value] : setup.directives)
        request.directives.push_back(
            {wedge::DirectiveKind::Set, U16(name), U16(WithHandles(value, statusWrite, controlRead))});
    if (setup.status)
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kStatusHandleVariable,
                                      wedge::StatusHandleText(HandleValue(statusWrite))});
    if (setup.status && setup.errorsToStatus)
        request.directives.push_back({wedge::DirectiveKind::Set, u"WEDGE_ERROR_HANDLE",
                                      wedge::StatusHandleText(HandleValue(statusWrite))});
    if (setup.control)
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kControlHandleVariable,
                                      wedge::StatusHandleText(HandleValue(controlRead))});
    if (setup.errorsApart) {
        CreatePipe(&errorsRead, &errorsWrite, &inherit, 0);
        SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
        request.directives.push_back({wedge::DirectiveKind::Set, u"WEDGE_ERROR_HANDLE",
                                      wedge::StatusHandleText(HandleValue(errorsWrite))});
    }
    // A pipe name adds the flag and the variables but does not switch the handles off; a test that
    // wants the pipe alone also sets `status` and `control` to false.
    if (!setup.pipeName.empty()) {
        request.flags |= wedge::WEDGE_FLAG_CHANNEL_PIPE;
        const DWORD client = setup.pipeClient != 0 ? setup.pipeClient : GetCurrentProcessId();
        request.directives.push_back(
            {wedge::DirectiveKind::Set, wedge::kChannelPipeVariable, U16(setup.pipeName)});
        request.directives.push_back(
            {wedge::DirectiveKind::Set, wedge::kChannelClientVariable, U16(std::to_wstring(client))});
        if (!setup.pipeKey.empty())
            request.directives.push_back(
                {wedge::DirectiveKind::Set, wedge::kChannelKeyVariable, U16(setup.pipeKey)});
    }
    request.command = wedge::BuildCommand(U16(folder_.path()), u"echo_child", {});
    const std::u16string tail = wedge::EncodeRequest(request).value();
    const std::wstring wedgePath =
        setup.wedge.empty() ? e2e::Join(e2e::DistDir(), L"wedge.exe") : setup.wedge;
    // wchar_t has 16 bits on Windows, so copying unit by unit keeps the UTF-16 text, surrogate
    // pairs included. The quotes keep a path with spaces in one piece.
    std::wstring line = L"\"" + wedgePath + L"\" " + std::wstring(tail.begin(), tail.end());

    HANDLE inputRead = nullptr, inputWrite = nullptr, errorWrite = nullptr, streamRead = nullptr;
    CreatePipe(&inputRead, &inputWrite, &inherit, 0);
    CreatePipe(&streamRead, &errorWrite, &inherit, 0);
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(streamRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdError = errorWrite;
    PROCESS_INFORMATION info{};
    // Set in this process's own environment, because that is what the child inherits, and removed
    // right after the start so that later children do not get them. Removal does not bring back an
    // earlier value of the same name.
    for (const auto& [name, value] : setup.inherited)
        SetEnvironmentVariableW(name.c_str(), WithHandles(value, statusWrite, controlRead).c_str());
    startError_ = e2e::StartInheriting(wedgePath, line, startup, &info);
    for (const auto& [name, value] : setup.inherited) SetEnvironmentVariableW(name.c_str(), nullptr);
    // A reader sees the end of its pipe only when the last write end is closed, so the parent's
    // copies must go, and only after the child has inherited them. Closing `inputWrite` gives the
    // child an input that is already at its end.
    for (HANDLE ours : {inputRead, inputWrite, errorWrite, statusWrite, controlRead, errorsWrite})
        if (ours != nullptr) CloseHandle(ours);
    if (!started()) {
        // No reader thread will take over these read ends, so they are closed here.
        for (HANDLE ours : {streamRead, statusRead, errorsRead})
            if (ours != nullptr) CloseHandle(ours);
        return;
    }
    CloseHandle(info.hThread);
    wedge_ = info.hProcess;
    wedgeId_ = info.dwProcessId;
    StartReader(&stream_, streamRead);
    if (statusRead != nullptr) StartReader(&status_, statusRead);
    if (errorsRead != nullptr) StartReader(&errors_, errorsRead);
}

ChannelParent::~ChannelParent() {
    if (started()) {
        // Ends the control pipe before the wait, so a chain that is still listening sees its
        // parent go. The lock is deleted last because the readers use it until they end.
        CloseControl();
        // A test that failed midway leaves nothing running.
        if (WaitForSingleObject(wedge_, 20000) != WAIT_OBJECT_0) TerminateProcess(wedge_, 1);
        for (Reader* reader : {&stream_, &status_, &errors_}) {
            if (reader->thread == nullptr) continue;
            if (!Joined(reader, 20000)) TerminateThread(reader->thread, 1);
            CloseHandle(reader->thread);
        }
        CloseHandle(wedge_);
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI ChannelParent::ReadAll(void* context) {
    auto* reader = static_cast<Reader*>(context);
    char buffer[4096];
    DWORD got = 0;
    // Blocks without the lock, so copies can be taken while the pipe is quiet. The loop ends when
    // the read fails, as it does once every write end is closed.
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        EnterCriticalSection(&reader->parent->lock_);
        reader->bytes.append(buffer, got);
        LeaveCriticalSection(&reader->parent->lock_);
    }
    CloseHandle(reader->pipe);
    return 0;
}

void ChannelParent::StartReader(Reader* reader, HANDLE pipe) {
    // The fields are filled before the thread exists, since ReadAll uses them at once.
    reader->pipe = pipe;
    reader->parent = this;
    reader->thread = CreateThread(nullptr, 0, ReadAll, reader, 0, nullptr);
}

bool ChannelParent::Joined(Reader* reader, DWORD timeoutMs) {
    // A channel without a reader counts as joined. A timeout of 0 only asks whether the reader has
    // finished.
    return reader->thread == nullptr || WaitForSingleObject(reader->thread, timeoutMs) == WAIT_OBJECT_0;
}

std::string ChannelParent::Copy(const Reader& reader) {
    EnterCriticalSection(&lock_);
    std::string copy = reader.bytes;
    LeaveCriticalSection(&lock_);
    return copy;
}

std::string ChannelParent::Stream() {
    return Copy(stream_);
}

std::string ChannelParent::StatusSoFar() {
    return Copy(status_);
}

std::string ChannelParent::Errors() {
    return Copy(errors_);
}

bool ChannelParent::WaitFor(const std::string& text, DWORD timeoutMs) {
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < until) {
        if (Stream().find(text + "\r\n") != std::string::npos) return true;
        // The 10 ms wait also paces the polling. Once the wedge has ended and the reader is done,
        // the stream is searched again, because the text may have arrived after the first look.
        if (WaitForSingleObject(wedge_, 10) == WAIT_OBJECT_0 && Joined(&stream_, 20000) &&
            Stream().find(text + "\r\n") == std::string::npos)
            return false;
    }
    return false;
}

bool ChannelParent::WaitForStatus(const std::string& start, DWORD timeoutMs) {
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    for (;;) {
        const std::string bytes = StatusSoFar();
        const size_t at = bytes.find(start);
        // The text must stand at the very start or right after a newline, and a newline must
        // follow it, so a line that has only partly arrived does not count.
        if ((at == 0 || (at != std::string::npos && bytes[at - 1] == '\n')) &&
            bytes.find('\n', at) != std::string::npos)
            return true;
        if (GetTickCount64() >= until || Joined(&status_, 0)) return false;
        Sleep(5);
    }
}

void ChannelParent::Send(wedge::ControlCommand command) {
    SendBytes(wedge::WriteControlCommand(command));
}

void ChannelParent::SendBytes(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(controlWrite_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void ChannelParent::CloseControl() {
    if (controlWrite_ != nullptr) CloseHandle(controlWrite_);
    // Cleared so that the destructor's call does not close the handle a second time.
    controlWrite_ = nullptr;
}

bool ChannelParent::Ended(DWORD timeoutMs) {
    if (WaitForSingleObject(wedge_, timeoutMs) != WAIT_OBJECT_0) return false;
    // The stream stays open while any process holds its write end, so this can take up to 20
    // seconds beyond `timeoutMs`, and is false if the stream has not ended by then.
    return Joined(&stream_, 20000);
}

std::string ChannelParent::StatusBytes() {
    // The result is not checked: after 20 seconds the caller gets whatever has arrived, and an
    // empty string if there is no status channel.
    Joined(&status_, 20000);
    return StatusSoFar();
}

std::string ChannelParent::ErrorsToTheEnd() {
    Joined(&errors_, 20000);
    return Errors();
}

e2e::EchoReport ChannelParent::Echo() {
    const std::string stream = Stream();
    // Skips anything the stream holds before the report; without a report, the parser gets an
    // empty string.
    const size_t at = stream.find("echo: ");
    return e2e::ReadEchoReport(at == std::string::npos ? std::string() : stream.substr(at));
}

}  // namespace e2e
