#include "channel_parent.h"

#include "platform/win32/tools_win32.h"
#include "protocol/request_encoder.h"
#include "protocol/status_channel.h"

namespace e2e {
namespace {

std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

uint32_t Value(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// `text` with {status} and {control} replaced by the handles' values.
std::wstring WithHandles(std::wstring text, HANDLE status, HANDLE control) {
    for (const auto& [mark, handle] :
         {std::pair{std::wstring(L"{status}"), status}, std::pair{std::wstring(L"{control}"), control}}) {
        for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark))
            text.replace(at, mark.size(), std::to_wstring(Value(handle)));
    }
    return text;
}

}  // namespace

ParentSetup Ask(std::wstring actions, int32_t flags, bool status, bool control) {
    ParentSetup setup;
    setup.actions = std::move(actions);
    setup.flags = flags;
    setup.status = status;
    setup.control = control;
    return setup;
}

ChannelParent::ChannelParent(const ParentSetup& setup) : folder_(L"run-control") {
    folder_.Copy(EchoProgram(), L"echo_child.exe");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    wedge::Request request;
    request.flags = setup.flags;
    request.directives.push_back({wedge::DirectiveKind::Set, u"ECHO_ACTIONS", U16(setup.actions)});
    // The program must see none of the chain's variables.
    request.directives.push_back({wedge::DirectiveKind::Set, u"ECHO_VARIABLES",
                                  u"WEDGE_STATUS_HANDLE;WEDGE_CONTROL_HANDLE;WEDGE_CHANNEL_PIPE;WEDGE_"
                                  u"CHANNEL_CLIENT;WEDGE_CHANNEL_KEY;"
                                  u"WEDGE_PSEUDO_CONSOLE_HOST"});
    HANDLE statusWrite = nullptr, controlRead = nullptr;
    if (setup.status) {
        CreatePipe(&statusRead_, &statusWrite, &inherit, 0);
        SetHandleInformation(statusRead_, HANDLE_FLAG_INHERIT, 0);
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kStatusHandleVariable,
                                      wedge::StatusHandleText(Value(statusWrite))});
    }
    if (setup.control) {
        CreatePipe(&controlRead, &controlWrite_, &inherit, 0);
        SetHandleInformation(controlWrite_, HANDLE_FLAG_INHERIT, 0);
        request.directives.push_back({wedge::DirectiveKind::Set, wedge::kControlHandleVariable,
                                      wedge::StatusHandleText(Value(controlRead))});
    }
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
    for (const auto& [name, value] : setup.directives)
        request.directives.push_back(
            {wedge::DirectiveKind::Set, U16(name), U16(WithHandles(value, statusWrite, controlRead))});
    request.command = wedge::BuildCommand(U16(folder_.path()), u"echo_child", {});
    const std::u16string tail = wedge::EncodeRequest(request).value();
    std::wstring line =
        L"\"" + Join(DistDir(), L"wedge.exe") + L"\" " + std::wstring(tail.begin(), tail.end());

    HANDLE inputRead = nullptr, inputWrite = nullptr, errorWrite = nullptr;
    CreatePipe(&inputRead, &inputWrite, &inherit, 0);
    CreatePipe(&errorRead_, &errorWrite, &inherit, 0);
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdError = errorWrite;
    PROCESS_INFORMATION info{};
    const std::wstring wedgePath = Join(DistDir(), L"wedge.exe");
    for (const auto& [name, value] : setup.inherited)
        SetEnvironmentVariableW(name.c_str(), WithHandles(value, statusWrite, controlRead).c_str());
    started_ = CreateProcessW(wedgePath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &info) != FALSE;
    for (const auto& [name, value] : setup.inherited) SetEnvironmentVariableW(name.c_str(), nullptr);
    for (HANDLE ours : {inputRead, inputWrite, errorWrite, statusWrite, controlRead})
        if (ours != nullptr) CloseHandle(ours);
    if (!started_) return;
    CloseHandle(info.hThread);
    wedge_ = info.hProcess;
    wedgeId_ = info.dwProcessId;
    InitializeCriticalSection(&lock_);
    reader_ = CreateThread(nullptr, 0, ReadAll, this, 0, nullptr);
}

ChannelParent::~ChannelParent() {
    if (!started_) return;
    CloseControl();
    // A test that failed midway leaves nothing running.
    if (WaitForSingleObject(wedge_, 20000) != WAIT_OBJECT_0) TerminateProcess(wedge_, 1);
    WaitForSingleObject(reader_, 20000);
    CloseHandle(reader_);
    CloseHandle(wedge_);
    if (statusRead_) CloseHandle(statusRead_);
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    DeleteCriticalSection(&lock_);
}

std::string ChannelParent::Stream() {
    EnterCriticalSection(&lock_);
    std::string copy = stream_;
    LeaveCriticalSection(&lock_);
    return copy;
}

bool ChannelParent::WaitFor(const std::string& text, DWORD timeoutMs) {
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < until) {
        if (Stream().find(text + "\r\n") != std::string::npos) return true;
        if (WaitForSingleObject(wedge_, 10) == WAIT_OBJECT_0 &&
            Stream().find(text + "\r\n") == std::string::npos)
            return false;
    }
    return false;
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
    controlWrite_ = nullptr;
}

bool ChannelParent::Ended(DWORD timeoutMs) {
    if (WaitForSingleObject(wedge_, timeoutMs) != WAIT_OBJECT_0) return false;
    return WaitForSingleObject(reader_, 20000) == WAIT_OBJECT_0;
}

std::string ChannelParent::StatusBytes() {
    std::string bytes;
    char buffer[512];
    DWORD got = 0;
    while (statusRead_ != nullptr && ReadFile(statusRead_, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

EchoReport ChannelParent::Echo() {
    const std::string stream = Stream();
    const size_t at = stream.find("echo: ");
    return ReadEchoReport(at == std::string::npos ? std::string() : stream.substr(at));
}

DWORD WINAPI ChannelParent::ReadAll(void* context) {
    auto* parent = static_cast<ChannelParent*>(context);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(parent->errorRead_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        EnterCriticalSection(&parent->lock_);
        parent->stream_.append(buffer, got);
        LeaveCriticalSection(&parent->lock_);
    }
    CloseHandle(parent->errorRead_);
    return 0;
}

void EndProcess(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

std::wstring UniquePipeName() {
    unsigned char bytes[16] = {};
    wedge::win32::FillRandom(bytes, sizeof bytes);
    std::wstring name = L"wedge-e2e-";
    for (unsigned char byte : bytes) {
        name.push_back(L"0123456789abcdef"[byte >> 4]);
        name.push_back(L"0123456789abcdef"[byte & 15]);
    }
    return name;
}

HANDLE OpenPipe(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    for (int attempt = 0; attempt < 400; ++attempt) {
        HANDLE pipe =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        Sleep(25);
    }
    return INVALID_HANDLE_VALUE;
}

bool ReadLineStarting(HANDLE pipe, const std::string& start, std::string* bytes) {
    char buffer[256];
    DWORD got = 0;
    for (;;) {
        const size_t at = bytes->find(start);
        if (at != std::string::npos && bytes->find('\n', at) != std::string::npos) return true;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
        bytes->append(buffer, got);
    }
}

}  // namespace e2e
