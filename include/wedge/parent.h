/* wedge/parent.h: the library for parents of the wedge.
 *
 * A parent builds a request (the program's environment changes, the
 * information for wedge2, the flags, the working directory, the program and
 * its arguments), starts the chain with it (wedge.exe -> wedge2.exe -> the
 * program), reads the one stream that carries what the wedge, wedge2 and the
 * program write, writes to the program's standard input, and reads how the
 * run ended.
 *
 *     wedge_request *request;
 *     wedge_run *run;
 *     wedge_report report = {sizeof report};
 *     if (wedge_request_create(&request) != WEDGE_OK) return;
 *     wedge_request_set_directory(request, L"C:\\work");
 *     wedge_request_set_program(request, L"hello.exe");
 *     wedge_request_add_argument(request, L"two words");
 *     if (wedge_start(request, &run) != WEDGE_OK) {
 *         show(wedge_request_message(request));
 *         wedge_request_free(request);
 *         return;
 *     }
 *     wedge_request_free(request);
 *     wedge_run_close_input(run);
 *     while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
 *         show_bytes(buffer, got);
 *     wedge_run_wait(run, WEDGE_WAIT_FOREVER);
 *     wedge_run_report(run, &report);      (report.outcome, .value, .status)
 *     wedge_run_free(run);
 *
 * Text is UTF-16, NUL-terminated (wedge_char is wchar_t on Windows): the
 * texts given and every text returned, names and messages alike.
 *
 * Threads. A request belongs to one thread at a time. A run does not: every
 * call on a run may come from any thread at any time, concurrently with any
 * other call on it, except wedge_run_free, which must be the last. Several
 * threads may read at once; each read takes the next bytes of the stream.
 *
 * Failures. Every call that can fail returns a WEDGE_E_* code and leaves an
 * English message: wedge_request_message for the request's calls and
 * wedge_start, wedge_run_message for the run's. A run keeps one message per
 * thread, that of the thread's last call on it; it stays valid until the
 * same thread calls with the run again, or the run is freed.
 *
 * Lifetimes. A request may be used for any number of starts and may be
 * freed at once after wedge_start: the run keeps what it needs. A run ends
 * when its chain has ended (wedge_run_wait gives WEDGE_OK, a read gives 0
 * bytes); each call after the end gives the code that docs/integration.md's
 * table lists, always the same one. wedge_run_free ends a chain that still
 * runs.
 *
 * Linking: the static library (libwedge_parent.a) needs nothing; the DLL
 * (wedge_parent.dll, import library libwedge_parent.dll.a) needs
 * WEDGE_PARENT_SHARED defined before this header, which the CMake target
 * wedge::parent_shared and pkg-config's wedge-parent-shared do. A run has a
 * thread of its own in the library: free every run before the DLL is
 * unloaded, and never from DllMain.
 */
#ifndef WEDGE_PARENT_H
#define WEDGE_PARENT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(WEDGE_PARENT_BUILDING_DLL)
#define WEDGE_API __declspec(dllexport)
#elif defined(_WIN32) && defined(WEDGE_PARENT_SHARED)
#define WEDGE_API __declspec(dllimport)
#else
#define WEDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 unit. */
#ifdef _WIN32
typedef wchar_t wedge_char;
#else
typedef uint16_t wedge_char;
#endif

/* The version of this header: major << 16 | minor << 8 | patch. A minor
 * version adds calls, fields and flags; the major one changes them. */
#define WEDGE_PARENT_VERSION_MAJOR 2
#define WEDGE_PARENT_VERSION_MINOR 1
#define WEDGE_PARENT_VERSION_PATCH 0
#define WEDGE_PARENT_VERSION \
    ((WEDGE_PARENT_VERSION_MAJOR << 16) | (WEDGE_PARENT_VERSION_MINOR << 8) | WEDGE_PARENT_VERSION_PATCH)

/* The version of the library linked, in the same form: the major number
 * must be the header's, the minor one at least the header's. */
WEDGE_API uint32_t wedge_parent_version(void);
/* The same as text, "2.1.0". */
WEDGE_API const wedge_char* wedge_parent_version_text(void);

