#!/usr/bin/env python3
"""A parent of the wedge in Python over the library's DLL, with ctypes.

It loads wedge_parent.dll (bin/ of the release), declares every function of
include/wedge/parent.h for ctypes, runs PROGRAM in DIRECTORY through WEDGE,
passes what it reads on its own standard input to the program from a
second thread, writes the stream to its standard output and ends with the
run's status.

    python parent_ctypes.py [--dll PATH] WEDGE DIRECTORY PROGRAM [ARGUMENT]...

Without --dll the DLL is the one beside WEDGE. Needs 64-bit Python for
Windows; the declarations below are the part to copy into a parent of your
own.

Exit status: the program's; 127 when it was not found, 126 when it could
not be started, 137 when it was terminated, 125 when the chain failed
before it.
"""

import argparse
import ctypes
import os
import sys
import threading
from ctypes import (POINTER, Structure, c_char_p, c_int, c_int32, c_size_t, c_ssize_t, c_uint32, c_uint64,
                    c_void_p, c_wchar_p)

WEDGE_OK = 0
WEDGE_E_TIMEOUT = 10
WEDGE_WAIT_FOREVER = 0xFFFFFFFF
STATUS_CHAIN_FAILED = 125

# The opaque wedge_request* and wedge_run*.
REQUEST = c_void_p
RUN = c_void_p


class Report(Structure):
    """wedge_report, field for field; set size before the call."""
    _fields_ = [
        ("size", c_uint32),
        ("outcome", c_int),
        ("value", c_uint32),
        ("status", c_uint32),
        ("ending", c_int),
        ("timed_out", c_uint32),
        ("started_pid", c_uint32),
        ("code_page", c_uint32),
        ("elapsed_ms", c_uint64),
        ("cpu_ms", c_uint64),
        ("peak_kib", c_uint64),
        ("code_page_error", c_uint32),
        ("interrupt_error", c_uint32),
        ("break_error", c_uint32),
        ("wedge_status", c_uint32),
        ("started_thread_id", c_uint32),
    ]


# Every function of wedge/parent.h: its result and its arguments. Text is
# UTF-16 both ways (c_wchar_p is wchar_t* on Windows).
PROTOTYPES = {
    "wedge_parent_version": (c_uint32, []),
    "wedge_parent_version_text": (c_wchar_p, []),
    "wedge_error_text": (c_wchar_p, [c_int]),
    "wedge_request_create": (c_int, [POINTER(REQUEST)]),
    "wedge_request_free": (None, [REQUEST]),
    "wedge_request_message": (c_wchar_p, [REQUEST]),
    "wedge_request_set": (c_int, [REQUEST, c_wchar_p, c_wchar_p]),
    "wedge_request_prepend": (c_int, [REQUEST, c_wchar_p, c_wchar_p]),
    "wedge_request_append": (c_int, [REQUEST, c_wchar_p, c_wchar_p]),
    "wedge_request_not_found_message": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_add_classpath": (c_int, [REQUEST, c_int]),
    "wedge_request_set_flags": (c_int, [REQUEST, c_int32]),
    "wedge_request_set_pseudo_console": (c_int, [REQUEST, c_int, c_int, c_int]),
    "wedge_request_set_directory": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_set_program": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_add_argument": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_set_raw_arguments": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_clear_arguments": (c_int, [REQUEST]),
    "wedge_request_set_wedge": (c_int, [REQUEST, c_wchar_p]),
    "wedge_request_wedge_path": (c_wchar_p, [REQUEST]),
    "wedge_request_set_output": (c_int, [REQUEST, c_ssize_t]),
    "wedge_request_check": (c_int, [REQUEST]),
    "wedge_request_set_time_limit": (c_int, [REQUEST, c_uint32, c_uint32]),
    "wedge_request_set_suspended": (c_int, [REQUEST, c_int]),
    "wedge_request_set_separate_errors": (c_int, [REQUEST, c_int]),
    "wedge_start": (c_int, [REQUEST, POINTER(RUN)]),
    "wedge_run_free": (None, [RUN]),
    "wedge_run_message": (c_wchar_p, [RUN]),
    "wedge_run_read": (c_int, [RUN, c_void_p, c_size_t, POINTER(c_size_t)]),
    "wedge_run_read_for": (c_int, [RUN, c_void_p, c_size_t, POINTER(c_size_t), c_uint32]),
    "wedge_run_read_errors_for": (c_int, [RUN, c_void_p, c_size_t, POINTER(c_size_t), c_uint32]),
    "wedge_run_event": (c_ssize_t, [RUN]),
    "wedge_run_close_stream": (c_int, [RUN]),
    "wedge_run_write": (c_int, [RUN, c_void_p, c_size_t]),
    "wedge_run_close_input": (c_int, [RUN]),
    "wedge_run_interrupt": (c_int, [RUN]),
    "wedge_run_break": (c_int, [RUN]),
    "wedge_run_resize": (c_int, [RUN, c_int, c_int]),
    "wedge_run_terminate": (c_int, [RUN]),
    "wedge_run_program": (c_int, [RUN, POINTER(c_uint32), POINTER(c_uint32), c_uint32]),
    "wedge_run_resume": (c_int, [RUN]),
    "wedge_run_wait": (c_int, [RUN, c_uint32]),
    "wedge_outcome_text": (c_wchar_p, [c_int]),
    "wedge_outcome_name": (c_char_p, [c_int]),
    "wedge_ending_text": (c_wchar_p, [c_int]),
    "wedge_ending_name": (c_char_p, [c_int]),
    "wedge_status_name": (c_wchar_p, [c_uint32]),
    "wedge_run_report": (c_int, [RUN, POINTER(Report)]),
}


