#!/usr/bin/env python3
"""Checks what the engine libraries define and what links the stand-ins.

Fails when
  (a) an engine library defines a global symbol whose name begins with
      "cir_flow_" (flows call the building-block routines by their own
      names; the framework keeps its flow set-up and release private), or
  (b) a library that is not test-only links a stand-in library, or a
      stand-in library is not test-only.
"""

import argparse
import json
import subprocess
import sys


def defined_names(path):
    out = subprocess.run(["nm", "-g", "-C", "--defined-only", path], check=True, capture_output=True,
                         text=True).stdout
    names = []
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and len(fields[1]) == 1:
            names.append(fields[2])
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--layer-map", required=True)
    parser.add_argument("--engine-lib", action="append", default=[])
    parser.add_argument("--stand-in", action="append", default=[])
    args = parser.parse_args()

    problems = []
    for lib in args.engine_lib:
        names = defined_names(lib)
        if not names:
            problems.append(f"{lib}: no symbols read")
        for name in names:
            if name.startswith("cir_flow_"):
                problems.append(f"{lib} defines {name}")

    with open(args.layer_map, encoding="utf-8") as f:
        libs = json.load(f)
    by_name = {lib["name"]: lib for lib in libs}
    for stand_in in args.stand_in:
        entry = by_name.get(stand_in)
        if entry is None:
            problems.append(f"stand-in library {stand_in} is not in the layer map")
        elif not entry["test_only"]:
            problems.append(f"stand-in library {stand_in} is not test-only")
    for lib in libs:
        if lib["test_only"]:
            continue
        for linked in lib["links"]:
            if linked in args.stand_in:
                problems.append(f"library {lib['name']} links the stand-in {linked}")

    for p in problems:
        print(p)
    if problems:
        return 1
    print("engine libraries: no flow names, no stand-ins linked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