/* --- Failures ------------------------------------------------------------ */

#define WEDGE_OK 0
#define WEDGE_E_ARGUMENT 1        /* a null pointer, an empty name, a value out of range */
#define WEDGE_E_NO_MEMORY 2       /* memory ran out */
#define WEDGE_E_INCOMPLETE 3      /* the request names no working directory or no program */
#define WEDGE_E_INVALID_TEXT 4    /* a text that the request cannot carry */
#define WEDGE_E_TOO_LONG 5        /* a command line would pass what Windows passes: refused, never cut */
#define WEDGE_E_WEDGE_NOT_FOUND 6 /* the wedge is not there, or is not a file */
#define WEDGE_E_SYSTEM 7       /* the system refused a pipe, a process or a wait (its code in the message) */
#define WEDGE_E_STATE 8        /* not at this point of the run: after its end, or input after its close */
#define WEDGE_E_INPUT_CLOSED 9 /* the program's input is gone: the chain has let it go */
#define WEDGE_E_TIMEOUT 10     /* the run has not ended (or no byte came) within the time given */
#define WEDGE_E_UNSUPPORTED 11 /* the run cannot do this (a pseudo console's break, a resize without one) */

/* An English sentence for a code, without the details that the object's own
 * message adds; "unknown failure" for a code of another version. */
WEDGE_API const wedge_char* wedge_error_text(int code);

/* --- The request --------------------------------------------------------- */

typedef struct wedge_request wedge_request;

/* A new request: the DOS shell connection, no directives, no program. */
WEDGE_API int wedge_request_create(wedge_request** request);
WEDGE_API void wedge_request_free(wedge_request* request);

/* The message of the request's last failure, its own or its last start's;
 * "" when there was none. Valid until the next call with the request. */
WEDGE_API const wedge_char* wedge_request_message(const wedge_request* request);

/* Environment changes for the program, applied in the order given. No
 * separator is added by prepend and append: write it into the value
 * (L"C:\\tools;"). The name must not be empty, and must not be one of the
 * chain's own variables, which wedge2 reads for itself (WEDGE_STATUS_HANDLE,
 * WEDGE_CONTROL_HANDLE, WEDGE_CHANNEL_PIPE, WEDGE_CHANNEL_CLIENT,
 * WEDGE_CHANNEL_KEY, WEDGE_PSEUDO_CONSOLE, WEDGE_PSEUDO_CONSOLE_HOST,
 * WEDGE_TIME_LIMIT, WEDGE_SUSPENDED, WEDGE_ERROR_HANDLE, WEDGE_ERROR_PIPE, in
 * any letter case): WEDGE_E_ARGUMENT. Those of the parent's own environment do
 * not reach the chain. */
WEDGE_API int wedge_request_set(wedge_request* request, const wedge_char* name, const wedge_char* value);
WEDGE_API int wedge_request_prepend(wedge_request* request, const wedge_char* name, const wedge_char* value);
WEDGE_API int wedge_request_append(wedge_request* request, const wedge_char* name, const wedge_char* value);

/* What wedge2 shows when the program cannot be started; it arrives exactly
 * as given (the library prepares it for the wedge's quoting). */
WEDGE_API int wedge_request_not_found_message(wedge_request* request, const wedge_char* text);

/* The classpath requests, passed on to wedge2, which checks them and adds
 * nothing (set CLASSPATH with the directives). */
#define WEDGE_CLASSPATH_APPLETVIEWER 1
#define WEDGE_CLASSPATH_EMULATOR 2
WEDGE_API int wedge_request_add_classpath(wedge_request* request, int which);

/* The flags value: one connection mode (the field under WEDGE_MODE_MASK)
 * and any of the bits. The library adds WEDGE_FLAG_CHANNELS itself, for its
 * channels, and WEDGE_FLAG_PSEUDO_CONSOLE with
 * wedge_request_set_pseudo_console. */
