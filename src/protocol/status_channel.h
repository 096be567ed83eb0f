// The exit-status channel from wedge2 to a parent that asks for it. The
// wedge ends with 0 whatever happened, so the status goes around it: the
// parent makes a pipe, puts its inheritable write end's value into the
// request as a set directive of kStatusHandleVariable, and the wedge's
// environment and handles carry it on to wedge2. wedge2 takes the variable
// out and keeps the handle from the program, then writes one record:
//
//   exit <status>\n          the program ended; its 32-bit status, unsigned
//   not-found <code>\n       the program or its directory is not there
//   cannot-start <code>\n    the program is there but could not be started
//   refused <status>\n       wedge2 could not use its command line
//
// ASCII, one line; <code> is the system's error code, <status> a decimal.
// Every number of every record is plain digits, without a leading zero.
//
// A parent that asks for the report (it passes a control channel, uses the
// named pipe, or sets WEDGE_FLAG_REPORT) gets more lines, each ending in LF:
//
//   started <pid> thread-id=<tid>\n
//                            the program exists, in the job already: its
//                            process id and its main thread's id; a held
//                            start waits for its resume from here
//   exit <status> ended=<how> elapsed-ms=<n> cpu-ms=<n> peak-kib=<n>
//       code-page=<n> code-page-error=<code> interrupt-error=<code>
//       break-error=<code> timed-out=<0|1>\n  (one line) the program ended
//
// <how> is one of the Ending names below. The figures come from the job:
// elapsed milliseconds from the program's start (its resume, for a held
// start) to its end, CPU milliseconds (user and kernel) and peak memory in
// KiB of the program's whole tree, and the console's output code page (0
// when the console has none). An error field is 0, or the system's code for
// a code page that could not be set or for the last interrupt or break that
// could not be delivered. timed-out is 1 when the run's time limit ran out.
// A reader skips fields it does not know, on both lines; the pid stays the
// started line's first word, as readers of the pid alone take it. A start
// that fails still ends the report with today's one-line record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wedge {

inline constexpr char16_t kStatusHandleVariable[] = u"WEDGE_STATUS_HANDLE";

enum class Outcome { Exit, NotFound, CannotStart, Refused };

struct StatusRecord {
    Outcome outcome = Outcome::Exit;
    uint32_t value = 0;

    bool operator==(const StatusRecord&) const = default;
};

std::string WriteStatusRecord(const StatusRecord& record);

// The first line of `bytes`; absent when it is missing, unfinished or of
// another shape.
std::optional<StatusRecord> ReadStatusRecord(std::string_view bytes);

// How a run that started ended.
enum class Ending {
    Exited,         // by itself
    Interrupted,    // by itself, after an interrupt or a break
    Terminated,     // by the terminate command
    ChannelEnded,   // the control channel ended
    WedgeEnded,     // the wedge ended (WEDGE_FLAG_ENDS_WITH_WEDGE)
    ConsoleClosed,  // the console window was closed
};

// Whether the run was ended from outside rather than by the program.
bool WasEndedFromOutside(Ending ending);

// "exited", "interrupted", "terminated", "channel-ended", "wedge-ended",
// "console-closed".
std::string_view EndingName(Ending ending);

struct RunFigures {
    Ending ending = Ending::Exited;
    uint64_t elapsedMs = 0;
    uint64_t cpuMs = 0;
    uint64_t peakKib = 0;
    uint32_t codePage = 0;
    uint32_t codePageError = 0;
    uint32_t interruptError = 0;
    uint32_t breakError = 0;
    bool timedOut = false;

    bool operator==(const RunFigures&) const = default;
};

// The program's ids, as the started record carries them.
struct ProgramIds {
    uint32_t processId = 0;
    uint32_t threadId = 0;

    bool operator==(const ProgramIds&) const = default;
};

std::string WriteStartedRecord(const ProgramIds& ids);
// A started record's line, LF excluded; absent for any other line, or one
// whose pid or a known field is malformed. A line without thread-id (an
// older wedge2's) gives thread id 0.
std::optional<ProgramIds> ReadStartedLine(std::string_view line);
// The final record of a run that started: its exit status and figures.
std::string WriteEndRecord(uint32_t status, const RunFigures& figures);

// What a report brought, as far as it went.
struct StatusReport {
    std::optional<uint32_t> startedProcessId;
    // The final record; absent when it never arrived whole.
    std::optional<StatusRecord> record;
    // With an exit record that carried them.
    std::optional<RunFigures> figures;
    // The program's main thread, 0 when no started record said it (no
    // thread has the id 0).
    uint32_t startedThreadId = 0;
    // The named pipe's key line, when wedge2 was given a key.
    std::optional<std::string> key = std::nullopt;

    bool operator==(const StatusReport&) const = default;
};

// Reads today's one line as well as the whole report: the named pipe's key
// line first when there is one, any started line, then the final record, whose fields follow its status.
// Lines after the final one are not read; an unfinished or malformed line ends the reading.
StatusReport ReadStatusReport(std::string_view bytes);

// The variable's value for a handle, and back: a decimal number that fits
// 32 bits (inheritable handle values do).
std::u16string StatusHandleText(uint32_t handleValue);
std::optional<uint32_t> ReadStatusHandleText(std::u16string_view text);

// The system's codes of a failed start that mean "not there": the program,
// a folder on its way, its drive or share, or the working directory is
// missing, is no folder where one is needed, or cannot be a name at all.
// Every other code of a failed start means it is there but cannot be started.
struct NotFoundCode {
    uint32_t code;
    std::string_view name;
};

inline constexpr NotFoundCode kNotFoundCodes[] = {
    {2, "ERROR_FILE_NOT_FOUND"}, {3, "ERROR_PATH_NOT_FOUND"}, {15, "ERROR_INVALID_DRIVE"},
    {53, "ERROR_BAD_NETPATH"},   {67, "ERROR_BAD_NET_NAME"},  {123, "ERROR_INVALID_NAME"},
    {161, "ERROR_BAD_PATHNAME"}, {267, "ERROR_DIRECTORY"},
};

// A failed start, by the system's code: not there (kNotFoundCodes), or there
// but not startable.
Outcome OutcomeOfStartFailure(uint32_t code);

}  // namespace wedge
