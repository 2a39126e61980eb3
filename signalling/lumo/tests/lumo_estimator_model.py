"""Model of the path estimators' arithmetic on numpy, in the types the
design gives: float32 for the packet-train samples, their mean and spread
and the comparison products, float32 for the round-trip mean and float64 for
the sum of squared deviations.

Modes (first argument):
  train    prints packet-train cases "t0 t1 ... | kbps reorder loss", with
           cases built so that the float32 spread lands just below and on 0.3
  compare  prints comparison cases "up_a down_a wa up_b down_b wb verdict"
           just below, on and above the factor 1.3 on minimum and average
  summary  reads "seq pair dummy ltx lrx rrx" echo lines (first line: the
           last sequence number) and prints the summary text
  default  reads round-trip samples (ms) and prints the result text, then
           numpy's mean and population deviation
"""
import sys

import numpy as np

F = np.float32
KBPS = F(9.6e9)
SPREAD = F(0.3)
FACTOR = F(1.3)


def train(times):
    """(kbps, reorder, loss) of arrival times in ns."""
    if len(times) < 3:
        return 0, 0, 1
    lo = hi = mean = F(0)
    for i in range(len(times) - 1):
        if times[i] > times[i + 1]:
            return 0, 1, 0
        gap = times[i + 1] - times[i]
        sample = F(0) if gap == 0 else KBPS / F(gap)
        if i == 0 or sample < lo:
            lo = sample
        if i == 0 or sample > hi:
            hi = sample
        mean = F(mean + (sample - mean) / F(i + 1))
    spread = F((hi - lo) / hi) if hi > 0 else F(1)
    if spread < SPREAD:
        # Cut to an integer; rates past 32 bits stay at the largest value.
        return (int(mean) if mean < F(4294967296.0) else 4294967295), 0, 0
    return 0, 0, 0


def spread_of(g1, g2):
    a, b = KBPS / F(g1), KBPS / F(g2)
    hi, lo = max(a, b), min(a, b)
    return F((hi - lo) / hi)


def boundary_trains():
    """Trains whose spread is exactly 0.3 and the float just below it."""
    below = np.nextafter(SPREAD, F(0))
    found = {}
    for g1 in range(1000000, 1010000):
        g2c = int(round(g1 / 0.7))
        for g2 in range(g2c - 3, g2c + 4):
            s = spread_of(g1, g2)
            for name, want in (("at", SPREAD), ("below", below)):
                if s == want and name not in found:
                    found[name] = (g1, g2)
        if len(found) == 2:
            break
    assert set(found) == {"at", "below"}, found
    out = []
    for name in ("below", "at"):
        g1, g2 = found[name]
        t0 = 5000000000
        out.append([t0, t0 + g1, t0 + g1 + g2])
    return out


def mode_train():
    base = 7000000000
    cases = [
        [base, base, base],                      # equal: every sample 0
        [base, base + 1000000, base + 1000000],  # one gap 0: spread 1
        [base, base + 2000000, base + 1000000],  # out of order
        [base + 5, base, base + 10],             # out of order at the start
        [base, base + 1000000],                  # two times only
        [],                                      # nothing
        [base, base + 1000000, base + 2000000],  # even gaps
        [base, base + 1000000, base + 1100000],  # far apart
        [base, base + 7, base + 14],             # tiny gaps: huge rates
        [base, base + 1, base + 2],              # the largest rate
        [base, base + 1234567, base + 2400000],
    ] + boundary_trains()
    for t in cases:
        kbps, reorder, loss = train(t)
        print(" ".join(str(x) for x in t), "|", kbps, reorder, loss)


