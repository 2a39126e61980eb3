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

The same three checks hold between the sub-layers inside an area
(SUBLAYERS): a sub-layer may use itself and the sub-layers below it.

Usage: check_layers.py --source <repo> --layer-map <build>/layer_map.json
(the map is written by the configure; the libraries must be built). With
--includes-only, or when the map is not there, only (a) runs and no build
is needed. With --self-test <dir>, the checks run on the fixture tree and
layer map in <dir> and must give exactly the problems of <dir>/expected.txt.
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

# Sub-layers inside an area, bottom to top: each may use itself and the
# sub-layers below it, as the areas do. A sub-layer names its source files and
# its libraries. A file entry ending in "/" is a folder; one with a suffix is
# that file; any other entry is a module (its .h, .cpp and private _int.h).
# A file wins over a module, a module over the folder it sits in, and of two
# folders the longer wins. Every non-test source and every product
# library of such an area belongs to one sub-layer.
SUBLAYERS = {
    "media": [
        ("vqe", ["media/vqe/"], ["cir_vqe"]),
        ("transport", ["media/transport/cir_rtp", "media/transport/cir_rtp_extension", "media/transport/cir_fci",
                       "media/transport/cir_rtt_pending"], ["cir_transport"]),
        # The frames and interfaces with the units, sources and targets that
        # the module framework is built of (their files sit in streams/).
        ("core", ["media/core/", "media/streams/cir_unit", "media/streams/cir_source", "media/streams/cir_target",
                  "media/streams/cir_stat", "media/streams/cir_resolution", "media/streams/cir_audio_contributors"],
         ["cir_core"]),
        ("util", ["media/util/", "media/streams/cir_stat_rec"], ["cir_util"]),
        ("transport_frame", ["media/transport/"], ["cir_transport_frame"]),
        ("nodes", ["media/nodes/"], ["cir_nodes"]),
        ("flows", ["media/flows/"], ["cir_flows"]),
        ("format", ["media/format/"], ["cir_format"]),
        # The MXTP transport runs media lines of the RTP flows.
        ("transport_mxtp", ["media/transport/cir_mxtp_trans", "media/transport/cir_mxtp_trans_path"],
         ["cir_transport_mxtp"]),
        ("streams", ["media/streams/"],
         ["cir_streams", "cir_streams_gw", "cir_streams_rtp", "cir_streams_pt", "cir_streams_factory"]),
        # The engine instance: its once-initialiser registers the default
        # node and flow types. Their headers stay in the core: the instance
        # record, and the register functions every module type defines.
        ("engine", ["media/core/cir_inst.cpp", "media/core/cir_mod_defaults.cpp"], ["cir_engine"]),
    ],
    "callengine": [
        # The configuration store, its key table, users and proxies.
        ("manager", ["callengine/manager/mrl_config", "callengine/manager/mrl_config_list",
                     "callengine/manager/mrl_user"], ["mrl_manager"]),
        # The rate controller over the CCFS agents reads only the configuration.
        ("rate_control", ["callengine/mediaset/mrl_rate_control"], ["mrl_rate_control"]),
        ("call_types", ["callengine/call/mrl_call_enum", "callengine/call/mrl_call_param",
                        "callengine/call/mrl_call_state", "callengine/call/mrl_call_util"], ["mrl_call_types"]),
        # The engine manager: it makes and tells calls through the record of
        # entry points the call registers (mrl_man_set_call_ops).
        ("man", ["callengine/manager/"], ["mrl_man"]),
        ("perm_config", ["callengine/call/mrl_call_perm_config"], ["mrl_call_perm_config"]),
        ("stat", ["callengine/mediaset/mrl_stat", "callengine/mediaset/mrl_stat_report.cpp"], ["mrl_stat"]),
        # The media-key derivation and the data sessions.
        ("data_sess", ["callengine/stream/mrl_stream_key", "callengine/stream/mrl_data_sess"],
         ["mrl_stream_key", "mrl_data_sess"]),
        # The call's media channel, and the data transport over it (their
        # files sit with the call and the media sets).
        ("mchan", ["callengine/call/mrl_call_mchan"], ["mrl_call_mchan"]),
        ("mxtp_trans", ["callengine/mediaset/mrl_mxtp_trans"], ["mrl_mxtp_trans"]),
        ("stream", ["callengine/stream/"], ["mrl_stream"]),
        # The offer/answer builder over the streams' video spec tables.
        ("halden", ["callengine/call/mrl_halden"], ["mrl_halden"]),
        # The media commands with the stream-spec object they carry.
        ("mcmmd", ["callengine/call/mrl_call_mcmmd", "callengine/mediaset/mrl_strm_spec"], ["mrl_call_mcmmd"]),
        ("mediaset", ["callengine/mediaset/"], ["mrl_mediaset"]),
        # The call with the conference it owns, in one library.
        ("call", ["callengine/call/", "callengine/mediaset/mrl_conf", "callengine/mediaset/mrl_conf_room_info",
                  "callengine/mediaset/mrl_conf_chan_info", "callengine/mediaset/mrl_conf_entry.cpp",
                  "callengine/mediaset/mrl_conf_chan.cpp", "callengine/mediaset/mrl_conf_strm_req.cpp",
                  "callengine/mediaset/mrl_conf_util"], ["mrl_call"]),
        ("feat_share", ["callengine/mediaset/mrl_feat_share", "callengine/mediaset/mrl_feat_share_rx.cpp",
                        "callengine/mediaset/mrl_feat_share_status"], ["mrl_feat_share"]),
    ],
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


def sublayer_of(path, area, sublayers=None):
    """(index, name) of the sub-layer a repository-relative path of an area
    belongs to; None when the area has no sub-layers, (None, None) when the
    path is in none of them."""
    table = (SUBLAYERS if sublayers is None else sublayers).get(area)
    if not table:
        return None
    path = path.replace("\\", "/")
    stem = os.path.splitext(path)[0]
    module = stem[: -len("_int")] if stem.endswith("_int") else stem
    best = None  # (rank, index, name): a module beats any folder, a longer folder a shorter one
    for index, (name, files, _libs) in enumerate(table):
        for entry in files:
            if entry.endswith("/"):
                rank = len(entry) if path.startswith(entry) else -1
            elif entry.endswith(SOURCE_SUFFIXES):
                rank = 1 << 21 if entry == path else -1
            else:
                rank = 1 << 20 if entry in (stem, module) else -1
            if rank >= 0 and (best is None or rank > best[0]):
                best = (rank, index, name)
    return (best[1], best[2]) if best else (None, None)


def sublayer_of_lib(name, area, sublayers=None):
    """As sublayer_of, for a library by its target name."""
    table = (SUBLAYERS if sublayers is None else sublayers).get(area)
    if not table:
        return None
    for index, (sub, _files, libs) in enumerate(table):
        if name in libs:
            return index, sub
    return None, None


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
                rel = os.path.relpath(path, source).replace(os.sep, "/")
                sub = sublayer_of(rel, area)
                if sub == (None, None):
                    problems.append(f"{rel}: in no sub-layer of {area}")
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
                        elif target == area and sub and sub[0] is not None:
                            other = sublayer_of(m.group(1), area)
                            if other[0] is not None and other[0] > sub[0]:
                                problems.append(
                                    f"{rel}:{number}: {area}/{sub[1]} includes \"{m.group(1)}\" of "
                                    f"{area}/{other[1]}, which {sub[1]} may not use")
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
        entry["sub"] = sublayer_of_lib(entry["name"], area)
        if entry["sub"] == (None, None) and not entry["test_only"]:
            problems.append(f"library {entry['name']} ({area}) is in no sub-layer of {area}")
        libs.append(entry)
    by_name = {lib["name"]: lib for lib in libs}

    def below_or_same(lib, other):
        """Whether lib may use other by their sub-layers (same area)."""
        if other["area"] != lib["area"] or not lib["sub"] or lib["sub"][0] is None:
            return True
        return other["sub"][0] is None or other["sub"][0] <= lib["sub"][0]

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
            elif other and not below_or_same(lib, other):
                problems.append(f"library {lib['name']} ({lib['area']}/{lib['sub'][1]}) links {linked} "
                                f"({other['area']}/{other['sub'][1]})")

    # (b) symbols
    defined_in, strong_in, undefined_of = {}, {}, {}
    sub_defined_in, sub_strong_in = {}, {}  # symbol -> libraries of areas with sub-layers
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
        if lib["sub"] and not lib["test_only"]:
            for s in defined:
                sub_defined_in.setdefault(s, []).append(lib)
            for s in strong:
                sub_strong_in.setdefault(s, []).append(lib)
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
            if defined_in.get(s, set()) & (may_use - {lib["area"]}):
                continue  # resolved in an area below
            if lib["area"] in defined_in.get(s, set()):
                if not lib["sub"]:
                    continue  # resolved in this area
                if any(below_or_same(lib, o) for o in sub_defined_in.get(s, [])) or s not in sub_defined_in:
                    continue  # resolved in this sub-layer or below (or by test support)
                above = sorted({f"{o['area']}/{o['sub'][1]}" for o in sub_strong_in.get(s, [])})
                if above:
                    problems.append(f"library {lib['name']} ({lib['area']}/{lib['sub'][1]}) needs {s}, "
                                    f"defined only in {', '.join(above)}")
                continue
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


def self_test(fixture):
    """The checks over a fixture: exactly the expected problems, in any order."""
    problems = check_includes(fixture)
    with open(os.path.join(fixture, "layer_map.json"), encoding="utf-8") as f:
        problems += check_symbols_and_links(json.load(f))
    with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as f:
        expected = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    missing = sorted(set(expected) - set(problems))
    extra = sorted(set(problems) - set(expected))
    for p in missing:
        print(f"self-test: not reported: {p}")
    for p in extra:
        print(f"self-test: reported, not expected: {p}")
    if missing or extra or not expected:
        print("layering self-test: failed")
        return 1
    print(f"layering self-test: the {len(expected)} expected problem(s), nothing else")
    return 0


def main():
    parser = argparse.ArgumentParser(description=DOC, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the repository (default: the one holding this script)")
    parser.add_argument("--layer-map", help="layer_map.json of a build")
    parser.add_argument("--includes-only", action="store_true")
    parser.add_argument("--self-test", metavar="DIR", help="fixture tree with layer_map.json and expected.txt")
    args = parser.parse_args()

    if args.self_test:
        return self_test(args.self_test)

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
