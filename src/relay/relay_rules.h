// The relay's decisions, apart from carrying them out: whether a parent
// relays the wedge's stream at all, and, while it does, when it reads, when
// it only takes what is already there, and how it ends. The Win32 relay
// (platform/win32/relay.h) carries them out.
#pragma once

namespace wedge::relay {

// What the parent's own output is.
enum class OutputKind {
    Console,
    // A Windows pipe: GetNamedPipeInfo knows it.
    Pipe,
    // A pipe of the host system that Windows only wraps (a Unix pipe under
    // Wine): GetFileType says pipe, GetNamedPipeInfo fails, and a program
    // such as Node cannot write to it.
    HostPipe,
    File,
    // A device that takes bytes as a file does (NUL).
    Device,
    // No handle, or one that the system cannot say anything about.
    Unknown,
};

enum class Route {
    // The output itself becomes the wedge's standard error: the program
    // writes straight into it, at the speed of a direct pipe.
    HandDown,
    // The parent reads the wedge's stream and writes what arrives.
    Relay,
};

// A console handle means nothing in the console that wedge2 runs in, a
// host pipe is no pipe to every program, and a parent that changes or holds
// back bytes must see them first; files, devices and Windows pipes are
// handed down.
Route ChooseRoute(OutputKind output, bool parentTouchesBytes);

// How a relay ended.
enum class RelayEnd {
    // The chain has ended and the stream holds nothing more, or every writer
    // of the stream is gone.
    ChainEnded,
    // A write to the output failed: whoever read it has gone.
    OutputFailed,
};

// The relay's state, fed with what it saw.
class RelayRules {
public:
    void ChainEnded() {
        chainEnded_ = true;
    }
    // A read failed: every writer is gone, or the stream cannot be read.
    void StreamEnded() {
        streamEnded_ = true;
    }
    void OutputFailed() {
        outputFailed_ = true;
    }
    // The chain has ended and the stream held nothing more.
    void Drained() {
        drained_ = true;
    }

    bool Finished() const {
        return outputFailed_ || streamEnded_ || drained_;
    }
    // A read may wait for output: the chain still runs. Once it has ended,
    // only what the stream already holds is taken, since a console host can
    // hold the write end long after the chain.
    bool MayWait() const {
        return !Finished() && !chainEnded_;
    }
    RelayEnd End() const {
        return outputFailed_ ? RelayEnd::OutputFailed : RelayEnd::ChainEnded;
    }

private:
    bool chainEnded_ = false;
    bool streamEnded_ = false;
    bool outputFailed_ = false;
    bool drained_ = false;
};

}  // namespace wedge::relay
