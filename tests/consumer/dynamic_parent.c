/* A parent that uses the DLL as a foreign-function interface does (Python's
 * ctypes, .NET's P/Invoke, Java's FFM): LoadLibraryW and GetProcAddress, no
 * import library. It frees its request right after the start. Arguments:
 * the DLL, wedge.exe, the working directory, the program and its
 * arguments; it writes the stream and "[outcome value status]" to standard
 * output and ends with the run's status. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wedge/parent.h>

typedef int (*create_fn)(wedge_request**);
typedef int (*text_fn)(wedge_request*, const wedge_char*);
typedef int (*start_fn)(wedge_request*, wedge_run**);
typedef void (*free_request_fn)(wedge_request*);
typedef const wedge_char* (*request_message_fn)(const wedge_request*);
typedef int (*run_fn)(wedge_run*);
typedef int (*read_fn)(wedge_run*, void*, size_t, size_t*);
typedef int (*wait_fn)(wedge_run*, uint32_t);
typedef int (*report_fn)(wedge_run*, wedge_report*);
typedef void (*free_run_fn)(wedge_run*);
typedef const wedge_char* (*name_fn)(int);

static FARPROC need(HMODULE dll, const char* name) {
    FARPROC found = GetProcAddress(dll, name);
    if (found == NULL) {
        fprintf(stderr, "the DLL has no %s\n", name);
        ExitProcess(125);
    }
    return found;
}

int wmain(int argc, wchar_t** argv) {
    HMODULE dll;
    wedge_request* request;
    wedge_run* run;
    wedge_report report = {sizeof report};
    char buffer[4096];
    size_t got;
    int i;
    if (argc < 5) return 125;
    dll = LoadLibraryW(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "cannot load the DLL: %lu\n", GetLastError());
        return 125;
    }
    create_fn create = (create_fn)(void*)need(dll, "wedge_request_create");
    text_fn set_wedge = (text_fn)(void*)need(dll, "wedge_request_set_wedge");
    text_fn set_directory = (text_fn)(void*)need(dll, "wedge_request_set_directory");
    text_fn set_program = (text_fn)(void*)need(dll, "wedge_request_set_program");
    text_fn add_argument = (text_fn)(void*)need(dll, "wedge_request_add_argument");
    start_fn start = (start_fn)(void*)need(dll, "wedge_start");
    free_request_fn free_request = (free_request_fn)(void*)need(dll, "wedge_request_free");
    request_message_fn request_message = (request_message_fn)(void*)need(dll, "wedge_request_message");
    run_fn close_input = (run_fn)(void*)need(dll, "wedge_run_close_input");
    read_fn read = (read_fn)(void*)need(dll, "wedge_run_read");
    wait_fn wait = (wait_fn)(void*)need(dll, "wedge_run_wait");
    report_fn take_report = (report_fn)(void*)need(dll, "wedge_run_report");
    free_run_fn free_run = (free_run_fn)(void*)need(dll, "wedge_run_free");
    name_fn outcome_text = (name_fn)(void*)need(dll, "wedge_outcome_text");

    if (create(&request) != WEDGE_OK) return 125;
    set_wedge(request, argv[2]);
    set_directory(request, argv[3]);
    set_program(request, argv[4]);
    for (i = 5; i < argc; ++i) add_argument(request, argv[i]);
    if (start(request, &run) != WEDGE_OK) {
        fwprintf(stderr, L"%ls\n", request_message(request));
        free_request(request);
        return 125;
    }
    /* The run keeps what it needs of the request. */
    free_request(request);
    close_input(run);
    _setmode(_fileno(stdout), _O_BINARY);
    while (read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0) fwrite(buffer, 1, got, stdout);
    wait(run, WEDGE_WAIT_FOREVER);
    if (take_report(run, &report) != WEDGE_OK) return 125;
    printf("[%ls %u %u]\n", outcome_text(report.outcome), report.value, report.status);
    free_run(run);
    FreeLibrary(dll);
    return (int)report.status;
}
