"""Audit time against the time of the call that made the proxy.

    PYTHONPATH=build/mod python3 bench/audit_bench.py [--quick]

For each case: the proxy call, then the audit of its result (with the input as
source, and with the offset), alternating over a few rounds; prints the median
wall and processor seconds of both and their ratios. The machine may be
shared: read the ratios, and on a crowded machine the processor-time one.
"""

import argparse
import os
import resource
import statistics
import time

import numpy as np
import vorrel

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "obj")

CASES = [
    ("stanford-bunny.obj", dict()),
    ("stanford-bunny.obj", dict(quality="balanced")),
    ("stanford-bunny.obj", dict(voxel_res=256)),  # about 900k proxy triangles
    ("ogre.obj", dict(voxel_res=256)),
]


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(fn):
    wall, cpu = time.perf_counter(), processor_seconds()
    result = fn()
    return result, time.perf_counter() - wall, processor_seconds() - cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="first case only, one round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cases, rounds = (CASES[:1], 1) if args.quick else (CASES, args.rounds)
    print("| input | options | proxy faces | call s | audit s | audit / call | call cpu s | audit cpu s | cpu ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, options in cases:
        source = vorrel.load(os.path.join(DATA, name))
        positions = source.positions()
        resolution = options.get("voxel_res", {"fast": 64, "balanced": 128, "high": 256}.get(options.get("quality"), 128))
        offset = options.get("offset", 0.1) * float(np.ptp(positions, axis=0).max()) / resolution
        calls, audits, call_cpus, audit_cpus = [], [], [], []
        for _ in range(rounds):
            proxy, wall, cpu = timed(lambda: vorrel.generate_proxy(source, **options))
            calls.append(wall)
            call_cpus.append(cpu)
            _, wall, cpu = timed(lambda: vorrel.audit(proxy, source, offset=offset))
            audits.append(wall)
            audit_cpus.append(cpu)
        call, audit = statistics.median(calls), statistics.median(audits)
        call_cpu, audit_cpu = statistics.median(call_cpus), statistics.median(audit_cpus)
        print(f"| {name} | {options} | {proxy.face_count} | {call:.2f} | {audit:.2f} | {audit / call:.2f} "
              f"| {call_cpu:.2f} | {audit_cpu:.2f} | {audit_cpu / call_cpu:.2f} |", flush=True)


if __name__ == "__main__":
    main()
