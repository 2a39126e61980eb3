#!/usr/bin/env python3
"""The shared library defines, in its dynamic symbol table, the exported
nimbo_ functions and nothing else of ours (argument: the library)."""
import subprocess
import sys

EXPECTED = {
    "nimbo_frame_create", "nimbo_frame_delete",
    "nimbo_seer_builder_create", "nimbo_seer_builder_delete",
    "nimbo_seer_builder_add_model_path", "nimbo_seer_builder_add_model_data",
    "nimbo_seer_builder_add_pipeline_graph", "nimbo_seer_builder_add_pipeline_graph_json",
    "nimbo_seer_builder_set_models_root_path", "nimbo_seer_builder_set_num_threads",
    "nimbo_seer_builder_enable_mesure", "nimbo_seer_builder_build",
    "nimbo_seer_delete", "nimbo_seer_process",
    "nimbo_seer_set_runtime_option", "nimbo_seer_get_runtime_option",
    "nimbo_pipeline_graph_create", "nimbo_pipeline_graph_delete",
    "nimbo_pipeline_graph_add_stage", "nimbo_pipeline_stage_add_option",
}


def main():
    out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]], check=True,
                         capture_output=True, text=True).stdout
    defined = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            defined[parts[2]] = parts[1]
    failures = []
    checks = 0
    for name in sorted(EXPECTED):
        checks += 1
        if defined.get(name) != "T":
            failures.append(f"{name} is not an exported function ({defined.get(name)})")
    for name, kind in sorted(defined.items()):
        checks += 1
        if name not in EXPECTED:
            failures.append(f"unexpected exported symbol {name} ({kind})")
    for failure in failures:
        print("FAIL", failure)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
