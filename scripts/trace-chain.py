#!/usr/bin/env python3
"""Where a run's time goes under Wine: runs one command of the windows
build under Wine's relay trace with timestamps (in the build's own prefix)
and prints its timeline: each process's start (its program loaded) and end,
the first call of its own code, every process start, and every call from a program's own code that took at
least the threshold, with the process that made it. Wine's own programs
(the console host conhost.exe, the desktop's explorer.exe) show too. The
trace slows every call a little; the waits stand out all the same.

  scripts/trace-chain.py [--threshold MS] [--build build/windows] [--raw FILE] [-- COMMAND...]

The command is a Windows command line's words with Linux paths for programs
of the build; by default a program that ends at once through wedge-run:
  bench/installed/bin/wedge-run.exe -- <a scratch folder> stand_in.exe
{scratch} and {bench} in a word stand for that folder and the benchmarks'
folder, as Windows paths (scripts/launch-bench.sh installs the stripped programs).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Calls between system DLLs are not traced: only those a program makes.
FROM_EXCLUDE = ("winex11.drv;winemac.drv;user32;gdi32;advapi32;kernel32;kernelbase;ntdll;msvcrt;ucrtbase;"
                "win32u;sechost;rpcrt4;ole32;combase;shell32;shlwapi;imm32;uxtheme")
LINE = re.compile(r"^(\d+\.\d+):([0-9a-f]{4}):([0-9a-f]{4}):(.*)$")
# Programs load at 0x140000000: a return address there is a program's own call.
CALL = re.compile(r"^Call ([\w.]+)\((.*)\) ret=(14[0-9a-f]{7})$")
RET = re.compile(r"^Ret  ([\w.]+)\(\) retval=(\w+) ret=(14[0-9a-f]{7})$")
LOADED = re.compile(r'Loaded L"([^"]*\.exe)"')


def wine(env, *words):
    return subprocess.run(["wine", *words], env=env, capture_output=True, text=True)


def windows_path(env, path):
    return subprocess.run(["winepath", "-w", path], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def program_of(arguments):
    """The program that a CreateProcessW's arguments name, its file name."""
    names = re.findall(r'L"((?:[^"\\]|\\.)*)"', arguments)
    for name in names:
        words = name.replace('\\"', '"').replace("\\\\", "\\")
        if words.startswith('"'):
            words = words[1:].split('"', 1)[0]
        else:
            words = words.split(" ", 1)[0]
        if words:
            return words.split("\\")[-1]
    return "?"


def timeline(lines, threshold):
    start = None
    names, last, open_calls, rows, own = {}, {}, {}, [], set()
    for line in lines:
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        stamp, pid, tid, rest = float(match.group(1)), match.group(2), match.group(3), match.group(4)
        if start is None:
            start = stamp
        ms = (stamp - start) * 1000
        last[pid] = ms
        loaded = LOADED.search(rest)
        if loaded and pid not in names:
            names[pid] = loaded.group(1).split("\\")[-1]
            rows.append((ms, pid, "starts (its program loaded)"))
            continue
        call = CALL.match(rest)
        if call:
            function = call.group(1)
            if pid not in own:
                own.add(pid)
                rows.append((ms, pid, f"its own code's first call: {function}"))
            if function.endswith("ExitProcess"):
                rows.append((ms, pid, f"{function}({call.group(2)})"))
            else:
                open_calls[(pid, tid)] = (ms, function, call.group(2))
            continue
        ret = RET.match(rest)
        if ret and (pid, tid) in open_calls:
            began, function, arguments = open_calls.pop((pid, tid))
            took = ms - began
            if "CreateProcess" in function:
                rows.append((began, pid, f"{function} {program_of(arguments)}: {took:.1f} ms"))
            elif took >= threshold:
                rows.append((began, pid, f"{function} waits {took:.1f} ms"))
    for pid, ms in last.items():
        rows.append((ms, pid, "last traced line"))
    rows.sort(key=lambda row: row[0])
    print(f"{'ms':>8}  {'process (pid)':<24} what")
    for ms, pid, what in rows:
        print(f"{ms:8.1f}  {names.get(pid, '?') + ' (' + pid + ')':<24} {what}")


def main():
    words = sys.argv[1:]
    command = []
    if "--" in words:
        at = words.index("--")
        words, command = words[:at], words[at + 1:]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/windows")
    parser.add_argument("--threshold", type=float, default=3.0, help="show calls that took this many ms")
    parser.add_argument("--raw", help="keep Wine's whole trace in this file")
    args = parser.parse_args(words)
    build = os.path.abspath(args.build)
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix"), WINEDEBUG="-all")
    subprocess.run([os.path.join(build, "wine-run.sh"), "--setup"], check=True)
    wine(env, "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayFromExclude", "/t", "REG_SZ", "/d",
         FROM_EXCLUDE, "/f")
    scratch = tempfile.mkdtemp(prefix="wedge-trace-")
    try:
        bench = os.path.join(build, "bench")
        shutil.copy(os.path.join(bench, "stand_in.exe"), scratch)
        shutil.copy(os.path.join(bench, "bench_writer.exe"), scratch)
        if not command:
            command = [os.path.join(bench, "installed", "bin", "wedge-run.exe"), "--", "{scratch}", "stand_in.exe"]
        places = {"{scratch}": windows_path(env, scratch), "{bench}": windows_path(env, bench)}
        for place, path in places.items():
            command = [word.replace(place, path) for word in command]
        traced = dict(env, WINEDEBUG="+timestamp,+pid,+relay,+loaddll")
        run = subprocess.run(["wine", *command], env=traced, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, errors="replace")
        if args.raw:
            with open(args.raw, "w") as raw:
                raw.write(run.stderr)
        print(" ".join(command))
        timeline(run.stderr.split("\n"), args.threshold)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
