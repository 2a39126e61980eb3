#!/usr/bin/env python3
# Run through a shell ("bash scripts/check_constants.py ..."), the next three
# lines hand the script to python3; python3 reads them as a string.
""":"
exec python3 "$0" "$@"
":"""
DOC = """Checks that shared constants are used by the name their header gives them.

Fails when a local definition (a constexpr or const variable, a #define or an
enum entry) in a source, a private header (*_int.h, *_priv.h) or any file of
tests/ or testing/ repeats, as a literal, the value of one of the watched
header constants below and is named like one: a unit of time, a stream
control, an RTCP packet type. Public headers name keys of their own (a node's
or a stream type's keys often reuse the same numbers) and are not checked.

The values are read from the headers themselves:
  runtime/osm_time.h           OSM_NS_PER_*          (names of time units)
  media/streams/cir_stream.h   CIR_STREAM_CTRL_*     (names with "ctrl")
  media/transport/cir_rtp.h    CIR_RTCP_PT_*         (names with rtpfb, psfb, rtcp)

Usage: check_constants.py [--source <repo>] [--files <file>...]
       check_constants.py --self-test
--files checks the given files as local sources wherever they are;
--self-test runs the check on scripts/tests/check_constants_fixture.cpp and
compares what it finds with the "want:" marks there.
"""

import argparse
import os
import re
import sys

# Directories checked: the layers that build with the repository root on
# their include path, with their tests, plus the fuzz targets and benchmarks.
# The towers (vision, setup, stage_installer) include none of the headers.
CHECKED_DIRS = ["runtime", "signalling", "codecs", "media", "callengine", "sdk", "platforms", "fuzz", "bench"]
SOURCE_SUFFIXES = (".c", ".cc", ".cpp")
PRIVATE_HEADER_SUFFIXES = ("_int.h", "_priv.h")
TEST_DIRS = {"tests", "testing"}

# Local copies kept on purpose: "path:name" -> why.
ALLOWED = {
    "platforms/win32/tests/loopback_call/link/loopback_link_test.cpp:kMs":
        "drives the link program from outside and builds without the repository's include path",
}

TIME_NAME_RE = re.compile(
    r"(ns|nanos?)(in|per)(ms|msec|millis?|us|usec|micros?|s|sec|second)s?$"
    r"|^(ms|msec|us|usec|sec|second)s?(in|to)?ns$|^(ms|us|sec|second)s?$")
# Each watched group: its header, how its constants are found there, and
# which local names count as a copy (matched on the name lower-cased, without
# underscores and without a leading "k" of a kName constant).
GROUPS = [
    {
        "header": "runtime/osm_time.h",
        "entry": re.compile(r"^\s*inline\s+constexpr\s+\w+\s+(OSM_NS_PER_\w+)\s*=\s*([^;]+);", re.M),
        "names": TIME_NAME_RE,
        "what": "a unit of time",
    },
    {
        "header": "media/streams/cir_stream.h",
        "entry": re.compile(r"^\s*(CIR_STREAM_CTRL_(?!MODE_)\w+)\s*=\s*([^,\s]+)\s*,", re.M),
        "names": re.compile(r"ctrl"),
        "what": "a stream control",
    },
    {
        "header": "media/transport/cir_rtp.h",
        "entry": re.compile(r"^\s*(CIR_RTCP_PT_\w+)\s*=\s*([^,\s]+)\s*,", re.M),
        "names": re.compile(r"rtpfb|psfb|rtcp"),
        "what": "an RTCP packet type",
    },
]

LITERAL = r"\(?\s*(?:0[xX][0-9A-Fa-f']+|[0-9][0-9']*(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?)[uUlLfF]*\s*\)?"
VAR_DEF_RE = re.compile(r"^\s*(?:static\s+|inline\s+)*(?:constexpr|const)\s+(?:static\s+)?[\w:]+(?:\s+const)?\s+"
                        r"(\w+)\s*(?:=\s*|\{\s*)(" + LITERAL + r")\s*\}?\s*;")
DEFINE_RE = re.compile(r"^\s*#\s*define\s+(\w+)\s+(" + LITERAL + r")\s*$")
ENUM_ENTRY_RE = re.compile(r"^\s*(\w+)\s*=\s*(" + LITERAL + r")\s*,?\s*$")
ENUM_OPEN_RE = re.compile(r"\benum\b[^;]*$")


def literal_value(text):
    """The number a literal stands for, or None."""
    t = text.strip().strip("()").strip().replace("'", "")
    t = re.sub(r"[uUlLfF]+$", "", t) if not t.lower().startswith("0x") else re.sub(r"[uUlL]+$", "", t)
    try:
        return int(t, 0)
    except ValueError:
        pass
    try:
        v = float(t)
    except ValueError:
        return None
    return int(v) if v.is_integer() else None


def read_watched(source):
    """[(group, name, value)] read from the headers; a header missing or
    without the constants fails the check rather than passing it silently."""
    watched, missing = [], []
    for g in GROUPS:
        path = os.path.join(source, g["header"])
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            missing.append(f"{g['header']}: not found")
            continue
        found = [(g, name, literal_value(value)) for name, value in g["entry"].findall(text)]
        found = [w for w in found if w[2] is not None]
        if not found:
            missing.append(f"{g['header']}: no constants matching {g['entry'].pattern!r}")
        watched += found
    return watched, missing


