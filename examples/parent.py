#!/usr/bin/env python3
"""A parent of the wedge in Python, standard library only.

It does what docs/integration.md describes: builds a request, starts
wedge.exe with its standard input and standard error redirected, passes
what it reads on its own standard input to the program, relays the stream
to its standard output, reads the exit status from the status pipe and
ends with it.

    python parent.py [OPTION]... WEDGE DIRECTORY PROGRAM [ARGUMENT]...
    python parent.py --print-request [OPTION]... DIRECTORY PROGRAM [ARGUMENT]...

Options: --set NAME=VALUE, --prepend NAME=VALUE, --append NAME=VALUE (in
the order given), --not-found-message TEXT, --flags N. Running needs Python
for Windows; --print-request, which prints the encoded request without the
status directive, works anywhere.

Exit status: the program's; 127 when it was not found, 126 when it could
not be started, 125 when the chain failed before it.
"""

import argparse
import os
import re
import subprocess
import sys
import threading

SET, PREPEND, APPEND, INFORMATION = "r", "p", "a", "i"
NOT_FOUND_MESSAGE = "NOT_FOUND_MESSAGE"
STATUS_HANDLE_VARIABLE = "WEDGE_STATUS_HANDLE"
# The request asks for the channel that its directives name; without the
# bit wedge2 uses none.
WEDGE_FLAG_CHANNELS = 0x200
# Asks for the named pipe instead of handles: never with the status handle.
WEDGE_FLAG_CHANNEL_PIPE = 0x8000
# The variables that wedge2 reads for itself: only the parent's own
# directive for its channel may set one, and none of its own environment
# may reach the chain.
CHAIN_VARIABLES = {"WEDGE_STATUS_HANDLE", "WEDGE_CONTROL_HANDLE", "WEDGE_CHANNEL_PIPE", "WEDGE_CHANNEL_CLIENT",
                   "WEDGE_CHANNEL_KEY", "WEDGE_PSEUDO_CONSOLE", "WEDGE_PSEUDO_CONSOLE_HOST", "WEDGE_TIME_LIMIT",
                   "WEDGE_SUSPENDED", "WEDGE_ERROR_HANDLE", "WEDGE_ERROR_PIPE"}
STATUS_NOT_FOUND, STATUS_CANNOT_START, STATUS_CHAIN_FAILED = 127, 126, 125
STARTF_USESTDHANDLES = 0x00000100
# The wedge is a GUI program: without this flag Windows shows the busy
# cursor while it waits for a window that never comes.
STARTF_FORCEOFFFEEDBACK = 0x00000080
# CreateProcessW takes at most 32,767 units, the terminator included.
LONGEST_COMMAND_LINE = 32766


def utf16_units(text):
    """The UTF-16 code units of a text (the wedge counts and escapes units)."""
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def escape_directive_text(text):
    """NAME or VALUE inside a directive: a backslash doubled, a double quote
    as \\d, an apostrophe as \\q, so that nothing in it can open or close a
    directive or end the section."""
    return text.replace("\\", "\\\\").replace('"', "\\d").replace("'", "\\q")


def not_found_message_value(message):
    """The not-found message as the VALUE of its directive. The wedge hands
    it to wedge2 in double quotes, with a backslash before each double quote
    that no backslash precedes; wedge2 reads it by the Windows argument rules.
    So a run of backslashes before a double quote or at the end is doubled."""
    return re.sub(r'\\+(?="|$)', lambda run: run.group(0) * 2, message)


def quote_token(token):
    """The directory or program token by the wedge's token rules: in double
    quotes when empty, when it holds a blank or a double quote, or when its
    first unit is not printable ASCII; a double quote inside is doubled."""
    plain_start = token != "" and 0x20 < ord(token[0]) < 0x7F
    if plain_start and not any(c in token for c in ' \t"'):
        return token
    return '"' + token.replace('"', '""') + '"'


def quote_argument(argument):
    """A program argument by the rules of CommandLineToArgvW and the C
    runtime: backslashes are doubled only where a double quote follows."""
    if argument != "" and not any(c in argument for c in ' \t\n\v"'):
        return argument
    quoted = re.sub(r'(\\*)"', lambda m: m.group(1) * 2 + '\\"', argument)
    quoted = re.sub(r"(\\+)$", lambda m: m.group(1) * 2, quoted)
    return '"' + quoted + '"'


def percent_encode(decoded):
    """'%', every unit outside printable ASCII and a space that begins the
    tail become %XYZ: X = 0x20 + (u >> 12), Y = 0x20 + ((u >> 6) & 63),
    Z = 0x20 + (u & 63). The result is printable ASCII."""
    out = []
    for i, u in enumerate(utf16_units(decoded)):
        if u == 0x25 or u < 0x20 or u > 0x7E or (i == 0 and u == 0x20):
            out.append("%" + chr(0x20 + (u >> 12)) + chr(0x20 + ((u >> 6) & 63)) + chr(0x20 + (u & 63)))
        else:
            out.append(chr(u))
    return "".join(out)


