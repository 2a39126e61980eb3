#!/usr/bin/env python3
"""Every function the Windows interface's header declares is defined in the
core's archive: the declared names (comments stripped, function-pointer
types left out) against the archive's defined code symbols as
`nm -C --defined-only` lists them. Exit status 1 names the missing ones."""
import re
import subprocess
import sys


def declared(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    # A name after '*' is a function-pointer type, not a function.
    return set(re.findall(r"(?<![\*\w])(sonavi_[A-Za-z0-9_]+)\s*\(", text))


def defined(archive):
    out = subprocess.run(["nm", "-C", "--defined-only", archive], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("T", "W"):
            names.add(parts[2].split("(")[0])
    return names


def main():
    if len(sys.argv) != 3:
        print("usage: sonavi_core_defines_check.py HEADER ARCHIVE", file=sys.stderr)
        return 2
    want = declared(sys.argv[1])
    missing = sorted(want - defined(sys.argv[2]))
    if not want:
        print("no declarations found", file=sys.stderr)
        return 1
    if missing:
        print("declared but not defined: " + ", ".join(missing))
        return 1
    print(f"all {len(want)} declared functions are defined")
    return 0


if __name__ == "__main__":
    sys.exit(main())