def normalized(name):
    if re.match(r"k[A-Z0-9]", name):
        name = name[1:]
    return name.replace("_", "").lower()


def strip_comments(lines):
    """The lines with // and /* */ comments blanked (strings are not parsed:
    a comment opener inside a literal only hides the rest of that line)."""
    out, in_block = [], False
    for line in lines:
        res, i = "", 0
        while i < len(line):
            if in_block:
                end = line.find("*/", i)
                if end < 0:
                    i = len(line)
                else:
                    in_block, i = False, end + 2
            elif line.startswith("//", i):
                break
            elif line.startswith("/*", i):
                in_block, i = True, i + 2
            else:
                res += line[i]
                i += 1
        out.append(res)
    return out


def definitions(text):
    """(line number, name, literal text) of each local definition with a literal value."""
    depth_in_enum = 0
    enum_pending = False
    for number, line in enumerate(strip_comments(text.splitlines()), 1):
        for rx in (VAR_DEF_RE, DEFINE_RE):
            m = rx.match(line)
            if m:
                yield number, m.group(1), m.group(2).strip()
        if depth_in_enum:
            m = ENUM_ENTRY_RE.match(line)
            if m:
                yield number, m.group(1), m.group(2).strip()
        if ENUM_OPEN_RE.search(line) and "}" not in line:
            enum_pending = True
        if enum_pending and "{" in line:
            depth_in_enum, enum_pending = 1, False
            continue
        if depth_in_enum and "}" in line:
            depth_in_enum = 0


def check_text(rel, text, watched):
    problems = []
    for number, name, literal in definitions(text):
        value = literal_value(literal)
        if value is None or f"{rel}:{name}" in ALLOWED:
            continue
        norm = normalized(name)
        hits = [w for w in watched if w[2] == value and w[0]["names"].search(norm)]
        for g, const, _ in hits[:1]:
            names = " or ".join(h[1] for h in hits)
            problems.append(f"{rel}:{number}: {name} = {literal} copies {names} ({g['header']}), "
                            f"{g['what']}: use the header's name instead of a local copy")
    return problems


def is_local(rel):
    parts = rel.replace("\\", "/").split("/")
    if any(p in TEST_DIRS for p in parts[:-1]):
        return parts[-1].endswith(SOURCE_SUFFIXES + (".h", ".hpp"))
    return parts[-1].endswith(SOURCE_SUFFIXES + PRIVATE_HEADER_SUFFIXES)


def tree_files(source):
    for top in CHECKED_DIRS:
        root = os.path.join(source, top)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                rel = os.path.relpath(os.path.join(dirpath, name), source)
                if is_local(rel):
                    yield rel


def check_files(source, files, watched):
    problems = []
    for rel in files:
        with open(os.path.join(source, rel), encoding="utf-8", errors="replace") as f:
            problems += check_text(rel, f.read(), watched)
    return problems


def self_test(source, watched):
    """Runs the check on the fixture: every line marked "want: NAME" must be
    reported as a copy of NAME, and nothing else."""
    rel = os.path.join("scripts", "tests", "check_constants_fixture.cpp")
    with open(os.path.join(source, rel), encoding="utf-8") as f:
        text = f.read()
    want = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = re.search(r"//\s*want:\s*([A-Z][A-Z0-9_]*)\s*$", line)
        if m:
            want[number] = m.group(1)
    got = {}
    for p in check_text(rel, text, watched):
        number = int(p.split(":")[1])
        m = re.search(r"copies (\w+)", p)
        got[number] = m.group(1)
    errors = []
    for number, name in sorted(want.items()):
        if got.get(number) != name:
            errors.append(f"{rel}:{number}: expected a copy of {name} reported, got {got.get(number)}")
    for number, name in sorted(got.items()):
        if number not in want:
            errors.append(f"{rel}:{number}: reported as a copy of {name}, but the fixture allows it")
    if len(want) < 3:
        errors.append(f"{rel}: too few marked lines ({len(want)}): the fixture was not read")
    for e in errors:
        print(e)
    if errors:
        print(f"constants self-test: {len(errors)} mismatch(es)")
        return 1
    print(f"constants self-test: {len(want)} local copies refused, the other definitions accepted")
    return 0


def main():
    parser = argparse.ArgumentParser(description=DOC, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the repository (default: the one holding this script)")
    parser.add_argument("--files", nargs="+", help="check these files (repository-relative) instead of the tree")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()

    watched, missing = read_watched(args.source)
    for m in missing:
        print(f"constants: {m}")
    if missing:
        return 2
    if args.self_test:
        return self_test(args.source, watched)
    files = args.files if args.files else list(tree_files(args.source))
    problems = check_files(args.source, files, watched)
    for p in problems:
        print(p)
    if problems:
        print(f"constants: {len(problems)} local cop{'y' if len(problems) == 1 else 'ies'} of header constants")
        return 1
    print(f"constants: {len(files)} files, {len(watched)} header constants, no local copies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