#define WEDGE_MODE_MASK 0x1C
#define WEDGE_MODE_DOS_SHELL 0x04
#define WEDGE_MODE_CYGWIN 0x10
#define WEDGE_FLAG_HIDE_CONSOLE 0x40
#define WEDGE_FLAG_ANNOUNCE 0x80          /* the wedge writes its process id */
#define WEDGE_FLAG_PAUSE 0x100            /* the console stays open after the run until a key */
#define WEDGE_FLAG_CHANNELS 0x200         /* the request names channels for wedge2 */
#define WEDGE_FLAG_ENDS_WITH_WEDGE 0x400  /* the program's tree ends when the wedge's process goes */
#define WEDGE_FLAG_PAUSE_ON_FAILURE 0x800 /* the pause, only for a failed run or one ended from outside */
#define WEDGE_FLAG_UTF8_CONSOLE 0x1000    /* the console's code pages are 65001 before the program starts */
#define WEDGE_FLAG_REPORT 0x2000          /* the whole report on a status channel alone */
#define WEDGE_FLAG_PSEUDO_CONSOLE 0x4000  /* the program runs in a pseudo console */
/* The named pipe as the channels, for a parent of its own that cannot pass
 * handles (see the guide); the library passes handles and clears it. */
#define WEDGE_FLAG_CHANNEL_PIPE 0x8000
WEDGE_API int wedge_request_set_flags(wedge_request* request, int32_t flags);

/* The pseudo console (Windows 10 version 1809 and later): the program sees
 * a terminal and its prompts arrive at once. The stream then holds what the
 * console writes, VT sequences and all (TERMINAL), or only its text, tabs
 * and line ends (PLAIN); what is written to the program's input arrives as
 * keys. `columns` and `rows` give the size, 1 to 32767 each, or both 0 for
 * 80x25. This adds WEDGE_FLAG_PSEUDO_CONSOLE to the flags (OFF adds
 * nothing). Where the system has none the program is not run (the report's
 * outcome is WEDGE_OUTCOME_REFUSED, value 3). */
#define WEDGE_PSEUDO_CONSOLE_OFF 0
#define WEDGE_PSEUDO_CONSOLE_TERMINAL 1
#define WEDGE_PSEUDO_CONSOLE_PLAIN 2
WEDGE_API int wedge_request_set_pseudo_console(wedge_request* request, int mode, int columns, int rows);

/* The working directory and the program. A program without an extension
 * gets ".exe"; it is looked for in the directory, then on PATH. */
WEDGE_API int wedge_request_set_directory(wedge_request* request, const wedge_char* directory);
WEDGE_API int wedge_request_set_program(wedge_request* request, const wedge_char* program);
/* One argument, quoted so that the program's C runtime reads it back
 * exactly. */
WEDGE_API int wedge_request_add_argument(wedge_request* request, const wedge_char* argument);
/* The program's arguments as one text, passed as written, in place of the
 * list (NULL goes back to the list). */
WEDGE_API int wedge_request_set_raw_arguments(wedge_request* request, const wedge_char* arguments);
/* Forgets the arguments, listed or raw. */
WEDGE_API int wedge_request_clear_arguments(wedge_request* request);

/* The wedge to start; NULL (the default) is wedge.exe beside the parent's
 * program. A relative path is taken from the current directory. */
WEDGE_API int wedge_request_set_wedge(wedge_request* request, const wedge_char* path);
/* The full path of the wedge that a start would run; valid until the next
 * call with the request. */
WEDGE_API const wedge_char* wedge_request_wedge_path(wedge_request* request);

/* The stream handed down: the wedge gets a copy of `handle` (a Windows
 * HANDLE as an integer, a pipe or a file of the parent's, such as its own
 * standard output) as its standard error, so the program writes straight
 * into it and the run's stream holds nothing (reads give 0 bytes once the
 * chain has ended). The handle stays the parent's; it must be open until
 * wedge_start returns. 0 (the default) gives the run a stream of its own.
 * With a handle handed down, Wine's transient failure of the wedge's start
 * of wedge2 is not started again (the parent's output holds the wedge's
 * report of it). */
WEDGE_API int wedge_request_set_output(wedge_request* request, intptr_t handle);