def build_request(directives, flags, directory, program, arguments):
    """The command tail for the wedge, percent-encoded: each directive
    (kind, NAME, VALUE) as NAME\\kVALUE\\n, the end flag \\e, the flags in
    decimal, a space and the command. Kinds: SET, PREPEND, APPEND,
    INFORMATION. A text holding a NUL cannot travel: ValueError."""
    texts = [directory, program, *arguments] + [t for _, name, value in directives for t in (name, value)]
    if any("\0" in text for text in texts):
        raise ValueError("a text of the request holds a NUL character")
    if not -(2**31) <= flags < 2**32:
        raise ValueError("the flags value must fit 32 bits")
    if flags >= 2**31:
        flags -= 2**32  # the wedge reads a signed decimal number
    tail = "".join(escape_directive_text(name) + "\\" + kind + escape_directive_text(value) + "\\n"
                   for kind, name, value in directives)
    command = " ".join([quote_token(directory), quote_token(program)] + [quote_argument(a) for a in arguments])
    return percent_encode(tail + "\\e" + str(flags) + " " + command)


def parse_status(line):
    """wedge-run's status for the status line (bytes, up to its '\\n')."""
    match = re.fullmatch(rb"(exit|not-found|cannot-start|refused) (0|[1-9][0-9]{0,9})\n", line)
    if match is None:
        return STATUS_CHAIN_FAILED
    word, number = match.group(1), int(match.group(2))
    if word == b"exit":
        return number if number < 2**32 else STATUS_CHAIN_FAILED
    return {b"not-found": STATUS_NOT_FOUND, b"cannot-start": STATUS_CANNOT_START}.get(word, STATUS_CHAIN_FAILED)


def run(wedge, directives, flags, directory, program, arguments):
    """Starts the wedge, relays its stream and returns the mapped status."""
    import msvcrt  # Python for Windows only

    status_read, status_write = os.pipe()
    write_handle = msvcrt.get_osfhandle(status_write)
    os.set_handle_inheritable(write_handle, True)
    # Last, so that no directive of the user's can point it elsewhere.
    directives = list(directives) + [(SET, STATUS_HANDLE_VARIABLE, str(write_handle))]
    flags = (flags | WEDGE_FLAG_CHANNELS) & ~WEDGE_FLAG_CHANNEL_PIPE & 0xFFFFFFFF
    command_line = '"' + wedge + '" ' + build_request(directives, flags, directory, program, arguments)
    if len(utf16_units(command_line)) > LONGEST_COMMAND_LINE:
        os.close(status_write)
        sys.stderr.write("parent.py: the request is too long for a command line\n")
        return STATUS_CHAIN_FAILED
    startupinfo = subprocess.STARTUPINFO()
    startupinfo.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK
    # The wedge inherits the status pipe's write end and its standard
    # handles, nothing else of ours.
    startupinfo.lpAttributeList = {"handle_list": [write_handle]}
    try:
        # A string is passed as the command line unchanged.
        environment = {name: value for name, value in os.environ.items() if name.upper() not in CHAIN_VARIABLES}
        wedge_process = subprocess.Popen(command_line, executable=wedge, stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         startupinfo=startupinfo, close_fds=True, env=environment)
    except OSError as error:
        sys.stderr.write("parent.py: cannot start the wedge: %s\n" % error)
        return STATUS_CHAIN_FAILED
    finally:
        # Our copy goes at once, so that the pipe ends with the chain.
        os.close(status_write)

    def relay_input():
        try:
            for chunk in iter(lambda: sys.stdin.buffer.read1(4096), b""):
                wedge_process.stdin.write(chunk)
                wedge_process.stdin.flush()
        except (OSError, ValueError):
            pass
        finally:
            try:
                wedge_process.stdin.close()
            except OSError:
                pass

    threading.Thread(target=relay_input, daemon=True).start()
    for chunk in iter(lambda: wedge_process.stderr.read1(4096), b""):
        sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
    with os.fdopen(status_read, "rb") as status_pipe:
        status = parse_status(status_pipe.readline(64))
    wedge_process.wait()
    return status


def main(argv):
    parser = argparse.ArgumentParser(description="Runs a program through the wedge.")

    def variable_directive(kind):
        def parse(text):
            name, equals, value = text.partition("=")
            if name == "" or equals == "":
                raise argparse.ArgumentTypeError("needs NAME=VALUE, not %r" % text)
            if name.upper() in CHAIN_VARIABLES:
                raise argparse.ArgumentTypeError("%s is a variable of the chain's own, which wedge2 reads for itself"
                                                 % name)
            return kind, name, value
        return parse

    for option, kind in (("--set", SET), ("--prepend", PREPEND), ("--append", APPEND)):
        parser.add_argument(option, dest="directives", action="append", metavar="NAME=VALUE",
                            type=variable_directive(kind))
    parser.add_argument("--not-found-message", dest="directives", action="append", metavar="TEXT",
                        type=lambda text: (INFORMATION, NOT_FOUND_MESSAGE, not_found_message_value(text)))
    parser.add_argument("--flags", type=int, default=4)
    parser.add_argument("--print-request", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="[WEDGE] DIRECTORY PROGRAM [ARGUMENT]...")
    options = parser.parse_args(argv)
    directives = options.directives or []
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if len(command) < (2 if options.print_request else 3):
        parser.error("the wedge, the directory or the program is missing")
    if options.print_request:
        directory, program, *arguments = command
        print(build_request(directives, options.flags, directory, program, arguments))
        return 0
    wedge, directory, program, *arguments = command
    return run(wedge, directives, options.flags, directory, program, arguments)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
