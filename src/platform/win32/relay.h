// The relay of a parent of the wedge, carried out with Win32: the stream
// that the wedge writes, read as it arrives and written on, until the chain
// has ended or the output failed (relay/relay_rules.h decides), and what a
// parent needs around it: the stream's pipe, the kind of its own output, the
// standard-input relay and the status channel's record.
#pragma once

#include <windows.h>

#include <optional>

#include "protocol/status_channel.h"
#include "relay/relay_rules.h"

namespace wedge::win32 {

// The size of one read, the most that one pass moves.
inline constexpr DWORD kRelayReadSize = 64 * 1024;

relay::OutputKind OutputKindOf(HANDLE output);

// A pipe for the wedge's stream: the read end overlapped and ours alone, the
// write end inheritable, for the wedge. False with the system's code as the
// last error.
bool CreateStreamPipe(HANDLE* readEnd, HANDLE* writeEnd);

// Relays `stream` (CreateStreamPipe's read end) to `output`, blocking on
// "output waiting, or `chainEnded` signalled" (the wedge's process, or any
// object that says the run is over), and ends as soon as that is signalled
// and the stream holds nothing more. Nothing is polled.
relay::RelayEnd RelayStream(HANDLE stream, HANDLE chainEnded, HANDLE output);

// Relays `input` to `into` until either ends; owns and closes `into`. The
// body of a thread that the process ends with itself: a read of a console
// may never return.
void RelayInput(HANDLE input, HANDLE into);

// The status record, once the chain has ended: wedge2 wrote it before it
// ended, so whatever there is has arrived and nothing is waited for.
std::optional<StatusRecord> ReadStatusChannel(HANDLE channel);

}  // namespace wedge::win32
