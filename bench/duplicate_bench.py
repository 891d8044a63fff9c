#!/usr/bin/env python3
"""Cost of triangles that add nothing: proxies of a mesh beside proxies of the
same mesh whose triangles appear many times over (the same indices repeated,
as a careless concatenation makes them), and beside the mesh with a collapsed
triangle on each of its edges (two corners equal, as welding vertices leaves
them) or a collinear one (the edge's ends and its midpoint). Repeats are found in time linear in the triangle count and rasterized
once; a triangle without area is rasterized as the segment it is. Prints the
ratio of each to the plain mesh, which should stay near 1 for the copies.

    PYTHONPATH=build/mod python3 bench/duplicate_bench.py [--copies 10 100 1000]
        [--cube-copies 1000 100000 1000000] [--res 64] [--sign flood winding]

Runs are interleaved (plain, other, plain, ...), best of three each, and the
proxies of the copies must be identical to the plain mesh's (the last column
says whether those with triangles without area are too).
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


def cube():
    positions = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], dtype=np.float64)
    faces = np.array([(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
                      (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)], dtype=np.uint32)
    return positions, faces


def collinear_on_edges(positions, faces):
    """(a, m, b) for every edge a-b of every face, m a new vertex at the edge's midpoint."""
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]).astype(np.int64)
    mid = len(positions) + np.arange(len(edges))
    midpoints = 0.5 * (positions[edges[:, 0]] + positions[edges[:, 1]])
    extra = np.stack([edges[:, 0], mid, edges[:, 1]], axis=1)
    return np.vstack([positions, midpoints]), np.concatenate([faces, extra]).astype(np.uint32)


def collapsed_on_edges(faces):
    """(a, b, b) for every edge a-b of every face."""
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    return np.concatenate([faces, edges[:, [0, 1, 1]]]).astype(np.uint32)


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


def seconds(mesh, res, sign):
    start = time.perf_counter()
    with quiet_stderr():
        proxy = vorrel.generate_proxy(mesh, voxel_res=res, sign=sign)
    return time.perf_counter() - start, proxy


def compare(name, plain, other, res, sign, must_match):
    best_plain = best_other = float("inf")
    for _ in range(3):
        t_plain, a = seconds(plain, res, sign)
        t_other, b = seconds(other, res, sign)
        best_plain, best_other = min(best_plain, t_plain), min(best_other, t_other)
    same = np.array_equal(a.positions(), b.positions()) and np.array_equal(a.indices(), b.indices())
    if must_match and not same:
        sys.exit(f"proxies differ: {name}, sign={sign}")
    print(f"| {sign} | {name} | {other.face_count} | {best_plain:.3f} | {best_other:.3f} | "
          f"{best_other / best_plain:.2f} | {'yes' if same else 'no'} |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--copies", type=int, nargs="*", default=[10, 100, 1000])
    parser.add_argument("--cube-copies", type=int, nargs="*", default=[1000, 100000, 1000000])
    parser.add_argument("--res", type=int, default=64)
    parser.add_argument("--sign", nargs="+", default=["flood", "winding"])
    args = parser.parse_args()
    print("| sign | input | triangles | plain s | other s | ratio | same proxy |\n|---|---|---|---|---|---|---|")
    sphere_p, sphere_t = sphere()
    cube_p, cube_t = cube()
    plain_sphere = vorrel.Mesh.from_numpy(sphere_p, sphere_t)
    plain_cube = vorrel.Mesh.from_numpy(cube_p, cube_t)
    for sign in args.sign:
        for copies in args.copies:
            repeated = vorrel.Mesh.from_numpy(sphere_p, np.tile(sphere_t, (copies, 1)))
            compare(f"sphere x {copies}", plain_sphere, repeated, args.res, sign, True)
        for copies in args.cube_copies:
            repeated = vorrel.Mesh.from_numpy(cube_p, np.tile(cube_t, (copies, 1)))
            compare(f"cube x {copies}", plain_cube, repeated, args.res, sign, True)
        collapsed = vorrel.Mesh.from_numpy(sphere_p, collapsed_on_edges(sphere_t))
        compare("sphere + a collapsed triangle per edge", plain_sphere, collapsed, args.res, sign, False)
        collinear = vorrel.Mesh.from_numpy(*collinear_on_edges(sphere_p, sphere_t))
        compare("sphere + a collinear triangle per edge", plain_sphere, collinear, args.res, sign, False)


if __name__ == "__main__":
    main()
