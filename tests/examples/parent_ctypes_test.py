#!/usr/bin/env python3
"""examples/parent_ctypes.py's declarations against include/wedge/parent.h.

usage: parent_ctypes_test.py

Python for Windows does not run here, so the example's ctypes declarations
are read as written (its source, not this host's ctypes, where a C long is
64 bits) and checked against the header's: the same functions, each with
the ctypes type of every C type, the report's fields in order, and the
codes it names with the header's values.
"""

import ast
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER = (ROOT / "include" / "wedge" / "parent.h").read_text()
EXAMPLE = (ROOT / "examples" / "parent_ctypes.py").read_text()

# The header's C types as a Windows x64 ctypes user must declare them.
CTYPES = {
    "void": "None",
    "int": "c_int",
    "int32_t": "c_int32",
    "uint32_t": "c_uint32",
    "uint64_t": "c_uint64",
    "size_t": "c_size_t",
    "intptr_t": "c_ssize_t",
    "const wedge_char*": "c_wchar_p",
    "const char*": "c_char_p",
    "wedge_request*": "REQUEST",
    "const wedge_request*": "REQUEST",
    "wedge_request**": "POINTER(REQUEST)",
    "wedge_run*": "RUN",
    "const wedge_run*": "RUN",
    "wedge_run**": "POINTER(RUN)",
    "void*": "c_void_p",
    "const void*": "c_void_p",
    "size_t*": "POINTER(c_size_t)",
    "uint32_t*": "POINTER(c_uint32)",
    "wedge_report*": "POINTER(Report)",
}


def without_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def header_functions():
    """name -> (result, [argument types]) as ctypes names."""
    functions = {}
    text = " ".join(without_comments(HEADER).split())
    for result, name, arguments in re.findall(r"WEDGE_API ([^;()]*?)\s*\b(wedge_\w+)\(([^)]*)\);", text):
        types = []
        for argument in arguments.split(","):
            argument = argument.strip()
            if argument in ("void", ""):
                continue
            # The type is all but the last word, the argument's name.
            ctype = re.sub(r"\s*\b\w+$", "", argument).replace(" *", "*")
            types.append(CTYPES[ctype])
        functions[name] = (CTYPES[result.replace(" *", "*")], types)
    return functions


def header_report_fields():
    body = re.search(r"typedef struct wedge_report \{(.*?)\} wedge_report;", without_comments(HEADER), re.S).group(1)
    return [(name, CTYPES[ctype]) for ctype, name in re.findall(r"(\w+) (\w+);", body)]


def header_defines():
    return {name: int(value, 0) for name, value in re.findall(r"#define (WEDGE_\w+) (0x[0-9A-Fa-f]+|\d+)u?\b", HEADER)}


def example_assignment(name):
    for node in ast.parse(EXAMPLE).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == name for t in node.targets):
            return node.value
    raise AssertionError("the example assigns no " + name)


def example_prototypes():
    prototypes = {}
    table = example_assignment("PROTOTYPES")
    for key, value in zip(table.keys, table.values):
        result, arguments = value.elts
        prototypes[key.value] = (ast.unparse(result), [ast.unparse(a) for a in arguments.elts])
    return prototypes


def example_report_fields():
    for node in ast.walk(ast.parse(EXAMPLE)):
        if isinstance(node, ast.ClassDef) and node.name == "Report":
            for statement in node.body:
                if isinstance(statement, ast.Assign) and statement.targets[0].id == "_fields_":
                    return [(field.elts[0].value, ast.unparse(field.elts[1])) for field in statement.value.elts]
    raise AssertionError("the example has no Report._fields_")


class ParentCtypesTest(unittest.TestCase):
    def test_declares_every_function_of_the_header_as_the_header_does(self):
        declared = header_functions()
        written = example_prototypes()
        self.assertTrue(declared, "no function found in the header")
        self.assertEqual(sorted(written), sorted(declared))
        for name, prototype in declared.items():
            self.assertEqual(written[name], prototype, name)

    def test_the_report_has_the_headers_fields_in_order(self):
        self.assertEqual(example_report_fields(), header_report_fields())

    def test_the_codes_it_names_are_the_headers(self):
        defines = header_defines()
        for node in ast.parse(EXAMPLE).body:
            if isinstance(node, ast.Assign) and node.targets[0].id.startswith("WEDGE_"):
                name = node.targets[0].id
                self.assertIn(name, defines)
                self.assertEqual(ast.literal_eval(node.value), defines[name], name)

    def test_no_type_whose_size_is_the_hosts(self):
        # A C long is 32 bits on Windows and 64 on Linux: a size_t or pointer
        # declared as one would pass a test here and fail there.
        self.assertNotRegex(EXAMPLE, r"\bc_u?long\b")


if __name__ == "__main__":
    unittest.main()
