"""Cost of the winding sign rule against the flood sign rule: the whole
generate_proxy call with default options per scan and resolution, the two
rules interleaved, best of `--repeat` runs each, and their ratio, in wall
seconds and in processor seconds (the latter steadier on a busy machine).

    PYTHONPATH=build/mod python3 bench/winding_bench.py [--res 128 256] [--repeat 2] [--scans teapot ogre]
"""

import argparse
import os
import time

import vorrel

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "obj")
SCANS = ["stanford-bunny", "teapot", "ogre", "spot", "fandisk", "rocker-arm"]


def timed_call(mesh, **options):
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)  # the stage lines would drown the table
    try:
        start, start_cpu = time.perf_counter(), time.process_time()
        vorrel.generate_proxy(mesh, **options)
        return time.perf_counter() - start, time.process_time() - start_cpu
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--res", type=int, nargs="+", default=[128, 256])
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--scans", nargs="+", default=SCANS, choices=SCANS)
    args = parser.parse_args()
    print("| scan | res | flood s | winding s | winding / flood | flood cpu s | winding cpu s | winding / flood (cpu) |")
    print("|---|---|---|---|---|---|---|---|")
    for name in args.scans:
        mesh = vorrel.load(os.path.join(DATA, name + ".obj"))
        for res in args.res:
            best = {"flood": float("inf"), "winding": float("inf")}
            cpu = dict(best)
            for _ in range(args.repeat):
                for sign in best:
                    wall, processor = timed_call(mesh, voxel_res=res, sign=sign)
                    best[sign], cpu[sign] = min(best[sign], wall), min(cpu[sign], processor)
            ratio, cpu_ratio = best["winding"] / best["flood"], cpu["winding"] / cpu["flood"]
            print(
                f"| {name} | {res} | {best['flood']:.3f} | {best['winding']:.3f} | {ratio:.2f} "
                f"| {cpu['flood']:.3f} | {cpu['winding']:.3f} | {cpu_ratio:.2f} |",
                flush=True,
            )


if __name__ == "__main__":
    main()
