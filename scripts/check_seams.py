#!/usr/bin/env python3
# Run through a shell ("bash scripts/check_seams.py ..."), the next three
# lines hand the script to python3; python3 reads them as a string.
""":"
exec python3 "$0" "$@"
":"""
DOC = """Checks that every link-time replacement a build file asks for replaces
a function that exists.

A test double linked with --wrap=NAME replaces the calls to NAME; when NAME
names no symbol (a C++ name typed out mangled whose signature has changed
since, a misspelt or removed function), the link still succeeds and the
program silently runs the real function instead of the double. So each
--wrap=NAME, --defsym=NAME=..., --undefined=NAME and --require-defined=NAME
of the build files (CMakeLists.txt and *.cmake) must

  (a) be a plain name: a mangled C++ name (_Z...) is refused, the function
      gets C linkage instead (extern "C" on its declaration and definition);
  (b) be defined by a library of the build that is not test support (or by
      an outside library such as a system one): on each link line that
      carries the option, by a library of that link line; where no program
      of this build carries it, by any library of the build.

Usage: check_seams.py --source <repo> --build <build dir>
       check_seams.py --build <build dir> --self-test <fixture>
The build dir's layer_map.json (written by the configure) names the
libraries and which of them are test support; they must be built. Build
files of folders this build did not configure are left out. With
--self-test, the fixture (a build file naming a function that exists, a
made-up one and a mangled one) must fail on exactly the last two.
"""

import argparse
import json
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402  (its nm reader)

SKIP_DIRS = {".git"}
# A linker option as a build file or a link line spells it: -Wl,a,b or
# LINKER:a,b (comma-separated pieces), up to the end of the word.
OPTION_RE = re.compile(r'(?:-Wl,|LINKER:)([^\s"\')]+)')
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_.$@]*$")


def replaced_names(option_text):
    """The symbol names a comma-separated linker option text names."""
    pieces = option_text.split(",")
    names = []
    i = 0
    while i < len(pieces):
        p = pieces[i]
        for flag in ("--wrap", "--undefined", "--require-defined", "-u"):
            if p == flag and i + 1 < len(pieces):
                names.append((flag, pieces[i + 1]))
                i += 1
                break
            if flag != "-u" and p.startswith(flag + "="):
                names.append((flag, p[len(flag) + 1:]))
                break
        else:
            if p.startswith("--defsym="):
                sym, _, expr = p[len("--defsym="):].partition("=")
                names.append(("--defsym", sym))
                if NAME_RE.match(expr):
                    names.append(("--defsym", expr))
            elif p == "--defsym" and i + 1 < len(pieces):
                sym, _, expr = pieces[i + 1].partition("=")
                names.append(("--defsym", sym))
                if NAME_RE.match(expr):
                    names.append(("--defsym", expr))
                i += 1
        i += 1
    return names


def build_files(source):
    for dirpath, dirnames, filenames in os.walk(source):
        # Build trees (any folder a configure wrote) are not sources.
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS
                             and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        for f in sorted(filenames):
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                yield os.path.join(dirpath, f)


