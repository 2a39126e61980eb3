#!/usr/bin/env python3
"""Independent NumPy model of the 240-point contour resampling.

Writes random 106-point sets (fixed seed) and, for each, the 134 added points
the resampling must give, as text: one line per set, "x y" pairs separated by
blanks, first the 106 input points, then the 134 expected points.
Float32 arithmetic where the resampler works in float, float64 where it
works in double.

usage: contour_resample_model.py OUTPUT_FILE
"""
import sys

import numpy as np

F = np.float32

# (source indices, boundary count, points per segment, output indices)
def rng(a, b):
    return list(range(a, b + 1))

PARTS = [
    ([33, 34, 35, 36, 37], 3, 4, [44, 45, 46, 47, 48, 49, 50]),
    ([33, 64, 65, 66, 67], 3, 4, [44, 51, 52, 53, 54, 55, 56]),
    ([52, 53, 72, 54, 55], 2, 12, rng(11, 21) + [10]),
    ([52, 57, 73, 56, 55], 2, 12, [11] + rng(0, 10)),
    ([84, 85, 86], 3, 4, rng(70, 76)),
    ([86, 87], 2, 3, [76, 77, 78]),
    ([38, 39, 40, 41, 42], 3, 4, [63, 62, 61, 60, 59, 58, 57]),
    ([68, 69, 70, 71, 42], 3, 4, [69, 68, 67, 66, 65, 64, 57]),
    ([58, 59, 75, 60, 61], 2, 12, [32] + list(range(43, 32, -1))),
    ([58, 63, 76, 62, 61], 2, 12, list(range(32, 21, -1)) + [33]),
    ([88, 89, 90], 3, 4, rng(80, 86)),
    ([87, 88], 2, 3, [78, 79, 80]),
    ([96, 97, 98, 99, 100], 5, 5, rng(87, 103)),
    ([96, 103, 102, 101, 100], 5, 5, [87] + rng(104, 118) + [103]),
    ([84, 95, 94, 93, 92, 91, 90], 3, 9, [70] + rng(119, 133) + [86]),
]


def linear_resize(values, n):
    """Pixel-centre linear resampling of one row of K float32 values to n."""
    k = len(values)
    out = np.empty(n, dtype=F)
    scale = 1.0 / (float(n) / k)
    for i in range(n):
        fx = F((i + 0.5) * scale - 0.5)
        sx = int(np.floor(fx))
        fx = F(fx - F(sx))
        if sx < 0:
            sx, fx = 0, F(0)
        if sx >= k - 1:
            out[i] = values[k - 1]
        else:
            out[i] = F(values[sx] * F(F(1) - fx)) + F(values[sx + 1] * fx)
    return out


def respace(x, y):
    """Even spacing of one segment's samples along its own path."""
    ex = x[:-1] - x[1:]
    ey = y[:-1] - y[1:]
    ex = np.where(ex == 0, F(0.01), ex).astype(F)
    ey = np.where(ey == 0, F(0.01), ey).astype(F)
    steps = np.sqrt(ex * ex + ey * ey, dtype=F)
    c = np.zeros(len(x), dtype=F)
    for j in range(len(steps)):
        c[j + 1] = F(c[j] + steps[j])
    total = c[-1]
    n = len(x)
    targets = [float(i) * float(total) / float(n - 1) for i in range(n - 1)] + [float(total)]
    nx = np.empty(n, dtype=F)
    ny = np.empty(n, dtype=F)
    c64 = c.astype(np.float64)
    for i, u in enumerate(targets):
        j = next(j for j in range(n - 1) if c64[j] <= u <= c64[j + 1])
        f = (u - c64[j]) / (c64[j + 1] - c64[j])
        nx[i] = F((1.0 - f) * float(x[j]) + f * float(x[j + 1]))
        ny[i] = F((1.0 - f) * float(y[j]) + f * float(y[j + 1]))
    return nx, ny


def added_points(points):
    added = np.zeros((134, 2), dtype=F)
    for src, bounds, n, outs in PARTS:
        s = bounds - 1
        total = s * n - (s - 1)
        x = linear_resize(points[src, 0], total)
        y = linear_resize(points[src, 1], total)
        for k in range(s):
            a = k * (n - 1)
            x[a:a + n], y[a:a + n] = respace(x[a:a + n], y[a:a + n])
        assert len(outs) == total
        for j, o in enumerate(outs):
            added[o] = (np.trunc(x[j]) + F(0), np.trunc(y[j]) + F(0))
    return added


def main():
    gen = np.random.default_rng(20261217)
    lines = []
    for case in range(40):
        if case % 4 == 0:
            # Faces of whole pixels, so coinciding neighbours occur often.
            pts = gen.integers(-5, 6, size=(106, 2)).astype(F) + F(100)
        else:
            pts = (gen.random((106, 2)) * 600 - 100).astype(F)
        added = added_points(pts)
        values = [float(v) for v in np.concatenate([pts, added]).ravel()]
        lines.append(" ".join(repr(v) for v in values))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
