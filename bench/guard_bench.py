"""The validity guard's and the enclosure's share of a proxy call, and the
audit's time against the call that made the proxy.

    PYTHONPATH=build/mod:python python3 bench/guard_bench.py [--quick] [--rounds N]

For each case, alternating over a few rounds: the call through the report
function, whose stage record holds the guard's steps ("guard after ...") and
the enclosure next to the other stages; then `generate_proxy` with the same
options, and `vorrel.audit` of its proxy (with the input as source and with
the offset). Prints the medians: the guard's and the enclosure's seconds as a
share of the `generate_proxy` call, and the audit / call ratio in wall and
processor seconds. The machine may be shared: read the ratios, not the seconds.
"""

import argparse
import contextlib
import os
import resource
import statistics
import tempfile
import time

import numpy as np
import vorrel

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "obj")
SCANS = ["fandisk.obj", "ogre.obj", "rocker-arm.obj", "spot.obj", "stanford-bunny.obj", "teapot.obj"]
CASES = [(scan, {}) for scan in SCANS] + [(scan, dict(quality="balanced")) for scan in SCANS] + [
    ("stanford-bunny.obj", dict(voxel_res=256)),  # about 900k proxy triangles
]
RESOLUTION = {"fast": 64, "balanced": 128, "high": 256}


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(fn):
    wall, cpu = time.perf_counter(), processor_seconds()
    result = fn()
    return result, time.perf_counter() - wall, processor_seconds() - cpu


@contextlib.contextmanager
def quiet():
    """Standard error to /dev/null: the stage lines would drown the table."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def guard_seconds(path, options, workdir):
    """(guard seconds, enclosure seconds) from the stage record of one call."""
    with quiet():
        report = vorrel._proxy_report(path, os.path.join(workdir, "proxy.obj"), **options)
    stages = report["stage_seconds"]
    guard = sum(seconds for label, seconds in stages if label.startswith("guard after"))
    enclosure = sum(seconds for label, seconds in stages if label == "enclosure")
    return guard, enclosure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="the bunny's default call only, one round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cases, rounds = ([("stanford-bunny.obj", {})], 1) if args.quick else (CASES, args.rounds)
    print("| input | options | proxy faces | call s | guard / call | enclosure / call | audit / call (wall) "
          "| audit / call (cpu) |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as workdir:
        for name, options in cases:
            path = os.path.join(DATA, name)
            source = vorrel.load(path)
            extent = float(np.ptp(source.positions(), axis=0).max())
            resolution = options.get("voxel_res", RESOLUTION.get(options.get("quality"), 128))
            offset = options.get("offset", 0.1) * extent / resolution
            guards, enclosures, calls, call_cpus, audits, audit_cpus = [], [], [], [], [], []
            for _ in range(rounds):
                guard, enclosure = guard_seconds(path, options, workdir)
                guards.append(guard)
                enclosures.append(enclosure)
                with quiet():
                    proxy, wall, cpu = timed(lambda: vorrel.generate_proxy(source, **options))
                calls.append(wall)
                call_cpus.append(cpu)
                _, wall, cpu = timed(lambda: vorrel.audit(proxy, source, offset=offset))
                audits.append(wall)
                audit_cpus.append(cpu)
            call, call_cpu = statistics.median(calls), statistics.median(call_cpus)
            print(f"| {name} | {options} | {proxy.face_count} | {call:.2f} | {statistics.median(guards) / call:.3f} "
                  f"| {statistics.median(enclosures) / call:.3f} | {statistics.median(audits) / call:.2f} "
                  f"| {statistics.median(audit_cpus) / call_cpu:.2f} |", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
