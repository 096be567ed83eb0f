// wedge2's channels carried out (wedge2/channels.h and run_control.h
// decide which): the status channel that records go to and the control
// channel that commands come from, as anonymous pipes that the parent
// handed down or as the one named pipe that wedge2 makes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/owned_handle.h"
#include "wedge2/channels.h"

namespace wedge::wedge2::win32 {

// Asks the system about a handle value that a variable named.
HandleFacts FactsOfHandle(uint32_t value);

// One channel's end, owned: an anonymous pipe's, or the named pipe, which
// is overlapped so that commands are read while records are written.
class ChannelEnd {
public:
    ChannelEnd() = default;
    ChannelEnd(platform::OwnedHandle handle, bool overlapped)
        : handle_(std::move(handle)), overlapped_(overlapped) {}

    bool valid() const {
        return handle_.valid();
    }
    HANDLE handle() const {
        return handle_.get();
    }
    bool overlapped() const {
        return overlapped_;
    }
    bool Write(const std::string& bytes) const;
    // False at the channel's end.
    bool Read(char* buffer, DWORD size, DWORD* got) const;
    void Close() {
        handle_.Close();
    }

private:
    platform::OwnedHandle handle_;
    bool overlapped_ = false;
};

// The run's channels. Over the named pipe (or a handle named for both)
// both are the one end that `status` holds.
class Channels {
public:
    // Takes the channel variables out of the environment and opens what the
    // request asked for (`flags` absent: the command line was not read that
    // far); what cannot be used is said in the console window. The wait for
    // the named pipe's client ends with `wedge` (null: gone already).
    static Channels Take(std::optional<int32_t> flags, HANDLE wedge);

    const ChannelEnd& status() const {
        return status_;
    }
    const ChannelEnd& control() const {
        return sharesEnd_ ? status_ : control_;
    }
    // The status channel carries the whole report.
    bool report() const {
        return report_;
    }
    // The values of the channels' handles, for what must not be one.
    std::vector<uint32_t> HandleValues() const;
    // Set when the named pipe that the request asked for failed: nothing
    // runs, and the stream says why.
    const std::optional<std::u16string>& refusal() const {
        return refusal_;
    }

    // Ends the status channel with its last record: a handle channel then
    // closes, so that the parent sees its end; an end that carries the
    // commands as well stays open, as they may still arrive.
    void EndStatusChannel(const std::string& bytes);

private:
    ChannelEnd status_;
    ChannelEnd control_;
    bool sharesEnd_ = false;
    bool report_ = false;
    std::optional<std::u16string> refusal_;
};

}  // namespace wedge::wedge2::win32
