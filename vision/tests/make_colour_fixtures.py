#!/usr/bin/env python3
"""Writes colour fixtures for the frame tests into the given directory.

A 48 x 32 picture of flat 8 x 8 patches is chosen in YUV (limited range) and
written in all seven frame layouts, some with padded rows (the padding bytes
are junk that a reader must skip). For every case two upright RGB references
are written:
  <name>.formula  RGB straight from the BT.601 formulas, rotated;
  <name>.cv       OpenCV's cvtColor of the same (packed) buffer, rotated.
index.txt lists one case per line:
  name format plane_count rotation width height bytes_per_row0 1 2
Plane files are <name>.p0, .p1, .p2 (rows at the listed distance; 0 = packed).
"""
import os
import sys

import cv2
import numpy as np

W, H, PATCH = 48, 32, 8

RGBA, BGRA, RGB, BGR, NV12, NV21, I420 = range(7)
CV_CODES = {RGBA: cv2.COLOR_RGBA2RGB, BGRA: cv2.COLOR_BGRA2RGB, RGB: None,
            BGR: cv2.COLOR_BGR2RGB, NV12: cv2.COLOR_YUV2RGB_NV12,
            NV21: cv2.COLOR_YUV2RGB_NV21, I420: cv2.COLOR_YUV2RGB_I420}

# name, format, plane count, rotation, bytes per row of each plane
CASES = [
    ("rgba_r0", RGBA, 1, 0, [W * 4 + 12]),
    ("bgra_r90", BGRA, 1, 90, [W * 4 + 4]),
    ("bgra_r45", BGRA, 1, 45, [0]),
    ("rgb_r180", RGB, 1, 180, [W * 3 + 5]),
    ("rgb_packed_r0", RGB, 1, 0, [0]),
    ("bgr_r270", BGR, 1, 270, [W * 3 + 3]),
    ("nv12_1p_r0", NV12, 1, 0, [W + 6]),
    ("nv12_2p_r90", NV12, 2, 90, [W + 2, W + 10]),
    ("nv21_1p_r270", NV21, 1, 270, [W + 16]),
    ("nv21_2p_r180", NV21, 2, 180, [0, W + 4]),
    ("i420_1p_r90", I420, 1, 90, [W + 8]),
    ("i420_3p_r270", I420, 3, 270, [W + 4, W // 2 + 6, W // 2 + 2]),
    ("i420_3p_r0", I420, 3, 0, [0, 0, 0]),
]


def bt601_rgb(y, u, v):
    """ITU-R BT.601, limited-range YUV to 8-bit RGB."""
    c = 1.164 * (y.astype(np.float64) - 16.0)
    d = u.astype(np.float64) - 128.0
    e = v.astype(np.float64) - 128.0
    r = c + 1.596 * e
    g = c - 0.813 * e - 0.391 * d
    b = c + 2.018 * d
    return np.clip(np.rint(np.dstack([r, g, b])), 0, 255).astype(np.uint8)


def padded(rows, stride):
    """Rows of bytes laid out at the given distance, junk in the gaps."""
    rows = np.ascontiguousarray(rows).reshape(rows.shape[0], -1)
    if stride == 0:
        return rows
    out = np.full((rows.shape[0], stride), 0xEE, dtype=np.uint8)
    out[:, :rows.shape[1]] = rows
    return out


def upright(img, rotation):
    if rotation == 90:
        return cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE)
    if rotation == 180:
        return cv2.rotate(img, cv2.ROTATE_180)
    if rotation == 270:
        return cv2.rotate(img, cv2.ROTATE_90_COUNTERCLOCKWISE)
    return img


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.RandomState(1234)
    grid = (H // PATCH, W // PATCH)
    yp = rng.randint(16, 236, grid)
    up = rng.randint(16, 241, grid)
    vp = rng.randint(16, 241, grid)
    # Corners of the range, so clamping is covered too.
    yp[0, 0], up[0, 0], vp[0, 0] = 16, 128, 128
    yp[0, 1], up[0, 1], vp[0, 1] = 235, 128, 128
    yp[1, 0], up[1, 0], vp[1, 0] = 81, 90, 240
    yp[1, 1], up[1, 1], vp[1, 1] = 41, 240, 110

    y = np.kron(yp, np.ones((PATCH, PATCH), dtype=np.int64)).astype(np.uint8)
    u = np.kron(up, np.ones((PATCH // 2, PATCH // 2), dtype=np.int64)).astype(np.uint8)
    v = np.kron(vp, np.ones((PATCH // 2, PATCH // 2), dtype=np.int64)).astype(np.uint8)
    full_u = np.kron(up, np.ones((PATCH, PATCH), dtype=np.int64))
    full_v = np.kron(vp, np.ones((PATCH, PATCH), dtype=np.int64))
    rgb = bt601_rgb(y, full_u, full_v)
    alpha = np.full((H, W, 1), 200, dtype=np.uint8)

    packed = {
        RGBA: np.concatenate([rgb, alpha], axis=2),
        BGRA: np.concatenate([rgb[:, :, ::-1], alpha], axis=2),
        RGB: rgb.copy(),
        BGR: np.ascontiguousarray(rgb[:, :, ::-1]),
        NV12: np.vstack([y, np.dstack([u, v]).reshape(H // 2, W)]),
        NV21: np.vstack([y, np.dstack([v, u]).reshape(H // 2, W)]),
        I420: np.concatenate([y.ravel(), u.ravel(), v.ravel()]).reshape(H * 3 // 2, W),
    }

    with open(os.path.join(out_dir, "index.txt"), "w") as index:
        for name, fmt, count, rotation, strides in CASES:
            buf = np.ascontiguousarray(packed[fmt])
            if count == 1:
                planes = [buf.reshape(buf.shape[0], -1)]
            elif fmt in (NV12, NV21):
                planes = [buf[:H], buf[H:]]
            else:
                planes = [y, u, v]
            for i, plane in enumerate(planes):
                padded(plane, strides[i]).tofile(os.path.join(out_dir, f"{name}.p{i}"))
            code = CV_CODES[fmt]
            converted = buf.copy() if code is None else cv2.cvtColor(buf, code)
            np.ascontiguousarray(upright(converted, rotation)).tofile(
                os.path.join(out_dir, f"{name}.cv"))
            np.ascontiguousarray(upright(rgb, rotation)).tofile(
                os.path.join(out_dir, f"{name}.formula"))
            rows = strides + [0] * (3 - len(strides))
            index.write(f"{name} {fmt} {count} {rotation} {W} {H} {rows[0]} {rows[1]} {rows[2]}\n")


if __name__ == "__main__":
    main()
