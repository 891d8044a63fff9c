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


class UsageError(ValueError):
    """Inputs the batch refuses before it starts (exit code 2)."""


def _glob_base(pattern):
    """The folder a glob's matches are named from: its leading folders
    without wildcards ("" for the current one)."""
    fixed = []
    for part in pattern.split(os.sep)[:-1]:
        if glob.has_magic(part):
            break
        fixed.append(part)
    return os.sep.join(fixed) or (os.sep if pattern.startswith(os.sep) else "")


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def expand_inputs(inputs, out_dir=None):
    """(file, name) for the files named by paths, folders (searched
    recursively) and globs, sorted by file, each once. The name places the
    file's output under --out: its path below the folder given, or below the
    glob's folder, or its base name for a file given by path. Folder searches
    and globs pass over `out_dir`, so an --out inside an input folder does not
    feed earlier outputs back in. A path that matches nothing is returned as
    is and fails later."""
    named = {}
    for item in inputs:
        if os.path.isdir(item):
            for root, folders, names in os.walk(item):
                if out_dir is not None:
                    folders[:] = [f for f in folders if not _inside(os.path.join(root, f), out_dir)]
                for n in names:
                    if n.lower().endswith(MESH_EXTENSIONS):
                        path = os.path.normpath(os.path.join(root, n))
                        named.setdefault(path, os.path.relpath(path, item))
        elif glob.has_magic(item):
            base = _glob_base(item)
            for path in glob.glob(item, recursive=True):
                if os.path.isfile(path) and (out_dir is None or not _inside(path, out_dir)):
                    path = os.path.normpath(path)
                    named.setdefault(path, os.path.relpath(path, base) if base else path)
        else:
            path = os.path.normpath(item)
            named.setdefault(path, os.path.basename(path))
    return sorted(named.items())


def output_path_for(name, out_dir, extension):
    stem, own = os.path.splitext(name)
    return os.path.join(out_dir, stem + "." + (extension or own.lstrip(".")))


def plan_outputs(files, out_dir, extension):
    """[(input, output)], or UsageError naming two inputs that would write
    the same output (same name in two input folders, or x.obj and x.glb
    with one --format): one would silently replace the other."""
    planned, owner = [], {}
    for path, name in files:
        output = output_path_for(name, out_dir, extension)
        key = os.path.normcase(os.path.abspath(output))
        if key in owner:
            raise UsageError(f"{owner[key]} and {path} would both be written to {output}; "
                             "batch them to different --out folders or give them different names")
        owner[key] = path
        planned.append((path, output))
    return planned


def finished_inputs(report_path):
    """(input, output) pairs whose last report line says done and whose
    output exists."""
    finished = {}
    if not report_path or not os.path.exists(report_path):
        return set()
    with open(report_path) as lines:
        for line in lines:
            try:
                entry = json.loads(line)
            except ValueError:
                continue  # a line cut short by a killed process
            output = entry.get("output_path", "")
            finished[entry.get("input_path")] = (output, entry.get("status") == DONE and os.path.exists(output))
    return {(path, output) for path, (output, done) in finished.items() if done}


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
    invalid). Raises UsageError, before any file is written, for inputs that
    would write the same output. KeyboardInterrupt propagates after the
    finished lines are written."""
    files = plan_outputs(expand_inputs(inputs, out_dir), out_dir, extension)
    skip = finished_inputs(report_path) if resume else set()
    tasks = [(path, output, options, faces_ratio, require_valid) for path, output in files
             if (path, output) not in skip]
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
