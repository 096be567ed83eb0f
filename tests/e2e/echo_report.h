// The echo child of the end-to-end tests: a program that reports on its
// standard output what it received, and the reader of that report.
//
// It writes, one "echo: " line each, its command line (GetCommandLineW), its
// arguments as CommandLineToArgvW splits them, its working directory, the
// variables named in ECHO_VARIABLES (';' between names) and one line read
// from standard input; then it carries out ECHO_ACTIONS, separated by ',':
//   spawn      starts itself again, sleeping, and reports that process's id
//   names      reports every variable's name, sorted, ';' between them
//   handle:N   writes "reached <its pid>" to the handle value N
//   sleep:N    sleeps N ms
//   out:N      writes EchoPattern(N) and a line end to standard output
//   exit:N     ends with exit code N (otherwise it ends with 0)
//   ctrl:N     from here on ends with N on Ctrl+C or Ctrl+Break (a line
//              "ctrl-c" or "ctrl-break" first); ctrl:ignore only says it
//   ready      reports "ready", once what came before is in place
//   thread     reports "thread=<id>", its main thread's id
//   stderr:W   writes "echo-error: W" and a line end to standard error
//   partial:W  writes W to standard output, without a line end, and ends
//   signal:E   sets the named event E
//   busy:N     keeps a processor busy for N ms
//   memory:N   commits N MiB and touches every page
//   codepage   reports the console's output code page
//   chain:F    writes the ids of itself, its parent and theirs to file F
//   await:F    waits for the processes that file F names to end and ends
//              with the number of those still running after 20 s
//   flood      writes to standard output until a write fails, and ends
//              with that write's error code
//   pipe:N     opens the pipe \\.\pipe\N once it exists, writes "terminate"
//              there, reads it to its end and reports what it read
//              ("pipe-read=..."), or "pipe-unopened" after some 5 s
//   image:F    appends the path of its own program and a line end to file F
//   closeout   closes standard output, then writes "echo: stderr after
//              stdout closed" to standard error, and ends with that write's
//              error code if it fails; later lines go nowhere
// Text is UTF-8 with \\, \r, \n and \xHH for other control units.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr wchar_t kEchoVariables[] = L"ECHO_VARIABLES";
inline constexpr wchar_t kEchoActions[] = L"ECHO_ACTIONS";

struct EchoReport {
    bool complete = false;  // the report's last line was read
    std::wstring commandLine;
    std::vector<std::wstring> arguments;  // argv[1] on
    std::wstring currentDirectory;
    std::map<std::wstring, std::optional<std::wstring>> environment;
    std::optional<std::wstring> inputLine;  // absent at end of input
    DWORD processId = 0;
    DWORD grandchildId = 0;            // with spawn, or breakaway when it was allowed
    DWORD spawnError = 0;              // the start's error code when it was refused
    std::optional<std::string> names;  // with names, as EchoNames writes them
};

// Reads the report out of a stream that may hold other text around it.
EchoReport ReadEchoReport(const std::string& bytes);

// The report's bytes for its escaped text, for exact comparisons.
std::string EchoEscape(const std::wstring& text);

// The names of this process's variables ("=C:" names begin with '=').
std::vector<std::wstring> EnvironmentNames();
// Names as the names action reports them: sorted, escaped, ';' between.
std::string EchoNames(std::vector<std::wstring> names);

// Bytes of every value, CR, LF and NUL among them, in no repeating order.
inline std::string EchoPattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2024;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The echo child's path.
std::wstring EchoProgram();

}  // namespace e2e