def load(path):
    """The DLL with every function declared."""
    library = ctypes.CDLL(path)
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def pass_input(wedge, run):
    """Our standard input to the program's, until it ends; any thread may."""
    while True:
        data = sys.stdin.buffer.read1(65536)
        if not data or wedge.wedge_run_write(run, data, len(data)) != WEDGE_OK:
            break
    wedge.wedge_run_close_input(run)


def main(argv):
    parser = argparse.ArgumentParser(description="Runs PROGRAM through the wedge, over wedge_parent.dll.")
    parser.add_argument("--dll", help="wedge_parent.dll (default: beside WEDGE)")
    parser.add_argument("wedge")
    parser.add_argument("directory")
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    wedge = load(options.dll or os.path.join(os.path.dirname(os.path.abspath(options.wedge)), "wedge_parent.dll"))

    request = REQUEST()
    if wedge.wedge_request_create(ctypes.byref(request)) != WEDGE_OK:
        return STATUS_CHAIN_FAILED
    wedge.wedge_request_set_wedge(request, options.wedge)
    wedge.wedge_request_set_directory(request, options.directory)
    wedge.wedge_request_set_program(request, options.program)
    for argument in options.arguments:
        wedge.wedge_request_add_argument(request, argument)
    run = RUN()
    if wedge.wedge_start(request, ctypes.byref(run)) != WEDGE_OK:
        sys.stderr.write(wedge.wedge_request_message(request) + "\n")
        wedge.wedge_request_free(request)
        return STATUS_CHAIN_FAILED
    # The run keeps what it needs of the request.
    wedge.wedge_request_free(request)

    feeder = threading.Thread(target=pass_input, args=(wedge, run), daemon=True)
    feeder.start()
    buffer = ctypes.create_string_buffer(65536)
    got = c_size_t()
    while wedge.wedge_run_read(run, buffer, len(buffer), ctypes.byref(got)) == WEDGE_OK and got.value > 0:
        sys.stdout.buffer.write(buffer.raw[:got.value])
        sys.stdout.buffer.flush()
    wedge.wedge_run_wait(run, WEDGE_WAIT_FOREVER)
    report = Report(size=ctypes.sizeof(Report))
    status = STATUS_CHAIN_FAILED
    if wedge.wedge_run_report(run, ctypes.byref(report)) == WEDGE_OK:
        status = report.status
        sys.stderr.write("[%s %d]\n" % (wedge.wedge_outcome_text(report.outcome), report.value))
    # Freeing is the run's last call: only once the input thread is done with
    # it. That thread may wait on a console forever; then the process's end
    # ends it, and the run's job ends whatever is left of the chain.
    if not feeder.is_alive():
        wedge.wedge_run_free(run)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
