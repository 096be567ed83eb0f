// A parent of the tests' own that speaks the run's channels with the real
// wedge and wedge2: it starts the wedge with a request for the echo child and
// the channels and settings it is asked for, reads the stream, the status
// channel and the program's own standard error (when kept apart) on threads
// of their own, and writes commands.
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
#include "protocol/status_channel.h"

namespace e2e {

inline constexpr int32_t kChannelsAsked =
    wedge::WEDGE_MODE_DOS_SHELL | wedge::WEDGE_FLAG_HIDE_CONSOLE | wedge::WEDGE_FLAG_CHANNELS;

struct ParentSetup {
    std::wstring actions;
    int32_t flags = kChannelsAsked;
    bool status = true;
    bool control = true;
    // The channel pipe's variables, with WEDGE_FLAG_CHANNEL_PIPE, instead of
    // the handles: its name (none when empty), the client's id (this
    // process's when 0) and the key asked for (none when empty).
    std::wstring pipeName;
    DWORD pipeClient = 0;
    std::wstring pipeKey;
    // More set directives, after the echo child's and before the channels',
    // and variables that the wedge inherits; in both, {status} and {control}
    // stand for the values of the run's own channel handles.
    std::vector<std::pair<std::wstring, std::wstring>> directives;
    std::vector<std::pair<std::wstring, std::wstring>> inherited;
    // A pipe of the parent's for the program's standard error
    // (WEDGE_ERROR_HANDLE), read into Errors().
    bool errorsApart = false;
    // WEDGE_ERROR_HANDLE names the status channel's own handle instead.
    bool errorsToStatus = false;
    // The wedge to start; empty: dist's.
    std::wstring wedge;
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
        return startError_ == 0;
    }
    // Why the wedge did not start (0 once it did).
    DWORD startError() const {
        return startError_;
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

    // What the stream, the status channel and the errors pipe brought so far.
    std::string Stream();
    std::string StatusSoFar();
    std::string Errors();

    // Until the stream holds `text` on a line of its own.
    bool WaitFor(const std::string& text, DWORD timeoutMs = 20000);
    // Until the status channel holds a whole line that begins with `start`.
    bool WaitForStatus(const std::string& start, DWORD timeoutMs = 20000);

    void Send(wedge::ControlCommand command);
    void SendBytes(const std::string& bytes);
    void CloseControl();

    // The chain has ended, and its stream has been read to the end.
    bool Ended(DWORD timeoutMs = 20000);
    // Everything the status channel brought, once the chain has ended.
    std::string StatusBytes();
    // The program's standard error to its end, once the chain has ended.
    std::string ErrorsToTheEnd();

    e2e::EchoReport Echo();

    // The channel pipe, when the test opens it.
    HANDLE pipe_ = INVALID_HANDLE_VALUE;

private:
    struct Reader {
        HANDLE pipe = nullptr;
        HANDLE thread = nullptr;
        std::string bytes;
        ChannelParent* parent = nullptr;
    };
    static DWORD WINAPI ReadAll(void* reader);
    void StartReader(Reader* reader, HANDLE pipe);
    std::string Copy(const Reader& reader);
    static bool Joined(Reader* reader, DWORD timeoutMs);

    e2e::TempFolder folder_;
    // Set by the start, which every constructor makes.
    DWORD startError_ = 0;
    HANDLE wedge_ = nullptr;
    DWORD wedgeId_ = 0;
    HANDLE controlWrite_ = nullptr;
    CRITICAL_SECTION lock_{};
    Reader stream_;
    Reader status_;
    Reader errors_;
};

// A pipe name from the system's random source, as the guide asks.
std::wstring UniquePipeName();

// A handle's value as the variables carry it.
inline uint32_t HandleValue(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

inline std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace e2e
