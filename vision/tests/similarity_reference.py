#!/usr/bin/env python3
"""Writes random five-point sets and their similarity transforms as estimated
by scikit-image, one case per line: ten source coordinates (x0 y0 ... x4 y4)
then the nine elements of the 3 x 3 matrix, row by row."""
import sys

import numpy as np
from skimage.transform import SimilarityTransform

TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366],
                     [41.5493, 92.3655], [70.7299, 92.2041]])


def main(path):
    rng = np.random.default_rng(20)
    with open(path, "w") as out:
        for case in range(40):
            scale = rng.uniform(0.2, 400.0)
            src = rng.uniform(-1.0, 1.0, (5, 2)) * scale + rng.uniform(-500, 500, 2)
            if case % 4 == 1:
                # A rotated, scaled and mirrored template with noise.
                a = rng.uniform(-np.pi, np.pi)
                r = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
                src = (TEMPLATE * [-1, 1]) @ r.T * rng.uniform(0.5, 3) + rng.normal(0, 2, (5, 2))
            tform = SimilarityTransform()
            tform.estimate(src, TEMPLATE)
            values = list(src.reshape(-1)) + list(tform.params.reshape(-1))
            out.write(" ".join(repr(float(v)) for v in values) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
