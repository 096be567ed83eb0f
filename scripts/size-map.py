#!/usr/bin/env python3
"""Where a shipped program's bytes come from: links it once more, as the
windows preset does but without link-time optimisation (the fat objects'
machine code, object by object), with a link map, and prints each object's
share of the loaded sections, largest first, with the runtime's and ours
summed. The LTO link that ships starts from these objects and drops what
nothing calls; its size is printed beside them.

  scripts/size-map.py [--build build/windows] [--min BYTES] dist/wedge-run.exe ...
"""
import argparse
import collections
import os
import re
import shlex
import subprocess
import sys
import tempfile

SECTIONS = (".text", ".rdata", ".data", ".pdata", ".xdata", ".bss", ".idata", ".CRT", ".tls", ".rsrc")
SHOWN = (".text", ".rdata", ".data", ".pdata", ".xdata")
RUNTIME = re.compile(r"lib(stdc\+\+|gcc|gcc_eh|mingw32|mingwex|msvcrt|moldname|kernel32|[a-z0-9]+32)\.a\(|crt\w*\.o$")


def link_command(build, output):
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", output], check=True,
                              capture_output=True, text=True).stdout.strip().split("\n")
    return commands[-1]


def relink(build, output, folder):
    """The target's own link line, without LTO, into folder; returns the map."""
    # ": && LINK && POST-BUILD... && :": the link alone.
    steps = [step for step in link_command(build, output).split(" && ") if step.strip() != ":"]
    words = shlex.split(next(step for step in steps if " -o " in step))
    target = os.path.join(folder, os.path.basename(output))
    mapped = target + ".map"
    out = []
    skip = False
    for word in words:
        if skip:
            out.append(target)
            skip = False
        elif word == "-o":
            out.append(word)
            skip = True
        elif word.startswith("-flto") or word.startswith("-Wl,--out-implib"):
            continue
        else:
            out.append(word)
    out += ["-fno-lto", "-Wl,-Map," + mapped]
    subprocess.run(out, cwd=build, check=True)
    return target, mapped


def sizes_by_object(mapped):
    lines = open(mapped, encoding="utf-8", errors="replace").read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    totals = collections.defaultdict(lambda: collections.Counter())
    output_section = None
    for line in lines[start:]:
        head = re.match(r"^(\.\w+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
        if head:
            output_section = head.group(1)
            continue
        entry = re.match(r"^ (?:\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if entry and output_section in SECTIONS:
            size, origin = int(entry.group(1), 16), entry.group(2)
            if size and not origin.startswith("0x"):
                totals[re.sub(r".*/", "", origin)][output_section] += size
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/windows")
    parser.add_argument("--min", type=int, default=512, help="hide objects smaller than this")
    parser.add_argument("outputs", nargs="+", help="link outputs as ninja names them, dist/wedge-run.exe")
    args = parser.parse_args()
    strip = "x86_64-w64-mingw32-strip"
    for output in args.outputs:
        with tempfile.TemporaryDirectory() as folder:
            target, mapped = relink(args.build, output, folder)
            subprocess.run([strip, target], check=True)
            plain = os.path.getsize(target)
            shipped = os.path.join(folder, "shipped")
            subprocess.run([strip, "-o", shipped, os.path.join(args.build, output)], check=True)
            linked = os.path.getsize(shipped)
            totals = sizes_by_object(mapped)
        print(f"{output}: {linked} bytes stripped as linked (LTO), "
              f"{plain} without LTO; without LTO, by object:")
        print(f"  {'bytes':>7}  " + " ".join(f"{name:>7}" for name in SHOWN) + "  object")
        groups = collections.Counter()
        for origin, counts in sorted(totals.items(), key=lambda item: -sum(item[1].values())):
            whole = sum(counts.values())
            groups["runtime" if RUNTIME.search(origin) else "ours"] += whole
            if whole >= args.min:
                print(f"  {whole:7d}  " + " ".join(f"{counts[name]:7d}" for name in SHOWN) + f"  {origin}")
        print(f"  ours {groups['ours']}, the runtime's {groups['runtime']} (loaded sections, "
              "before the file's 512-byte alignment)\n")


if __name__ == "__main__":
    sys.exit(main())
