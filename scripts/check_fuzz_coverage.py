#!/usr/bin/env python3
"""Checks that the fuzz targets see coverage inside every library they link.

libFuzzer only steers by what is instrumented: a library built without
-fsanitize=fuzzer-no-link (kestov_fuzz_instrument) is a blind spot however
long the target runs. For every fuzz target this follows its links through
the tree's libraries (the layer map of the configure) and fails when an
object file with code in one of those archives carries no coverage counters
(no call of __sanitizer_cov_8bit_counters_init from its module constructor).

Usage: check_fuzz_coverage.py --fuzz-map <build>/fuzz/fuzz_map.json
                              --layer-map <build>/layer_map.json
(both written by the configure; the libraries must be built).
"""

import argparse
import json
import subprocess
import sys

COUNTERS_INIT = "__sanitizer_cov_8bit_counters_init"
CODE_KINDS = set("TtWw")


def closure(direct, links_of):
    """The tree's libraries reached from `direct`, in a stable order."""
    seen, order, todo = set(), [], list(direct)
    while todo:
        name = todo.pop(0)
        if name in seen or name not in links_of:
            continue
        seen.add(name)
        order.append(name)
        todo.extend(links_of[name])
    return order


def uninstrumented_objects(archive):
    """Members of a static archive that have code but no coverage counters."""
    out = subprocess.run(["nm", "-A", "-P", archive], check=True, capture_output=True, text=True).stdout
    code, counted = set(), set()
    for line in out.splitlines():
        # "archive[member]: name kind [value size]"
        where, sep, rest = line.partition("]: ")
        fields = rest.split()
        if not sep or len(fields) < 2:
            continue
        member = where[where.rfind("[") + 1:]
        name, kind = fields[0], fields[1]
        if name == COUNTERS_INIT:
            counted.add(member)
        elif kind in CODE_KINDS and not name.startswith("sancov."):
            code.add(member)
    return sorted(code - counted)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fuzz-map", required=True)
    parser.add_argument("--layer-map", required=True)
    args = parser.parse_args()
    with open(args.fuzz_map, encoding="utf-8") as f:
        targets = json.load(f)
    with open(args.layer_map, encoding="utf-8") as f:
        libraries = {lib["name"]: lib for lib in json.load(f)}
    links_of = {name: lib["links"] for name, lib in libraries.items()}

    problems, checked = [], {}
    for target in targets:
        for name in closure(target["links"], links_of):
            lib = libraries[name]
            if lib["type"] != "STATIC_LIBRARY":
                continue  # interface libraries have no code; object libraries sit in an archive
            if name not in checked:
                checked[name] = uninstrumented_objects(lib["file"])
            for member in checked[name]:
                problems.append(f"{target['name']}: {name} ({member}) has no coverage counters")
        print(f"{target['name']}: " + ", ".join(n for n in closure(target["links"], links_of)
                                                 if libraries[n]["type"] == "STATIC_LIBRARY"))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} uninstrumented object(s): build their library with kestov_fuzz_instrument",
              file=sys.stderr)
        return 1
    print(f"coverage counters in every object of {len(checked)} libraries under {len(targets)} fuzz targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