def options_of_file(path):
    """(line, flag, name) of each replacement a build file names."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            code = line.split("#", 1)[0]
            for m in OPTION_RE.finditer(code):
                for flag, name in replaced_names(m.group(1)):
                    found.append((number, flag, name))
    return found


def nm_defined(path, cache):
    """The global symbols a library or object defines (versions dropped)."""
    if path not in cache:
        defined, _, _ = check_layers.nm_symbols(path, ".so" in os.path.basename(path))
        cache[path] = {name.split("@", 1)[0] for name in defined}
    return cache[path]


def link_lines(build):
    """(program, set of library paths, names its link flags replace) of each
    link statement of the build's build.ninja."""
    ninja = os.path.join(build, "build.ninja")
    if not os.path.isfile(ninja):
        return []
    lines = []
    current = None
    with open(ninja, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("build "):
                if current:
                    lines.append(current)
                out = line[len("build "):].split(":", 1)[0].split()
                current = {"out": out[0] if out else "?", "flags": "", "libs": ""}
            elif current is not None and line.startswith("  LINK_FLAGS = "):
                current["flags"] = line[len("  LINK_FLAGS = "):]
            elif current is not None and line.startswith("  LINK_LIBRARIES = "):
                current["libs"] = line[len("  LINK_LIBRARIES = "):]
            elif current is not None and not line.startswith("  "):
                lines.append(current)
                current = None
    if current:
        lines.append(current)
    result = []
    for entry in lines:
        names = set()
        for m in OPTION_RE.finditer(entry["flags"] + " " + entry["libs"]):
            names.update(n for _, n in replaced_names(m.group(1)))
        if not names:
            continue
        libs = set()
        for word in shlex.split(entry["libs"]):
            if re.search(r"\.(a|so)(\.[0-9]+)*$", word):
                libs.add(word if os.path.isabs(word) else os.path.normpath(os.path.join(build, word)))
        result.append((entry["out"], libs, names))
    return result


def check(source, build, files, configured_only=True):
    """Problems found, and a line on what was checked."""
    problems = []
    layer_map_path = os.path.join(build, "layer_map.json")
    if not os.path.isfile(layer_map_path):
        return [f"no layer map at {layer_map_path}: configure the build first"], ""
    with open(layer_map_path, encoding="utf-8") as f:
        layer_map = json.load(f)
    cache = {}
    test_support = set()
    product, unbuilt = [], []
    for lib in layer_map:
        path = lib.get("file")
        if not path or lib["type"] not in ("STATIC_LIBRARY", "SHARED_LIBRARY"):
            continue
        if lib["test_only"]:
            test_support.add(os.path.normpath(path))
        elif os.path.exists(path):
            product.append((lib["name"], path))
        else:
            unbuilt.append(lib["name"])
    programs = link_lines(build)

    def defined_anywhere(name):
        return [n for n, p in product if name in nm_defined(p, cache)]

    def not_found(where, flag, name):
        text = f"{where}: {flag}={name}: "
        if name.startswith("_Z"):
            text += ("a mangled C++ name; give the function C linkage (extern \"C\" on its declaration and "
                     "definition) and name it plainly")
            return text
        text += "no library of the build defines it, so the replacement would replace nothing"
        if unbuilt:
            text += f" (not built here: {', '.join(sorted(unbuilt)[:8])}{' ...' if len(unbuilt) > 8 else ''})"
        return text

    checked = 0
    skipped_files = 0
    for path in files:
        rel = os.path.relpath(path, source)
        rel_dir = os.path.dirname(rel)
        options = options_of_file(path)
        if not options:
            continue
        if configured_only and rel_dir and not os.path.isdir(os.path.join(build, rel_dir)):
            skipped_files += 1  # a folder this build did not configure
            continue
        for number, flag, name in options:
            checked += 1
            where = f"{rel}:{number}"
            if not NAME_RE.match(name):
                problems.append(f"{where}: {flag}={name}: not a symbol name; spell each name out so that "
                                "it can be checked")
                continue
            if name.startswith("_Z"):
                problems.append(not_found(where, flag, name))
                continue
            carriers = [(out, libs) for out, libs, names in programs if name in names]
            if not carriers:
                if not defined_anywhere(name):
                    problems.append(not_found(where, flag, name))
                continue
            for out, libs in carriers:
                real = [p for p in libs if os.path.normpath(p) not in test_support and os.path.exists(p)]
                if not any(name in nm_defined(p, cache) for p in real):
                    problems.append(f"{where}: {flag}={name}: {out} links no library that defines it "
                                    f"(it links {', '.join(sorted(os.path.basename(p) for p in real)) or 'none'})")
    summary = (f"{checked} replacement(s) checked against {len(product)} libraries and "
               f"{len(programs)} program(s) that carry them")
    if skipped_files:
        summary += f"; {skipped_files} build file(s) of folders this build did not configure left out"
    return problems, summary


def self_test(source, build, fixture):
    """The fixture names a function that exists, a made-up one and a mangled
    one: the check must fail on exactly the last two."""
    with open(fixture, encoding="utf-8") as f:
        text = f.read()
    real = re.findall(r"#\s*exists:\s*(\S+)", text)
    bad = re.findall(r"#\s*refused:\s*(\S+)", text)
    problems, _ = check(source, build, [fixture], configured_only=False)
    failures = []
    if not real or not bad:
        failures.append(f"{fixture} marks no '# exists:' or no '# refused:' name")
    for name in real:
        hits = [p for p in problems if f"={name}:" in p]
        if hits:
            failures.append(f"a function that exists was refused: {hits[0]}")
    for name in bad:
        if not any(f"={name}:" in p for p in problems):
            failures.append(f"{name} was not refused")
    for p in problems:
        print(f"  (expected) {p}")
    if failures:
        for f in failures:
            print(f"seams self-test: {f}")
        return 1
    print(f"seams self-test: the check refuses {', '.join(bad)} and passes {', '.join(real)}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=DOC, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the repository (default: the one holding this script)")
    parser.add_argument("--build", required=True, help="the build dir, its libraries built")
    parser.add_argument("--self-test", metavar="FIXTURE", help="check the check on FIXTURE")
    args = parser.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    if args.self_test:
        return self_test(source, build, os.path.abspath(args.self_test))
    problems, summary = check(source, build, list(build_files(source)))
    for p in problems:
        print(p)
    if problems:
        print(f"seams: {len(problems)} problem(s)")
        return 1
    print(f"seams: every replacement replaces a function that exists ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
