/* parent.c: a parent of the wedge over the library for parents
 * (include/wedge/parent.h, docs/integration.md). It builds the request,
 * starts the chain, passes what it reads from its standard input on to the
 * program, writes the stream to its standard output and ends with the run's
 * status. A parent by hand, without the library, is in the guide.
 *
 *   parent [OPTION]... WEDGE DIRECTORY PROGRAM [ARGUMENT]...
 *     --set NAME=VALUE, --prepend NAME=VALUE, --append NAME=VALUE
 *     --not-found-message TEXT     --flags N (decimal; default 4)
 *
 * Exit status: the program's; 127 when it was not found, 126 when it could
 * not be started, 125 when the chain failed before it.
 */
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>
#include <wedge/parent.h>

static void say(HANDLE to, const char* text) {
    DWORD wrote;
    WriteFile(to, text, (DWORD)strlen(text), &wrote, NULL);
}

/* The program's input: our standard input, until it ends. */
static DWORD WINAPI pass_input(void* run) {
    char buffer[4096];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0)
        if (wedge_run_write(run, buffer, got) != WEDGE_OK) break;
    wedge_run_close_input(run);
    return 0;
}

/* NAME=VALUE into the request's directive `add`. */
static int directive(wedge_request* request, int (*add)(wedge_request*, const wedge_char*, const wedge_char*),
                     wchar_t* pair) {
    wchar_t* equals = wcschr(pair + 1, L'=');
    if (equals == NULL) return WEDGE_E_ARGUMENT;
    *equals = 0;
    return add(request, pair, equals + 1);
}

int main(void) {
    int argc, i = 1, result = WEDGE_OK;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE), output = GetStdHandle(STD_OUTPUT_HANDLE), input;
    wedge_request* request;
    wedge_run* run;
    wedge_report report;
    char buffer[65536];
    size_t got;
    DWORD wrote;
    if (argv == NULL || wedge_request_create(&request) != WEDGE_OK) return 125;
    for (; i + 1 < argc && wcsncmp(argv[i], L"--", 2) == 0 && result == WEDGE_OK; i += 2) {
        if (wcscmp(argv[i], L"--set") == 0)
            result = directive(request, wedge_request_set, argv[i + 1]);
        else if (wcscmp(argv[i], L"--prepend") == 0)
            result = directive(request, wedge_request_prepend, argv[i + 1]);
        else if (wcscmp(argv[i], L"--append") == 0)
            result = directive(request, wedge_request_append, argv[i + 1]);
        else if (wcscmp(argv[i], L"--not-found-message") == 0)
            result = wedge_request_not_found_message(request, argv[i + 1]);
        else if (wcscmp(argv[i], L"--flags") == 0)
            result = wedge_request_set_flags(request, _wtoi(argv[i + 1]));
        else
            result = WEDGE_E_ARGUMENT;
    }
    if (result != WEDGE_OK || argc - i < 3) {
        say(error,
            "usage: parent [--set|--prepend|--append NAME=VALUE] [--not-found-message TEXT] [--flags N]"
            " WEDGE DIRECTORY PROGRAM [ARGUMENT]...\r\n");
        return 125;
    }
    wedge_request_set_wedge(request, argv[i]);
    wedge_request_set_directory(request, argv[i + 1]);
    wedge_request_set_program(request, argv[i + 2]);
    for (i += 3; i < argc; ++i) wedge_request_add_argument(request, argv[i]);

    if (wedge_start(request, &run) != WEDGE_OK) {
        /* The library's messages are English: UTF-8 keeps the paths in them. */
        WideCharToMultiByte(CP_UTF8, 0, wedge_request_message(request), -1, buffer, sizeof buffer - 2, NULL,
                            NULL);
        say(error, buffer);
        say(error, "\r\n");
        return 125;
    }
    input = CreateThread(NULL, 0, pass_input, run, 0, NULL);
    if (input == NULL) wedge_run_close_input(run);
    while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        if (!WriteFile(output, buffer, (DWORD)got, &wrote, NULL)) break;
    wedge_run_wait(run, WEDGE_WAIT_FOREVER);
    report.size = sizeof report;
    if (wedge_run_report(run, &report) != WEDGE_OK) report.status = 125;
    /* The input thread may wait on a console forever: ExitProcess ends it,
     * and the run's job ends whatever is left of the chain. */
    ExitProcess(report.status);
}
