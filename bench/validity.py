"""Validity of proxies on the scans, scored by the exact reference checker.

For each scan and call it builds the proxy, writes it as OBJ and runs
`validity_check` from the reference programs (../shared/peers, built by its
build.sh into $PEERS_BUILD or /tmp/vorrel-peers). Prints one Markdown row per
call: faces, self-intersecting pairs, degenerate faces, boundary and
non-manifold edges, inverted faces, components, input vertices outside (and
the worst distance in cells), offset error p95 in cells, call seconds; then
what `vorrel.audit` says of the same proxy: pairs, input vertices outside,
offset error p95 in cells and whether it is valid.

    PYTHONPATH=build/mod python3 bench/validity.py [--scans a.obj,b.obj] [--calls default,fast]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import vorrel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "..", "shared", "data", "obj")
PEERS = os.environ.get("PEERS_BUILD", os.path.join(os.environ.get("TMPDIR", "/tmp"), "vorrel-peers"))
SCANS = ["fandisk.obj", "ogre.obj", "rocker-arm.obj", "spot.obj", "stanford-bunny.obj", "teapot.obj"]
CALLS = {
    "default": {},
    "fast": dict(quality="fast"),
    "balanced": dict(quality="balanced"),
    "high": dict(quality="high"),
    "bilateral": dict(bilateral=True),
    "offset 0.1": dict(offset=0.1),
    "offset 1": dict(offset=1.0),
    "offset 3": dict(offset=3.0),
    "binary": dict(use_sdf=False),
}
RESOLUTION = {"fast": 64, "high": 256}


def write_obj(mesh, path):
    with open(path, "w") as f:
        np.savetxt(f, mesh.positions(), fmt="v %.17g %.17g %.17g")
        np.savetxt(f, mesh.indices().astype(np.int64) + 1, fmt="f %d %d %d")


def quiet_proxy(mesh, **options):
    """The proxy and its wall seconds, with the call's progress lines kept off standard error."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)
    try:
        start = time.perf_counter()
        proxy = vorrel.generate_proxy(mesh, **options)
        return proxy, time.perf_counter() - start
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def score(scan, name, options, workdir):
    mesh = vorrel.load(os.path.join(DATA, scan))
    proxy, seconds = quiet_proxy(mesh, **options)
    positions = mesh.positions()
    extent = float((positions.max(axis=0) - positions.min(axis=0)).max())
    cell = extent / RESOLUTION.get(name, options.get("voxel_res", 128))
    offset = options.get("offset", 0.1) * cell
    path = os.path.join(workdir, "proxy.obj")
    write_obj(proxy, path)
    command = [os.path.join(PEERS, "quality", "validity_check"), os.path.join(DATA, scan), path, "--voxel", repr(cell)]
    if options.get("use_sdf", True):
        command += ["--offset", repr(offset)]
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    outside = report["input_outside"]
    outside_text = "–" if outside is None else f"{outside['outside']}"
    if outside and outside["outside"]:
        outside_text += f" ({outside['worst_vox']:.3f})"
    p95 = report.get("offset_err_vox", {}).get("p95")
    audit = vorrel.audit(proxy, mesh, offset=offset if options.get("use_sdf", True) else None)
    audit_p95 = audit["offset_error"]["p95"] / cell if audit.get("offset_error") else None
    return (f"| {scan} | {name} | {report['faces']} | {report['selfint']['pairs']} | {report['degenerate_faces']} "
            f"| {report['boundary_edges']}/{report['nonmanifold_edges']} | {report['inverted_faces']} "
            f"| {report['n_components']} | {outside_text} | {'–' if p95 is None else f'{p95:.4f}'} | {seconds:.2f} "
            f"| {audit['self_intersecting_pairs']} | {audit['source_vertices_outside']} "
            f"| {'–' if audit_p95 is None else f'{audit_p95:.4f}'} | {audit['valid']} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scans", default=",".join(SCANS))
    parser.add_argument("--calls", default=",".join(CALLS))
    args = parser.parse_args()
    print("| scan | call | faces | pairs | degenerate | boundary/non-manifold edges | inverted | components "
          "| input outside (worst, cells) | offset error p95 (cells) | seconds | audit pairs | audit outside "
          "| audit offset error p95 (cells) | audit valid |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as workdir:
        for scan in args.scans.split(","):
            for name in args.calls.split(","):
                print(score(scan, name, CALLS[name], workdir), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
