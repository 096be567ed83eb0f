#!/usr/bin/env python3
"""examples/parent.py's request builder against the C++ encoder.

usage: parent_py_test.py REQUEST_ORACLE

The oracle (tests/examples/request_oracle.cpp) answers with EncodeRequest
and with the not-found message as wedge2 reads it after the wedge's quoting.
"""

import itertools
import pathlib
import random
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import parent  # noqa: E402

ORACLE = None


def hex_units(text):
    units = parent.utf16_units(text)
    return "".join("%04x" % u for u in units) or "-"


def from_hex(field):
    if field == "-":
        return ""
    data = b"".join(int(field[i:i + 4], 16).to_bytes(2, "little") for i in range(0, len(field), 4))
    return data.decode("utf-16-le", "surrogatepass")


def ask(lines):
    """One oracle run for many cases; one answer per case."""
    result = subprocess.run([ORACLE], input="".join(line + "\n" for line in lines), capture_output=True,
                            text=True, check=True)
    answers = result.stdout.splitlines()
    assert len(answers) == len(lines), result.stderr
    return answers


def encode_line(directives, flags, directory, program, arguments):
    fields = ["encode", str(flags), str(len(directives))]
    for kind, name, value in directives:
        fields += [kind, hex_units(name), hex_units(value)]
    fields += [hex_units(directory), hex_units(program)] + [hex_units(a) for a in arguments]
    return " ".join(fields)


AWKWARD = ['say "hi"', "it's", "C:\\ends\\with\\", "a\\\\\"b", "100% %PATH%", "\\e4 \\n \\r \\i",
           "tab\there", "line\nend", "gr\u00fc\u00dfe \u043f\u0440\u0438\u0432\u0435\u0442 \u20ac",
           "\U0001F600", "", " leading", "\u00a0nbsp", "\x7f\x1f", "\ud800 lone"]

S, P, A, I = parent.SET, parent.PREPEND, parent.APPEND, parent.INFORMATION
CASES = [
    # (directives, flags, directory, program, arguments)
    ([], 4, "C:\\work", "hello.exe", []),
    ([], 4, "C:\\work", "hello.exe", ["two words", "42"]),
    ([(P, "PATH", "C:\\tools;"), (I, "NOT_FOUND_MESSAGE", "runner.exe is missing")], 4, ".", "runner", []),
    ([], 16, "C:\\cygwin64\\home\\me", "ls.exe", ["-l"]),
    ([(S, "MODE", "test"), (A, "LIST", ";x"), (I, "ADD_EMULATOR_CLASSPATH", "")], 0x1C4, "a", "b", []),
    ([(S, name, value) for name, value in zip(AWKWARD, reversed(AWKWARD))], -1, "dir with space", 'pro"g', AWKWARD),
    ([], 2**31 - 1, "", "", [""]),
    ([], -(2**31), "\u00e9t\u00e9", "\u20ac.exe", ["%", "%%", "%  E"]),
    ([(S, " lead", " space")], 4, "\t", '"', ['"', "\\", "\\\\", '\\"']),
]


def random_cases(count, seed=13):
    alphabet = ["a", " ", "\t", '"', "\\", "'", "%", "=", "e", "n", "\u00e9", "\u0416", "\U0001F600"]
    rng = random.Random(seed)

    def text(most=6):
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(most + 1)))

    for _ in range(count):
        directives = [(rng.choice("rpai"), text(), text()) for _ in range(rng.randrange(3))]
        yield directives, rng.randrange(-(2**31), 2**31), text(), text(), [text() for _ in range(rng.randrange(4))]