/* Whether a start would go ahead: the request is complete, the wedge is
 * there, and no command line of the chain passes Windows' limit (reckoned
 * with the widest status handle, so that what passes here fits at start).
 * The start itself checks again. */
WEDGE_API int wedge_request_check(wedge_request* request);

/* A time limit, as GNU timeout's: when `milliseconds` have passed since the
 * program's start (its resume, for a held start), the program gets an
 * interrupt (Ctrl+C); with a `kill_after` other than 0 it and everything it
 * started are ended that long after the limit ran out, when they still run.
 * A program that ignores the interrupt runs on without one. 0 (the default)
 * is no limit. wedge2 keeps the limit, so it holds however late the chain
 * starts and whatever the parent does meanwhile; the report says whether it
 * ran out. */
WEDGE_API int wedge_request_set_time_limit(wedge_request* request, uint32_t milliseconds,
                                           uint32_t kill_after);

/* Since 2.1: a start held for a debugger. wedge2 makes the program, inside
 * its job, and holds it before its first instruction: wedge_run_program
 * gives its ids, and it runs on wedge_run_resume, or as soon as a debugger
 * has attached to it (wedge2 looks every 50 ms). 0 (the default): it runs
 * at once. */
WEDGE_API int wedge_request_set_suspended(wedge_request* request, int suspended);

/* Since 2.1: the program's standard error apart from the stream. The
 * program gets a pipe of the run's own as its standard error, straight from
 * the program to the parent (wedge_run_read_errors_for reads it); the
 * stream keeps its standard output and the chain's messages. A pseudo
 * console has one output: WEDGE_E_UNSUPPORTED when the request asks for
 * both, whichever came first. */
WEDGE_API int wedge_request_set_separate_errors(wedge_request* request, int separate);

/* --- The run ------------------------------------------------------------- */

typedef struct wedge_run wedge_run;

/* Starts the chain: wedge.exe with pipes for its standard input and
 * standard error (or the output handed down) and the status and control
 * channels, with no other handle of the parent's, in a process group of its
 * own (Ctrl+C in the parent's console is the parent's) and in a job that
 * ends the chain when the run is freed. Wine's transient failure of a start
 * (1359) is started once more, also when it is the wedge's own start of
 * wedge2: nothing ran then, and the parent sees one clean run. On failure
 * *run is NULL and the request holds the message. */
WEDGE_API int wedge_start(wedge_request* request, wedge_run** run);

/* Ends the chain if it still runs, and frees the run: the last call on it,
 * with no other call of any thread still going. */
WEDGE_API void wedge_run_free(wedge_run* run);

/* The message of the calling thread's last call on the run; "" when it did
 * not fail. Valid until that thread calls with the run again. */
WEDGE_API const wedge_char* wedge_run_message(const wedge_run* run);

/* Waits for bytes of the stream: the wedge's opening (two spaces and a line
 * end), its messages (ISO 8859-1), wedge2's (UTF-8) and the program's output,
 * byte for byte. *got is 0 at the end of the run's stream, which comes when
 * the chain has ended. `size` must not be 0. */
WEDGE_API int wedge_run_read(wedge_run* run, void* buffer, size_t size, size_t* got);

/* The same, waiting at most `milliseconds` (0: not at all, for an event
 * loop): WEDGE_E_TIMEOUT with *got 0 when nothing came by then. */
WEDGE_API int wedge_run_read_for(wedge_run* run, void* buffer, size_t size, size_t* got,
                                 uint32_t milliseconds);

/* Since 2.1: the program's standard error, with the request's separate
 * errors, as wedge_run_read_for reads the stream: *got is 0 at its end
 * (the program and what it started have let it go, or the chain has
 * ended); WEDGE_E_UNSUPPORTED for a run without it. */
WEDGE_API int wedge_run_read_errors_for(wedge_run* run, void* buffer, size_t size, size_t* got,
                                        uint32_t milliseconds);

