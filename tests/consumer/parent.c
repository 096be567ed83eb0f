/* A parent of twenty lines: wedge.exe's path, then the working directory, the
 * program and its arguments; writes the stream and "[outcome value]" to
 * standard output and ends with the run's status. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <wedge/parent.h>

int wmain(int argc, wchar_t** argv) {
    wedge_request* request;
    wedge_run* run;
    wedge_report report = {sizeof report};
    char buffer[4096];
    size_t got;
    int i;
    if (argc < 4 || wedge_request_create(&request) != WEDGE_OK) return 125;
    wedge_request_set_wedge(request, argv[1]);
    wedge_request_set_directory(request, argv[2]);
    wedge_request_set_program(request, argv[3]);
    for (i = 4; i < argc; ++i) wedge_request_add_argument(request, argv[i]);
    if (wedge_start(request, &run) != WEDGE_OK) {
        fwprintf(stderr, L"%ls\n", wedge_request_message(request));
        return 125;
    }
    wedge_run_close_input(run);
    _setmode(_fileno(stdout), _O_BINARY);
    while (wedge_run_read(run, buffer, sizeof buffer, &got) == WEDGE_OK && got > 0)
        fwrite(buffer, 1, got, stdout);
    wedge_run_wait(run, WEDGE_WAIT_FOREVER);
    wedge_run_report(run, &report);
    printf("[%s %u]\n", wedge_outcome_name(report.outcome), report.value);
    wedge_run_free(run);
    wedge_request_free(request);
    return (int)report.status;
}
