#!/usr/bin/env python3
"""Independent NumPy model of the stack blur.

For random 8-bit images (fixed seed) of odd and even sizes, some smaller than
the kernel, writes the blurred bytes the stack blur must give: for every pixel
the weighted sum sum_i (r + 1 - |i|) * v[clamp(x + i)] along the rows, divided
with the published multiply-and-shift table, then the same down the columns of
that 8-bit result. The sums are computed directly, not with running sums.

One case per line: "rows cols channels kw kh", the input bytes, the expected
bytes, all blank-separated.

usage: stack_blur_model.py OUTPUT_FILE
"""
import sys

import numpy as np

# The published division table of the stack blur for radii 0 to 15:
# (sum * MUL[r]) >> SHG[r] stands for sum / (r + 1)^2.
MUL = [512, 512, 456, 512, 328, 456, 335, 512, 405, 328, 271, 456, 388, 335, 292, 512]
SHG = [9, 11, 12, 13, 13, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17]


def blur_axis(img, radius, axis):
    if radius == 0:
        return img.copy()
    n = img.shape[axis]
    acc = np.zeros(img.shape, dtype=np.int64)
    for i in range(-radius, radius + 1):
        idx = np.clip(np.arange(n) + i, 0, n - 1)
        acc += (radius + 1 - abs(i)) * np.take(img, idx, axis=axis).astype(np.int64)
    return ((acc * MUL[radius]) >> SHG[radius]).astype(np.uint8)


def stack_blur(img, kw, kh):
    return blur_axis(blur_axis(img, kw // 2, 1), kh // 2, 0)


def main():
    rng = np.random.default_rng(20261217)
    cases = []
    shapes = [(1, 1), (2, 3), (5, 4), (18, 18), (19, 20), (33, 47), (64, 48), (7, 90)]
    kernels = [(19, 19), (3, 3), (1, 5), (7, 1), (31, 31), (1, 1), (9, 23)]
    for ci, (rows, cols) in enumerate(shapes):
        for kj, (kw, kh) in enumerate(kernels):
            channels = [1, 2, 3, 4][(ci + kj) % 4]
            img = rng.integers(0, 256, size=(rows, cols, channels), dtype=np.uint8)
            if (ci + kj) % 3 == 0:  # mask-like: mostly 0 and 255
                img = np.where(img > 127, 255, 0).astype(np.uint8)
            cases.append((img, kw, kh, stack_blur(img, kw, kh)))
    with open(sys.argv[1], "w") as out:
        for img, kw, kh, want in cases:
            rows, cols, channels = img.shape
            out.write(f"{rows} {cols} {channels} {kw} {kh} ")
            out.write(" ".join(map(str, img.reshape(-1))) + " ")
            out.write(" ".join(map(str, want.reshape(-1))) + "\n")


if __name__ == "__main__":
    main()