/* For the parent's own event loop: a Windows event handle (as an integer)
 * that is signalled whenever a read of the stream or of standard error with
 * 0 would have something to do: bytes have come to either, or the chain has
 * ended. It stays the run's: do not close it. Only the reads reset it, so a
 * loop waits on it, then reads both with 0 until WEDGE_E_TIMEOUT. Once it is
 * asked for, the run reads the stream ahead of you (64 KiB at most) to know;
 * before, a read with nothing put aside reads the stream's pipe itself. */
WEDGE_API intptr_t wedge_run_event(wedge_run* run);

/* Stops reading the stream: its read end closes, so the program's next
 * write fails as it would have into an output whose reader went, and the
 * wedge, which checks its stream, ends too. Later reads give 0 bytes at
 * once; wedge_run_wait says when the chain has ended. */
WEDGE_API int wedge_run_close_stream(wedge_run* run);

/* Every byte to the program's standard input; WEDGE_E_INPUT_CLOSED when the
 * chain no longer reads it. A write waits while the input's pipe is full. */
WEDGE_API int wedge_run_write(wedge_run* run, const void* bytes, size_t size);
/* The end of the program's input (after a write still going on). */
WEDGE_API int wedge_run_close_input(wedge_run* run);

/* Ctrl+C to the program's console (wedge2 sends it; the program decides
 * what to do, as at a keyboard). One that comes before the program can take
 * it waits in wedge2 until it can; the report counts it only once it went
 * out. */
WEDGE_API int wedge_run_interrupt(wedge_run* run);
/* Ctrl+Break the same way; Wine refuses it (the report's break_error says
 * so), and WEDGE_E_UNSUPPORTED comes at once in a pseudo console. */
WEDGE_API int wedge_run_break(wedge_run* run);

/* A pseudo console's new size, 1 to 32767 columns and rows each;
 * WEDGE_E_UNSUPPORTED for a run without one. */
WEDGE_API int wedge_run_resize(wedge_run* run, int columns, int rows);

/* Ends the program and everything it started, through wedge2, which then
 * reports the run's figures; the wedge, wedge2 and the rest of the chain end
 * with it (at once, if wedge2 cannot be told). A terminate while the chain
 * starts once more after Wine's transient failure ends the run too. */
WEDGE_API int wedge_run_terminate(wedge_run* run);

/* Since 2.1: waits up to `milliseconds` for the program's start and gives
 * its process id and its main thread's id (either pointer may be NULL):
 * WEDGE_OK, WEDGE_E_TIMEOUT, or WEDGE_E_STATE when the run ended without
 * the program starting. A held start gives them before it runs. */
WEDGE_API int wedge_run_program(wedge_run* run, uint32_t* pid, uint32_t* thread_id, uint32_t milliseconds);

/* Since 2.1: lets a held start run; WEDGE_E_STATE after the end, and
 * WEDGE_E_UNSUPPORTED before it for a run whose start is not held. A start
 * that runs already (a debugger let it go) stays as it is. */
WEDGE_API int wedge_run_resume(wedge_run* run);

/* Waits for the chain to end: WEDGE_OK, or WEDGE_E_TIMEOUT when it runs on
 * after `milliseconds`. */
#define WEDGE_WAIT_FOREVER 0xFFFFFFFFu
WEDGE_API int wedge_run_wait(wedge_run* run, uint32_t milliseconds);

/* How a run ended.
 * Outcomes, with what the report's value then holds:
 * EXIT          the program ended: its 32-bit exit status;
 * NOT_FOUND     the program or its directory is not there: the system code;
 * CANNOT_START  the program is there but could not start: the system code;
 * REFUSED       wedge2 could not use its command line: its status;
 * LOST          no status came: the chain failed before the program (see the
 *               stream), or the console was closed;
 * TERMINATED    wedge_run_terminate ended the run: the program's status when it came. */
#define WEDGE_OUTCOME_EXIT 1
#define WEDGE_OUTCOME_NOT_FOUND 2
#define WEDGE_OUTCOME_CANNOT_START 3
#define WEDGE_OUTCOME_REFUSED 4
#define WEDGE_OUTCOME_LOST 5
#define WEDGE_OUTCOME_TERMINATED 6

