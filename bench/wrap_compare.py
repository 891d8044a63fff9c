"""Our remeshed proxy beside the alpha wrap at one cell, at equal face count.

For each scan the alpha wrap (`aw_proxy` from the reference programs in
../shared/peers, built into $PEERS_BUILD or /tmp/vorrel-peers; alpha = one
voxel of R along the longest side, offset one voxel unless told otherwise)
runs first; then
`generate_proxy(mesh, target_faces=<the wrap's face count>)`. Both proxies are
scored the same way: the offset error (distance to the input minus the
requested offset, 95th percentile, in the wrap's voxels) by `validity_check`,
the minimum angle (5th percentile and smallest) by `vorrel.audit`, whose
`valid` also says whether the proxy is closed, manifold and free of
intersections. Prints one Markdown row per scan.

    PYTHONPATH=build/mod python3 bench/wrap_compare.py [--scans a.obj,b.obj] [--resolution 128]
        [--offset-voxels 1]   (0: the wrap's own default, alpha / 30)
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import vorrel

from validity import quiet_proxy, write_obj

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "..", "shared", "data", "obj")
PEERS = os.environ.get("PEERS_BUILD", os.path.join(os.environ.get("TMPDIR", "/tmp"), "vorrel-peers"))
SCANS = ["fandisk.obj", "ogre.obj", "rocker-arm.obj", "spot.obj", "stanford-bunny.obj", "teapot.obj"]


def offset_p95(scan_path, proxy_path, voxel, offset):
    command = [os.path.join(PEERS, "quality", "validity_check"), scan_path, proxy_path, "--voxel", repr(voxel),
               "--offset", repr(offset)]
    report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    return report["offset_err_vox"]["p95"], report["input_outside"]["outside"] if report["input_outside"] else 0


def target_cell(mesh, faces):
    """The cell size the target-face rule picks for `faces` (pipeline/options.cpp)."""
    p, t = mesh.positions(), mesh.indices()
    area = 0.5 * np.linalg.norm(np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]]), axis=1).sum()
    edge = max(math.sqrt(4.0 * area / (faces * math.sqrt(3.0))), 1e-12)
    longest = float((p.max(axis=0) - p.min(axis=0)).max())
    resolution = min(max(math.ceil(2.0 * longest / edge), 32), 512)
    return longest / resolution


def row(scan, resolution, offset_voxels, workdir):
    scan_path = os.path.join(DATA, scan)
    wrap_path = os.path.join(workdir, "wrap.obj")
    command = [os.path.join(PEERS, "proxy", "aw_proxy"), scan_path, wrap_path, str(resolution)]
    if offset_voxels > 0:
        command += ["--offset-voxels", repr(offset_voxels)]
    line = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    fields = dict(item.split("=", 1) for item in line.split() if "=" in item)
    voxel, faces = float(fields.get("voxel", fields.get("alpha"))), int(fields["faces"])
    wrap_offset = float(fields["offset"]) if "offset" in fields else voxel * float(fields["offset_voxels"])
    mesh = vorrel.load(scan_path)
    wrap = vorrel.load(wrap_path)
    wrap_p95, wrap_outside = offset_p95(scan_path, wrap_path, voxel, wrap_offset)
    wrap_audit = vorrel.audit(wrap, mesh)

    proxy, seconds = quiet_proxy(mesh, target_faces=faces)
    ours_path = os.path.join(workdir, "ours.obj")
    write_obj(proxy, ours_path)
    ours_offset = 0.1 * target_cell(mesh, faces)
    ours_p95, ours_outside = offset_p95(scan_path, ours_path, voxel, ours_offset)
    ours_audit = vorrel.audit(proxy, mesh)

    def angles(audit):
        return f"{audit['min_angle_deg']['p5']:.1f} / {audit['min_angle_deg']['min']:.1f}"

    return (f"| {scan} | {faces} / {proxy.face_count} | {wrap_p95:.4f} / {ours_p95:.4f} "
            f"| {angles(wrap_audit)} | {angles(ours_audit)} | {wrap_outside} / {ours_outside} "
            f"| {wrap_audit['valid']} / {ours_audit['valid']} | {float(fields['compute_s']):.1f} / {seconds:.1f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scans", default=",".join(SCANS))
    parser.add_argument("--resolution", type=int, default=128, help="the wrap's voxels along the longest side")
    parser.add_argument("--offset-voxels", type=float, default=1.0, help="the wrap's offset; 0: its default")
    args = parser.parse_args()
    offset = f"{args.offset_voxels:g} voxel" if args.offset_voxels > 0 else "alpha / 30"
    print(f"alpha wrap (alpha = 1 voxel of R = {args.resolution}, offset {offset}) / ours at its face count; offset "
          "error in the wrap's voxels, each against its own requested offset")
    print("| scan | faces wrap / ours | offset error p95 wrap / ours | min angle p5 / min, wrap "
          "| min angle p5 / min, ours | input outside wrap / ours | valid wrap / ours | seconds wrap / ours |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as workdir:
        for scan in args.scans.split(","):
            print(row(scan, args.resolution, args.offset_voxels, workdir), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
