#!/usr/bin/env python3
"""Writes a random full-size face-mesh template file and the meshes an
independent NumPy model of the head model gives for random coefficients.

usage: face_mesh_model.py OUT_DIR
  OUT_DIR/template.bin  the eight arrays, each: "<" + type letter, a one-byte
                        dimension count, int32 dimensions, little-endian values
  OUT_DIR/cases.txt     per case three lines: 100 shape, 50 expression and 6
                        rotation values; the 15069 posed vertex values; the
                        vertex normals from the full triangle list
"""
import os
import struct
import sys

import numpy as np

V = 5023


def array_bytes(letter, values):
    header = b"<" + letter.encode() + struct.pack("<B", values.ndim)
    header += struct.pack("<%di" % values.ndim, *values.shape)
    dtype = {"i": "<i4", "f": "<f4", "q": "<i8"}[letter]
    return header + values.astype(dtype).tobytes()


def rodrigues(r):
    theta = np.linalg.norm(r)
    if theta <= 1.1754944e-38:
        return np.eye(3)
    k = r / theta
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.cos(theta) * np.eye(3) + (1 - np.cos(theta)) * np.outer(k, k) + np.sin(theta) * kx


def posed_vertices(t, beta, rotations):
    p = t["mean"].reshape(-1) + t["basis"].reshape(3 * V, 150) @ beta
    joints = t["regressor"] @ p.reshape(V, 3)
    rotvecs = np.zeros((5, 3))
    rotvecs[0] = rotations[0:3]
    rotvecs[2] = rotations[3:6]
    rs = [rodrigues(r) for r in rotvecs]
    features = np.concatenate([(rs[j] - np.eye(3)).reshape(-1) for j in range(1, 5)])
    p = p + features @ t["pose"]
    g = []
    for j in range(5):
        local = np.eye(4)
        local[:3, :3] = rs[j]
        parent = t["parents"][j]
        local[:3, 3] = joints[j] - (joints[parent] if parent >= 0 else 0)
        g.append(local if j == 0 else g[parent] @ local)
    for j in range(5):
        g[j] = g[j].copy()
        g[j][:3, 3] -= g[j][:3, :3] @ joints[j]
    stacked = np.stack([m[:3, :] for m in g])  # 5 x 3 x 4
    blended = np.einsum("vj,jab->vab", t["weights"], stacked)
    homo = np.concatenate([p.reshape(V, 3), np.ones((V, 1))], axis=1)
    return np.einsum("vab,vb->va", blended, homo)


def running_normals(vertices, triangles):
    normals = np.zeros((0, 3))

    def unit(n):
        length = np.linalg.norm(n)
        return np.zeros(3) if length < 1.1754944e-38 else n / length

    for a, b, c in triangles:
        needed = max(a, b, c) + 1
        if len(normals) < needed:
            normals = np.concatenate([normals, np.zeros((needed - len(normals), 3))])
        n = unit(np.cross(vertices[b] - vertices[a], vertices[c] - vertices[a]))
        for i in (a, b, c):
            normals[i] = unit(normals[i] + n)
    return normals


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(104)
    # A smooth height field on a 162 x 31 grid (plus one lone vertex), so
    # that neighbouring normals agree and the comparison is well conditioned.
    cols, rows = 162, 31
    gx, gy = np.meshgrid(np.arange(cols), np.arange(rows))
    mean = np.zeros((V, 3))
    mean[: cols * rows, 0] = gx.reshape(-1)
    mean[: cols * rows, 1] = gy.reshape(-1)
    mean[: cols * rows, 2] = 2.0 * np.sin(gx / 10.0).reshape(-1) * np.cos(gy / 7.0).reshape(-1)
    mean[cols * rows] = [0.0, 0.0, 5.0]
    triangles = []
    for y in range(rows - 1):
        for x in range(cols - 1):
            v = y * cols + x
            triangles.append([v, v + 1, v + cols])
            triangles.append([v + 1, v + cols + 1, v + cols])
    triangles = np.array(triangles)
    triangles = np.concatenate([triangles, triangles[: 9976 - len(triangles)]])
    triangles[-1] = [V - 1, 0, 1]
    centres = np.linspace(0, cols, 5)
    weights = np.exp(-((mean[:, :1] - centres[None, :]) ** 2) / (2 * 40.0**2))
    weights /= weights.sum(axis=1, keepdims=True)
    regressor = rng.uniform(0.0, 1.0, (5, V))
    regressor /= regressor.sum(axis=1, keepdims=True)
    t = {
        "triangles": triangles,
        "partial": triangles[:3408],
        "regressor": regressor,
        "parents": np.array([-1, 0, 1, 1, 1]),
        "weights": weights,
        "pose": rng.normal(0, 0.001, (36, 3 * V)),
        "mean": mean,
        "basis": rng.normal(0, 0.003, (V, 3, 150)),
    }
    # Stored values are float32: the model works from exactly those.
    for key in ("regressor", "weights", "pose", "mean", "basis"):
        t[key] = t[key].astype(np.float32).astype(np.float64)
    with open(os.path.join(out_dir, "template.bin"), "wb") as f:
        f.write(array_bytes("i", t["triangles"]))
        f.write(array_bytes("i", t["partial"]))
        f.write(array_bytes("f", t["regressor"]))
        f.write(array_bytes("q", t["parents"]))
        f.write(array_bytes("f", t["weights"]))
        f.write(array_bytes("f", t["pose"]))
        f.write(array_bytes("f", t["mean"]))
        f.write(array_bytes("f", t["basis"]))
    with open(os.path.join(out_dir, "cases.txt"), "w") as out:
        for _ in range(3):
            beta = rng.normal(0, 1.0, 150).astype(np.float32).astype(np.float64)
            rotations = rng.uniform(-0.6, 0.6, 6).astype(np.float32).astype(np.float64)
            vertices = posed_vertices(t, beta, rotations)
            normals = running_normals(vertices, t["triangles"])
            out.write(" ".join(repr(float(x)) for x in np.concatenate([beta, rotations])) + "\n")
            out.write(" ".join(repr(float(x)) for x in vertices.reshape(-1)) + "\n")
            out.write(" ".join(repr(float(x)) for x in normals.reshape(-1)) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