/* The name of an outcome ("exit", "not-found", "cannot-start", "refused",
 * "lost", "terminated"); "unknown" for another number. */
WEDGE_API const wedge_char* wedge_outcome_text(int outcome);
/* The same name in ASCII, kept for parents of version 2.0. */
WEDGE_API const char* wedge_outcome_name(int outcome);

/* How a run that started ended, by wedge2's report. */
#define WEDGE_ENDING_NONE 0           /* no report of the end came (no start, or the chain was cut) */
#define WEDGE_ENDING_EXITED 1         /* by itself */
#define WEDGE_ENDING_INTERRUPTED 2    /* by itself, after an interrupt or a break */
#define WEDGE_ENDING_TERMINATED 3     /* by wedge_run_terminate or the time limit's kill-after */
#define WEDGE_ENDING_CHANNEL_ENDED 4  /* the control channel ended */
#define WEDGE_ENDING_WEDGE_ENDED 5    /* the wedge ended */
#define WEDGE_ENDING_CONSOLE_CLOSED 6 /* the console window was closed */

/* "exited", "interrupted", "terminated", "channel-ended", "wedge-ended",
 * "console-closed"; "none" for 0, "unknown" for another number. */
WEDGE_API const wedge_char* wedge_ending_text(int ending);
/* The same name in ASCII, kept for parents of version 2.0. */
WEDGE_API const char* wedge_ending_name(int ending);

/* The name of a well-known system status ("STATUS_ACCESS_VIOLATION" for
 * 0xC0000005, "STATUS_CONTROL_C_EXIT", ...); "" for one not in the table. */
WEDGE_API const wedge_char* wedge_status_name(uint32_t status);

/* wedge_report.status when the program's own does not stand, as GNU timeout
 * and env users know them, and a killed program as a shell shows it. */
#define WEDGE_EXIT_TIMED_OUT 124    /* the time limit ran out */
#define WEDGE_EXIT_CHAIN_FAILED 125 /* the chain failed before the program, or its report was lost */
#define WEDGE_EXIT_CANNOT_START 126 /* the program is there but cannot be started */
#define WEDGE_EXIT_NOT_FOUND 127    /* the program is not there */
#define WEDGE_EXIT_TERMINATED 137   /* wedge_run_terminate ended it (128 + SIGKILL) */

typedef struct wedge_report {
    /* Set to sizeof(wedge_report) before the call: later versions add
     * fields at the end and fill only what the caller's size holds. */
    uint32_t size;
    int outcome;
    uint32_t value;
    /* The run as a command's exit status: the program's own, 127 not found,
     * 126 cannot start, 124 when the time limit ran out (terminated after it
     * or not), 137 when wedge_run_terminate ended it, 125 otherwise. */
    uint32_t status;
    /* A WEDGE_ENDING_* value. */
    int ending;
    /* 1 when the time limit ran out. */
    uint32_t timed_out;
    /* The program's process id, 0 when it did not start. */
    uint32_t started_pid;
    uint32_t code_page;  /* the console's output code page, 0 when it has none (yet) */
    uint64_t elapsed_ms; /* from the program's start to its end */
    uint64_t cpu_ms;     /* user and kernel time of the program's whole tree */
    uint64_t peak_kib;   /* the peak memory of the tree */
    /* 0, or the system's code for the code page that could not be set, the
     * last interrupt or break that could not be delivered. */
    uint32_t code_page_error;
    uint32_t interrupt_error;
    uint32_t break_error;
    /* Since 2.1: the wedge's own exit status (the wedge ends with 0 unless
     * it was ended, or what was started is not the wedge). */
    uint32_t wedge_status;
    /* Since 2.1: the program's main thread id, 0 when it did not start. */
    uint32_t started_thread_id;
} wedge_report;

/* The report of a run that has ended (wedge_run_wait gave WEDGE_OK);
 * WEDGE_E_STATE before. */
WEDGE_API int wedge_run_report(wedge_run* run, wedge_report* report);

#ifdef __cplusplus
}
#endif

#endif /* WEDGE_PARENT_H */
