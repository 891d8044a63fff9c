#!/usr/bin/env python3
"""Cost of repeated triangles: a proxy of a sphere beside proxies of the same
sphere whose triangles appear many times over (the same indices repeated, as
a careless concatenation makes them). The distance band rasterizes each
distinct triangle once, so the ratio to the plain mesh should stay near 1 for
the band and grow only with the sort of the triangle keys.

    PYTHONPATH=build/mod python3 bench/duplicate_bench.py [--copies 10 100 1000] [--res 64]

Runs are interleaved (plain, copies, plain, ...), best of three each, and the
proxies are checked to be identical.
"""
import argparse
import contextlib
import os
import sys
import time

import numpy as np

import vorrel


def sphere(rings=48, segments=96):
    theta = np.linspace(0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0, 2 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    ring = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], axis=-1).reshape(-1, 3)
    positions = np.vstack([[0, 0, 1], ring, [0, 0, -1]]).astype(np.float64)
    faces = []
    for s in range(segments):
        faces.append((0, 1 + s, 1 + (s + 1) % segments))
    for r in range(rings - 2):
        for s in range(segments):
            a, b = 1 + r * segments + s, 1 + r * segments + (s + 1) % segments
            faces += [(a, a + segments, b), (b, a + segments, b + segments)]
    last = len(positions) - 1
    base = 1 + (rings - 2) * segments
    for s in range(segments):
        faces.append((base + s, last, base + (s + 1) % segments))
    return positions, np.array(faces, dtype=np.uint32)


@contextlib.contextmanager
def quiet_stderr():
    saved = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def seconds(mesh, res):
    start = time.perf_counter()
    with quiet_stderr():
        proxy = vorrel.generate_proxy(mesh, voxel_res=res)
    return time.perf_counter() - start, proxy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--copies", type=int, nargs="+", default=[10, 100, 1000])
    parser.add_argument("--res", type=int, default=64)
    args = parser.parse_args()
    positions, triangles = sphere()
    plain = vorrel.Mesh.from_numpy(positions, triangles)
    print(f"| copies | triangles | plain s | copies s | ratio |\n|---|---|---|---|---|")
    for copies in args.copies:
        repeated = vorrel.Mesh.from_numpy(positions, np.tile(triangles, (copies, 1)))
        best_plain = best_copies = float("inf")
        for _ in range(3):
            t_plain, a = seconds(plain, args.res)
            t_copies, b = seconds(repeated, args.res)
            best_plain, best_copies = min(best_plain, t_plain), min(best_copies, t_copies)
        if not (np.array_equal(a.positions(), b.positions()) and np.array_equal(a.indices(), b.indices())):
            sys.exit(f"proxies differ at {copies} copies")
        print(f"| {copies} | {repeated.face_count} | {best_plain:.3f} | {best_copies:.3f} | "
              f"{best_copies / best_plain:.2f} |")


if __name__ == "__main__":
    main()
