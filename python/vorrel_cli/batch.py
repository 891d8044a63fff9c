"""Folder batches: inputs expanded to files, one task per file, run in this
process one after another or on a Dask cluster, each finished file appended
to a JSON-lines report as one whole line."""

import glob
import json
import os
import sys
import time

from vorrel_cli.report import DONE, proxy_file

MESH_EXTENSIONS = (".obj", ".glb", ".gltf", ".usd", ".usda", ".usdc")


def expand_inputs(inputs):
    """Files named by paths, folders (searched recursively) and globs, sorted,
    each once. A name that matches nothing is returned as is and fails later."""
    files = []
    for item in inputs:
        if os.path.isdir(item):
            for root, _, names in os.walk(item):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(MESH_EXTENSIONS)]
        elif glob.has_magic(item):
            files += [f for f in glob.glob(item, recursive=True) if os.path.isfile(f)]
        else:
            files.append(item)
    return sorted(dict.fromkeys(files))


def output_path_for(input_path, out_dir, extension):
    stem, own = os.path.splitext(os.path.basename(input_path))
    return os.path.join(out_dir, stem + "." + (extension or own.lstrip(".")))


def finished_inputs(report_path):
    """Inputs whose last report line says done and whose output exists."""
    finished = {}
    if not report_path or not os.path.exists(report_path):
        return set()
    with open(report_path) as lines:
        for line in lines:
            try:
                entry = json.loads(line)
            except ValueError:
                continue  # a line cut short by a killed process
            finished[entry.get("input_path")] = entry.get("status") == DONE and os.path.exists(
                entry.get("output_path", ""))
    return {path for path, done in finished.items() if done}


class Progress:
    """A tqdm bar on a terminal, otherwise one plain line per finished file."""

    def __init__(self, total):
        self.total, self.count, self.start = total, 0, time.monotonic()
        self.bar = None
        if sys.stderr.isatty():
            try:
                from tqdm import tqdm

                self.bar = tqdm(total=total, unit="file", file=sys.stderr)
            except ImportError:
                pass

    def file_done(self, report):
        self.count += 1
        if self.bar is not None:
            self.bar.update(1)
            return
        print(f"[{self.count}/{self.total}] {report['status']} {report['input_path']} "
              f"({report.get('wall_seconds', 0.0):.1f}s)", file=sys.stderr, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _local_results(tasks):
    for task in tasks:
        yield proxy_file(*task)


def _pool_results(tasks, jobs):
    from concurrent.futures import ProcessPoolExecutor, as_completed

    with ProcessPoolExecutor(jobs) as pool:
        for future in as_completed([pool.submit(proxy_file, *task) for task in tasks]):
            yield future.result()


def _dask_results(tasks, scheduler):
    from dask.distributed import Client, as_completed

    client = Client() if scheduler == "dask" else Client(scheduler)
    try:
        futures = [client.submit(proxy_file, *task, pure=False) for task in tasks]
        try:
            for future in as_completed(futures):
                yield future.result()
        finally:
            client.cancel(futures)
    finally:
        client.close()


def run_batch(inputs, out_dir, options, extension=None, faces_ratio=None, require_valid=False, scheduler=None,
              report_path=None, resume=False, jobs=1):
    """Runs the batch; returns the exit code (0 all done, 1 any failed, 3 any
    invalid). KeyboardInterrupt propagates after the finished lines are written."""
    files = expand_inputs(inputs)
    skip = finished_inputs(report_path) if resume else set()
    tasks = [(f, output_path_for(f, out_dir, extension), options, faces_ratio, require_valid)
             for f in files if f not in skip]
    if skip:
        print(f"resuming: {len(files) - len(tasks)} of {len(files)} files already done", file=sys.stderr)
    os.makedirs(out_dir, exist_ok=True)
    report_file = open(report_path, "a") if report_path else None
    progress = Progress(len(tasks))
    statuses = []
    try:
        if scheduler:
            results = _dask_results(tasks, scheduler)
        elif jobs > 1:
            results = _pool_results(tasks, jobs)
        else:
            results = _local_results(tasks)
        for report in results:
            statuses.append(report["status"])
            if report_file:
                report_file.write(json.dumps(report) + "\n")
                report_file.flush()
            progress.file_done(report)
    finally:
        progress.close()
        if report_file:
            report_file.close()
    if any(s not in (DONE, "invalid") for s in statuses):
        return 1
    return 3 if "invalid" in statuses else 0
