"""An independent model of the rate controller's sharing and probing.

Reads a JSON document {"units": [...], "statuses": [...]} and prints one
line per status with what each unit is given, units separated by spaces:
"target_kbps/probe_bps/ended", with "-" for no target or no probe begun and
ended 1 or 0. Units answer as the test's doubles do: media = min(target,
max), no redundancy. A status's "overhead" (bit/s the controller measured
beyond what the units declared; 0 when absent) comes out of the dynamic
units' share outside probing, up to half of what the fixed units leave.
"""
import json
import sys


def main():
    doc = json.load(sys.stdin)
    units = doc["units"]  # {"dynamic": bool, "probing": bool, "max_bps": int}
    last_state = 0
    out = []
    for st in doc["statuses"]:
        state, changed, target, est = st["state"], st["changed"], st["target"], st["est"]
        probing = last_state == 2 or state == 2
        link = est if probing else target
        given = [None] * len(units)
        media = [0] * len(units)
        fixed_taken = 0
        for i, u in enumerate(units):
            if u["dynamic"]:
                continue
            kbps = link // 1000
            given[i] = kbps
            media[i] = min(kbps * 1000, u["max_bps"])
            fixed_taken += media[i]
        dyn = [i for i, u in enumerate(units) if u["dynamic"]]
        if dyn:
            left = link - fixed_taken if link > fixed_taken else 0
            remaining = left - (0 if probing else min(st.get("overhead", 0), left // 2))
            share = remaining // len(dyn)
            for i in dyn:
                kbps = share // 1000
                given[i] = kbps
                media[i] = min(kbps * 1000, units[i]["max_bps"])
        at_max = all(media[i] + 20000 >= units[i]["max_bps"] for i in range(len(units)))
        n = sum(1 for u in units if u["probing"])
        begin = [None] * len(units)
        end = [False] * len(units)
        if changed and n > 0:
            if state == 2:
                if target > est and not at_max:
                    per = (target - est) // n
                    for i, u in enumerate(units):
                        if u["probing"]:
                            begin[i] = per
            elif last_state == 2:
                for i, u in enumerate(units):
                    if u["probing"]:
                        end[i] = True
        out.append(" ".join(
            "%s/%s/%d" % ("-" if given[i] is None else given[i], "-" if begin[i] is None else begin[i], end[i])
            for i in range(len(units))))
        last_state = state
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