class BuildRequestTest(unittest.TestCase):
    def test_matches_the_cpp_encoder(self):
        cases = CASES + list(random_cases(300))
        answers = ask([encode_line(*case) for case in cases])
        for case, answer in zip(cases, answers):
            with self.subTest(case=case):
                self.assertEqual(parent.build_request(*case), from_hex(answer))

    def test_result_is_printable_ascii(self):
        for case in CASES:
            self.assertTrue(all(0x20 <= ord(c) <= 0x7E for c in parent.build_request(*case)), case)

    def test_nul_is_refused_like_the_cpp_encoder(self):
        cases = [([], 4, "a\0", "b", []), ([(S, "N", "v\0")], 4, "a", "b", []), ([], 4, "a", "b", ["\0"])]
        self.assertEqual(ask([encode_line(*case) for case in cases]), ["none"] * len(cases))
        for case in cases:
            with self.assertRaises(ValueError):
                parent.build_request(*case)

    def test_unsigned_flags_travel_as_their_signed_value(self):
        self.assertEqual(parent.build_request([], 0xFFFFFFFF, "a", "b", []),
                         parent.build_request([], -1, "a", "b", []))
        for flags in (2**32, -(2**31) - 1):
            with self.assertRaises(ValueError):
                parent.build_request([], flags, "a", "b", [])

    def test_print_request_prints_the_same_tail(self):
        arguments = ["two words", 'say "hi"', "C:\\ends\\", "\u20ac"]
        result = subprocess.run(
            [sys.executable, str(ROOT / "examples" / "parent.py"), "--print-request", "--prepend", "PATH=C:\\t;",
             "--set", "A=b=c", "--not-found-message", 'no "x" \\', "--flags", "132", "--", "C:\\w d", "p.exe",
             *arguments], capture_output=True, text=True, encoding="utf-8", check=True)
        directives = [(P, "PATH", "C:\\t;"), (S, "A", "b=c"),
                      (I, "NOT_FOUND_MESSAGE", parent.not_found_message_value('no "x" \\'))]
        self.assertEqual(result.stdout, parent.build_request(directives, 132, "C:\\w d", "p.exe", arguments) + "\n")


    def test_the_chains_own_variables_are_refused(self):
        for option in ("--set", "--prepend", "--append"):
            for name in ("WEDGE_STATUS_HANDLE", "wedge_pseudo_console_host", "WEDGE_CHANNEL_PIPE"):
                result = subprocess.run(
                    [sys.executable, str(ROOT / "examples" / "parent.py"), "--print-request", option, name + "=1",
                     "--", "C:\\w", "p.exe"], capture_output=True, text=True, encoding="utf-8")
                self.assertEqual(result.returncode, 2, (option, name))
                self.assertIn("is a variable of the chain's own", result.stderr)
                self.assertEqual(result.stdout, "")


class NotFoundMessageTest(unittest.TestCase):
    def test_every_short_text_arrives_exactly(self):
        # Every text of up to six units over the units that the two quoting
        # layers treat apart, and some longer awkward ones.
        texts = ["".join(t) for n in range(7) for t in itertools.product('a "\\', repeat=n)]
        texts += AWKWARD[:-1] + ['Cannot find "C:\\tools\\runner.exe"', "\\\\\\\"\\", '"\\"\\\\"']
        answers = ask(["message " + hex_units(parent.not_found_message_value(t)) for t in texts])
        for text, answer in zip(texts, answers):
            self.assertNotEqual(answer, "none", repr(text))
            self.assertEqual(from_hex(answer), text, repr(text))

    def test_text_without_backslashes_is_unchanged(self):
        self.assertEqual(parent.not_found_message_value('say "hi"'), 'say "hi"')
        self.assertEqual(parent.not_found_message_value('a\\b\\"c\\'), 'a\\b\\\\"c\\\\')


class ParseStatusTest(unittest.TestCase):
    def test_status_lines(self):
        cases = [(b"exit 0\n", 0), (b"exit 3\n", 3), (b"exit 1000000\n", 1000000),
                 (b"exit 3221225477\n", 3221225477), (b"exit 4294967295\n", 4294967295),
                 (b"not-found 2\n", 127), (b"not-found 3\n", 127), (b"cannot-start 193\n", 126),
                 (b"cannot-start 5\n", 126), (b"refused 2\n", 125), (b"", 125), (b"exit 3", 125),
                 (b"exit 4294967296\n", 125), (b"exit -1\n", 125), (b"exit\n", 125), (b"EXIT 1\n", 125),
                 (b"exit 1 \n", 125), (b"exit 12345678901\n", 125), (b"what 1\n", 125),
                 (b"exit 07\n", 125), (b"not-found 02\n", 125), (b"exit 00\n", 125), (b"exit +1\n", 125)]
        for line, status in cases:
            self.assertEqual(parent.parse_status(line), status, line)


if __name__ == "__main__":
    ORACLE = sys.argv.pop(1)
    unittest.main()
