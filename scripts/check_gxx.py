#!/usr/bin/env python3
# Run through a shell ("bash scripts/check_gxx.py ..."), the next three
# lines hand the script to python3; python3 reads them as a string.
""":"
exec python3 "$0" "$@"
":"""
DOC = """Checks that the product sources compile with g++ as they do with clang.

The test build is clang's; the release build (scripts/run.sh) is g++'s, and
the two accept different code: g++ refuses some conversions clang takes,
and each warns where the other does not. This reads the build's
compile_commands.json and compiles every product source (none under a
tests/, testing/, fuzz/ or bench/ folder) once more with g++, its own
options kept (defines, include folders, -std), clang's own dropped, as
-fsyntax-only with -Wall -Wextra -Werror: it fails on any g++ error or
warning and names the file.

Usage: check_gxx.py --build <build dir> [--source <repo>] [--jobs N]
(JOBS in the environment, else every processor). With --self-test <dir>,
the check runs on the fixture's compile_commands.json and must refuse
exactly the files of <dir>/expected.txt.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

SKIP_DIRS = {"tests", "testing", "fuzz", "bench"}
COMPILER = re.compile(r"^(clang\+\+|clang|g\+\+|gcc|c\+\+|cc)(-\d+)?$")
# clang's options and the build's own bookkeeping, each with the number of
# arguments it takes after it.
DROP_WITH_ARG = {"-o": 1, "-MT": 1, "-MF": 1, "-MQ": 1, "-Xclang": 1, "-include-pch": 1}
DROP = {"-c", "-MD", "-MMD", "-Winvalid-pch", "-fpch-instantiate-templates"}
DROP_PREFIX = ("-Wthread-safety", "-fsanitize", "-fno-sanitize", "-Werror", "-fcolor-diagnostics",
               "-fno-pch-timestamp", "-fprofile-instr", "-fcoverage-mapping")


def is_product(path, source):
    rel = os.path.relpath(path, source)
    if rel.startswith(".."):
        return False
    parts = rel.split(os.sep)
    return not (set(parts[:-1]) & SKIP_DIRS) and not parts[0].startswith("build")


def gxx_command(entry):
    """The entry's compile as g++ -fsyntax-only, or None for a non-C++ one."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    src = entry["file"]
    if not src.endswith((".cpp", ".cc", ".cxx", ".c")):
        return None
    # The compiler is the first argument that names one (after a launcher
    # such as ccache or cmake -E env).
    i = next((k for k, a in enumerate(args) if COMPILER.match(os.path.basename(a))), None)
    if i is None:
        return None
    out = ["gcc" if src.endswith(".c") else "g++"]
    rest = args[i + 1:]
    k = 0
    while k < len(rest):
        a = rest[k]
        if a in DROP_WITH_ARG:
            k += 1 + DROP_WITH_ARG[a]
            continue
        if a in DROP or a.startswith(DROP_PREFIX) or a == src or os.path.abspath(
                os.path.join(entry["directory"], a)) == os.path.abspath(src):
            k += 1
            continue
        out.append(a)
        k += 1
    return out + ["-fsyntax-only", "-Wall", "-Wextra", "-Werror", src]


def check_one(entry):
    cmd = gxx_command(entry)
    if cmd is None:
        return entry["file"], None
    p = subprocess.run(cmd, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return entry["file"], (p.stdout.strip() or "g++ exited with %d" % p.returncode) if p.returncode else None


def run(build, source, jobs):
    """(files checked, {file: g++'s words}) for the product sources."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    seen, todo = set(), []
    for e in entries:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if path in seen or not is_product(path, source):
            continue
        seen.add(path)
        todo.append(dict(e, file=path))
    bad = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, words in pool.map(check_one, todo):
            if words:
                bad[os.path.relpath(path, source)] = words
    return len(todo), bad


def main(argv):
    ap = argparse.ArgumentParser(description=DOC, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS") or 0) or os.cpu_count())
    ap.add_argument("--self-test", metavar="DIR")
    a = ap.parse_args(argv)
    if not shutil.which("g++"):
        print("check_gxx: no g++ on this machine")
        return 1
    if a.self_test:
        fixture = os.path.abspath(a.self_test)
        # The fixture's compile commands name its files relative to it.
        with open(os.path.join(fixture, "compile_commands.in.json")) as f:
            entries = json.load(f)
        build = os.path.join(os.environ.get("TMPDIR", "/tmp"), "check_gxx_self_test.%d" % os.getpid())
        os.makedirs(build, exist_ok=True)
        for e in entries:
            e["directory"] = fixture
            e["file"] = os.path.join(fixture, e["file"])
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        try:
            n, bad = run(build, fixture, a.jobs)
        finally:
            shutil.rmtree(build, ignore_errors=True)
        with open(os.path.join(fixture, "expected.txt")) as f:
            want = sorted(line.strip() for line in f if line.strip() and not line.startswith("#"))
        got = sorted(bad)
        print("check_gxx self-test: %d files, refused %s" % (n, ", ".join(got) or "none"))
        if got != want:
            print("expected to refuse: %s" % (", ".join(want) or "none"))
            return 1
        return 0
    if not a.build:
        ap.error("--build is required")
    n, bad = run(os.path.abspath(a.build), os.path.abspath(a.source), a.jobs)
    for path, words in sorted(bad.items()):
        print("g++ refuses %s:\n%s\n" % (path, words))
    print("check_gxx: %d product sources, %d refused by g++" % (n, len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
