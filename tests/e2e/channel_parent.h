// A parent of the tests' own that speaks the run's channels with the real
// wedge and wedge2: it starts the wedge with a request for the echo child,
// the status and control pipes or the named pipe, and reads the stream on a
// thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "echo_report.h"
#include "harness.h"
#include "protocol/control_channel.h"
#include "protocol/flags.h"

namespace e2e {

inline constexpr int32_t kChannelsAsked =
    wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_HIDE_CONSOLE | wedge::WEDGE_FLAG_CHANNELS;

struct ParentSetup {
    std::wstring actions;
    int32_t flags = kChannelsAsked;
    bool status = true;
    bool control = true;
    // The channel pipe's variables: its name (none when empty), the client's
    // id (this process's when 0) and the key asked for (none when empty).
    std::wstring pipeName;
    DWORD pipeClient = 0;
    std::wstring pipeKey;
    // More set directives, and variables that the wedge inherits; in both,
    // {status} and {control} stand for the values of the run's own channel
    // handles.
    std::vector<std::pair<std::wstring, std::wstring>> directives;
    std::vector<std::pair<std::wstring, std::wstring>> inherited;
};

ParentSetup Ask(std::wstring actions, int32_t flags = kChannelsAsked, bool status = true,
                bool control = true);

class ChannelParent {
public:
    explicit ChannelParent(const ParentSetup& setup);
    ~ChannelParent();
    ChannelParent(const ChannelParent&) = delete;
    ChannelParent& operator=(const ChannelParent&) = delete;

    bool started() const {
        return started_;
    }
    HANDLE wedge() const {
        return wedge_;
    }
    DWORD wedgeId() const {
        return wedgeId_;
    }
    const std::wstring& folder() const {
        return folder_.path();
    }

    std::string Stream();
    // Until the stream holds `text` on a line of its own.
    bool WaitFor(const std::string& text, DWORD timeoutMs = 20000);
    void Send(wedge::ControlCommand command);
    void SendBytes(const std::string& bytes);
    void CloseControl();
    // The chain has ended, and its stream has been read to the end.
    bool Ended(DWORD timeoutMs = 20000);
    // Everything the status channel brought, once the chain has ended.
    std::string StatusBytes();
    EchoReport Echo();

    // The named pipe once the test opened it; closed with the parent.
    HANDLE pipe_ = INVALID_HANDLE_VALUE;

private:
    static DWORD WINAPI ReadAll(void* context);

    TempFolder folder_;
    bool started_ = false;
    HANDLE wedge_ = nullptr;
    DWORD wedgeId_ = 0;
    HANDLE reader_ = nullptr;
    HANDLE errorRead_ = nullptr;
    HANDLE statusRead_ = nullptr;
    HANDLE controlWrite_ = nullptr;
    std::string stream_;
    CRITICAL_SECTION lock_{};
};

// Ends a process by its id, if it still runs.
void EndProcess(DWORD processId);

// A pipe name from the system's random source, as the guide asks.
std::wstring UniquePipeName();

// Opens the channel pipe as any language's file open would, once it exists.
HANDLE OpenPipe(const std::wstring& name);

// Reads the pipe until `bytes` holds a whole line that begins with `start`.
bool ReadLineStarting(HANDLE pipe, const std::string& start, std::string* bytes);

}  // namespace e2e
