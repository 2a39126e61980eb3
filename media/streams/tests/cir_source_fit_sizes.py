#!/usr/bin/env python3
"""Output sizes of the send path's image reduction, by brute force.

Reads lines "width height fit_mode" from the file named by the first argument
and prints "width height" of the reduced picture for each: pictures above the
HD class are halved until they fit it; in fit mode 1 the picture halved once
less is shrunk in proportion, trying every even step of its shorter side,
until its area is below 2073601 pixels, and both sides are made even.
"""
import sys

LARGEST = [19200, 172800, 691200, 2764800, 11059200]  # THUMBNAIL .. 4K
HD = 3


def picture_class(w, h):
    pixels = (w & 0xFFFF) * (h & 0xFFFF)
    for c, largest in enumerate(LARGEST):
        if pixels <= largest:
            return c
    return len(LARGEST)


def reduce(w, h, fit):
    n = picture_class(w, h) - HD
    if n <= 0:
        return w, h
    out_w, out_h = w >> n, h >> n
    if fit == 1:
        w1, h1 = w >> (n - 1), h >> (n - 1)
        m = min(w1, h1)
        candidates = [(int(w1 - s * w1 / m), int(h1 - s * h1 / m)) for s in range(0, m, 2)]
        fitting = [c for c in candidates if c[0] * c[1] < 2073601]
        if fitting:
            out_w, out_h = fitting[0]
        out_w -= out_w % 2
        out_h -= out_h % 2
    return out_w, out_h


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            if line.strip():
                w, h, fit = (int(v) for v in line.split())
                print(*reduce(w, h, fit))


if __name__ == "__main__":
    main()
