"""Peak memory of a raw conversion (smooth 0, remesh 0, project 0) next to
OpenVDB's level-set proxy on the same input and resolution, from one
interleaved run: each program in its own process, its peak resident size from
GNU time.

    PYTHONPATH=build/mod:python python3 bench/memory_bench.py [--peers /tmp/vorrel-peers] [--res 128 256 512]

Inputs: the bunny scan and the spot scan after four Loop subdivisions
(1.5M triangles), made with the peers' mesh_subdivide. Prints one Markdown
table: peak MB of each and their ratio (target: at most 1.5 at R 256 and 512).
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

DATA = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "data" / "obj"

VORREL = """
import sys, vorrel
mesh = vorrel.load(sys.argv[1])
proxy = vorrel.generate_proxy(mesh, voxel_res=int(sys.argv[2]), smooth=0, remesh=0, project=0.0)
print(proxy.face_count)
"""


def peak_mb(cmd):
    """Runs cmd under GNU time; returns its peak resident size in MB."""
    with tempfile.NamedTemporaryFile(prefix="vorrel-rss-") as rss:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{cmd[0]} failed: {done.stderr[-1000:]}")
        return int(pathlib.Path(rss.name).read_text().split()[-1]) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peers", default=os.environ.get("PEERS_BUILD", "/tmp/vorrel-peers"))
    parser.add_argument("--res", type=int, nargs="+", default=[128, 256, 512])
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vorrel-memory-bench"))
    args = parser.parse_args()
    peers, work = pathlib.Path(args.peers), pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    dense = work / "spot_s4.obj"
    if not dense.exists():
        subprocess.run([str(peers / "tools" / "mesh_subdivide"), str(DATA / "spot.obj"), str(dense), "4"], check=True,
                       capture_output=True)
    inputs = [("bunny", DATA / "stanford-bunny.obj"), ("spot ×256", dense)]
    print("| input | R | vorrel peak MB | OpenVDB peak MB | ratio |")
    print("|---|---|---|---|---|")
    for name, path in inputs:
        for r in args.res:
            ours = peak_mb([sys.executable, "-c", VORREL, str(path), str(r)])
            theirs = peak_mb([str(peers / "proxy" / "vdb_proxy"), str(path), str(work / "vdb.obj"), str(r),
                              "--mode", "levelset"])
            print(f"| {name} | {r} | {ours:.0f} | {theirs:.0f} | {ours / theirs:.2f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