def verdict(ua, da, wa, ub, db, wb):
    if ua == 0 or db == 0:
        return 0
    min_a, min_b = F(min(ua, da)), F(min(ub, db))
    # Unsigned 32-bit sums: they wrap.
    avg_a = F(((ua + da) & 0xFFFFFFFF) // 2)
    avg_b = F(((ub + db) & 0xFFFFFFFF) // 2)
    fmin_a, fmin_b = F(min_a * F(wa)), F(min_b * F(wb))
    favg_a, favg_b = F(avg_a * F(wa)), F(avg_b * F(wb))
    if fmin_b > F(fmin_a * FACTOR) and favg_b > F(favg_a * FACTOR):
        return 1
    if fmin_a > F(fmin_b * FACTOR) and favg_a > F(favg_b * FACTOR):
        return 3
    return 2


def mode_compare():
    cases = []
    # b against a = 1000 kbps both ways: b's rates at, just below and just
    # above 1.3 times on both minimum and average.
    for ub in (1299, 1300, 1301, 1302):
        cases.append((1000, 1000, 1.0, ub, ub, 1.0))
    # Only the minimum passes, only the average passes.
    cases.append((1000, 1000, 1.0, 1400, 1250, 1.0))
    cases.append((1000, 1000, 1.0, 1250, 2000, 1.0))
    # a better, just at and beyond the factor; weights move the balance.
    for ua in (1300, 1301, 1302):
        cases.append((ua, ua, 1.0, 1000, 1000, 1.0))
    cases.append((1000, 1000, 1.0, 1000, 1000, 2.0))
    cases.append((1000, 1000, 1.3, 1000, 1000, 1.0))
    cases.append((1000, 1000, 0.5, 650, 650, 1.0))
    # Not measured: a's up or b's down is 0.
    cases.append((0, 1000, 1.0, 5000, 5000, 1.0))
    cases.append((1000, 1000, 1.0, 5000, 0, 1.0))
    # Sums past 32 bits wrap as the unsigned average does.
    cases.append((4000000000, 4000000000, 1.0, 1000, 1000, 1.0))
    for c in cases:
        print(*c, verdict(*c))


def result_text(r):
    kbps, reorder, loss = r
    if reorder:
        return "reorder"
    if loss:
        return "loss"
    return "%ukbps" % kbps


def mode_summary():
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    last = int(lines[0][0])
    echoes = [[int(x) for x in l] for l in lines[1:]]
    first = (last - 2) & 0xffffffff
    rtt = None
    up = {}
    down = {}
    for seq, pair, dummy, ltx, lrx, rrx in echoes:
        if ltx > 0 and lrx > 0 and dummy != 0 and lrx >= ltx:
            rt = lrx - ltx
            rtt = rt if rtt is None else min(rtt, rt)
        slot = (seq - first) & 0xffffffff
        if pair == 0 and rrx > 0 and slot < 3 and slot not in up:
            up[slot] = rrx
        if seq == first and pair < 3 and pair not in down:
            down[pair] = lrx

    def times(d):
        return [d[k] for k in sorted(d)] if len(d) == 3 else [0] * len(d)

    text = "rtt:%ums" % ((rtt or 0) // 1000000)
    text += ", up:" + result_text(train(times(up)))
    text += ", down:" + result_text(train(times(down)))
    print(text[:127])


def mode_default():
    samples = [int(x) for x in sys.stdin.read().split()]
    mean = F(0)
    sq = np.float64(0)
    for n, s in enumerate(samples, 1):
        old = mean
        mean = F(old + (F(s) - old) / F(n))
        sq = np.float64(sq + np.float64(F((F(s) - mean) * (F(s) - old))))
    dev = np.sqrt(sq / len(samples)) if samples else 0.0
    print("%u~%u(m=%.3f,s=%.3f,cnt=%u)" % (min(samples), max(samples), mean, dev, len(samples)))
    arr = np.array(samples, dtype=np.float64)
    print("%.6f %.6f" % (np.mean(arr), np.std(arr)))


if __name__ == "__main__":
    {"train": mode_train, "compare": mode_compare, "summary": mode_summary, "default": mode_default}[sys.argv[1]]()
