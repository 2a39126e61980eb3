#!/usr/bin/env python3
# Run through a shell ("bash scripts/check_layers.py ..."), the next three
# lines hand the script to python3; python3 reads them as a string.
""":"
exec python3 "$0" "$@"
":"""
DOC = """Checks that calls go down the layers.

Fails when
  (a) a non-test source of an area includes a header of an area it may not use,
  (b) a built library of an area has an undefined symbol that only libraries
      of areas it may not use define, or
  (c) a library of an area links a library of an area it may not use, or a
      product library links test support (a library of tests/ or testing/).

Usage: check_layers.py --source <repo> --layer-map <build>/layer_map.json
(the map is written by the configure; the libraries must be built). With
--includes-only, or when the map is not there, only (a) runs and no build
is needed.
"""

import argparse
import json
import os
import re
import subprocess
import sys

# The layers, bottom to top: each may use itself and the layers below it.
LAYERS = ["compat", "runtime", "signalling", "codecs", "media", "callengine", "sdk/core", "platforms"]
# Towers of their own over compat and runtime; nothing else uses them.
TOWERS = ["vision", "setup", "stage_installer"]

# Upcalls the design itself makes: a lower layer calling a function that an
# upper layer defines. One line each, saying why; nothing else belongs here.
ALLOWED_UPCALLS = {
}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
TEST_DIRS = {"tests", "testing"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_areas(area):
    if area in LAYERS:
        return set(LAYERS[: LAYERS.index(area) + 1])
    return {area, "compat", "runtime"}


def area_of(path):
    """The area a repository-relative path belongs to, or None."""
    parts = path.replace("\\", "/").split("/")
    if parts[0] == "sdk":
        return "sdk/core"
    if parts[0] in LAYERS or parts[0] in TOWERS:
        return parts[0]
    return None


def is_test_path(path):
    return any(p in TEST_DIRS for p in path.split("/")[:-1])


def check_includes(source):
    problems = []
    for area in LAYERS + TOWERS:
        root = os.path.join(source, area)
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in TEST_DIRS)
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, source)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE_RE.match(line)
                        if not m:
                            continue
                        target = area_of(m.group(1))
                        if target and target not in allowed_areas(area):
                            problems.append(
                                f"{rel}:{number}: {area} includes \"{m.group(1)}\" of {target}, "
                                f"which {area} may not use")
    return problems


def nm_symbols(path, shared):
    """(defined, strong, undefined) global symbols of a built library."""
    cmd = ["nm", "-P", "-D" if shared else "-g", path]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    defined, strong, undefined = set(), set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or len(fields[1]) != 1:
            continue  # archive member headers
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "wv":
            continue  # weak undefined
        else:
            defined.add(name)
            if kind not in "WVu":
                strong.add(name)
    return defined, strong, undefined - defined


def check_symbols_and_links(layer_map):
    problems = []
    libs = []
    for entry in layer_map:
        area = area_of(entry["dir"])
        if area is None:
            continue  # benchmarks and fuzz targets are not layers
        entry["area"] = area
        libs.append(entry)
    by_name = {lib["name"]: lib for lib in libs}

    # (c) links
    for lib in libs:
        if lib["test_only"]:
            continue
        for linked in lib["links"]:
            other = by_name.get(linked)
            if other and other["area"] not in allowed_areas(lib["area"]):
                problems.append(f"library {lib['name']} ({lib['area']}) links {linked} ({other['area']})")
            elif other and other["test_only"]:
                problems.append(f"library {lib['name']} ({lib['area']}) links test support {linked}")

    # (b) symbols
    defined_in, strong_in, undefined_of = {}, {}, {}
    for lib in libs:
        path = lib["file"]
        if not path:
            continue
        if not os.path.exists(path):
            problems.append(f"library {lib['name']} was not built: {path}")
            continue
        defined, strong, undefined = nm_symbols(path, lib["type"] == "SHARED_LIBRARY")
        for s in defined:
            defined_in.setdefault(s, set()).add(lib["area"])
        for s in strong:
            strong_in.setdefault(s, set()).add(lib["area"])
        if not lib["test_only"]:
            undefined_of[lib["name"]] = undefined
    for lib in libs:
        undefined = undefined_of.get(lib["name"])
        if not undefined:
            continue
        may_use = allowed_areas(lib["area"])
        for s in sorted(undefined):
            if s in ALLOWED_UPCALLS:
                continue
            if defined_in.get(s, set()) & may_use:
                continue  # resolved in this area or below
            above = strong_in.get(s, set()) - may_use
            if above:
                problems.append(f"library {lib['name']} ({lib['area']}) needs {s}, "
                                f"defined only in {', '.join(sorted(above))}")
    return problems


def demangle(lines):
    """C++ names in the messages, readable (c++filt leaves other words alone)."""
    if not lines:
        return lines
    try:
        out = subprocess.run(["c++filt"], input="\n".join(lines), check=True, capture_output=True, text=True)
        return out.stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return lines


def main():
    parser = argparse.ArgumentParser(description=DOC, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the repository (default: the one holding this script)")
    parser.add_argument("--layer-map", help="layer_map.json of a build")
    parser.add_argument("--includes-only", action="store_true")
    args = parser.parse_args()

    problems = check_includes(args.source)
    if not args.includes_only and not args.layer_map:
        # Symbols and links need a build; without one, the includes are
        # what can be checked.
        print("layering: no --layer-map given, checking includes only")
    elif not args.includes_only and not os.path.isfile(args.layer_map):
        print(f"layering: no layer map at {args.layer_map}: configuring a build writes it there "
              "(scripts/test.sh makes build-ci/), and the symbols and links need that build's "
              "libraries; checking includes only")
    elif not args.includes_only:
        with open(args.layer_map, encoding="utf-8") as f:
            problems += check_symbols_and_links(json.load(f))
    for p in demangle(problems):
        print(p)
    if problems:
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print("layering: calls go down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
