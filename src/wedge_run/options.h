// wedge-run's command line: the directives, the connection mode and bits,
// the wedge to start, then the working directory, the program and its
// arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/request_encoder.h"

namespace wedge::run {

struct Options {
    bool help = false;
    bool version = false;
    std::vector<Directive> directives;  // in the order given
    bool cygwin = false;
    bool hide = false;
    bool announce = false;
    enum class Pause { Never, Always, OnFailure } pause = Pause::Never;
    bool utf8 = false;
    // GNU timeout's: interrupt after timeoutMs, terminate killAfterMs later.
    std::optional<uint64_t> timeoutMs;
    std::optional<uint64_t> killAfterMs;
    bool preserveStatus = false;
    bool report = false;
    // --wait-for-debugger: a held start, its ids on standard error.
    bool waitForDebugger = false;
    // --separate-stderr: the program's standard error on wedge-run's.
    bool separateStderr = false;
    // --pty, --pty=plain: the program runs in a pseudo console.
    enum class PseudoConsole { None, Terminal, Plain } pseudoConsole = PseudoConsole::None;
    // --pty-size COLUMNSxROWS.
    uint16_t ptyColumns = 0;
    uint16_t ptyRows = 0;
    std::optional<int32_t> rawFlags;
    std::optional<std::u16string> wedgePath;
    std::u16string directory;
    std::u16string program;
    std::vector<std::u16string> arguments;
};

// Reads the arguments after the program name. False with a one-line reason in
// `error` for an unknown option, a missing or malformed value, --flags
// together with a mode or bit option, --pty-size without --pty,
// --separate-stderr with --pty, or a missing directory or program.
bool ParseOptions(const std::vector<std::u16string>& arguments, Options* options, std::u16string* error);

// GNU timeout's DURATION: a number, fractions allowed, with an optional unit
// s (the default), m, h or d; 0 means no limit. In milliseconds, rounded up
// so that a small limit stays one; a huge one is the largest. False for
// anything else.
bool ParseDuration(std::u16string_view text, uint64_t* milliseconds);

// The flags value: --flags as given, otherwise the mode (DOS shell unless
// --cygwin) with the hide, announce, pause and UTF-8 bits; either way with
// the pseudo console's bit for --pty (the library's request may have both).
int32_t FlagsFor(const Options& options);

// --help.
std::u16string UsageText();

}  // namespace wedge::run
