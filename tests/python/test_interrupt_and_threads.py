"""Ctrl-C during a long call, and the worker thread cap, observed from outside
the process that runs the call."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import ROOT, SHARED_DATA

OGRE = SHARED_DATA / "obj" / "ogre.obj"

# Runs a call of several seconds on this machine (a fine grid); prints "ready" first and
# then either "finished" or "interrupted <monotonic time>".
CHILD = r"""
import sys, time, vorrel
call = sys.argv[1]
mesh = vorrel.load(sys.argv[2]) if call == "generate_proxy" else None
print("ready", flush=True)
try:
    if call == "generate_proxy":
        vorrel.generate_proxy(mesh, voxel_res=512)
    else:
        vorrel.proxy_from_path(sys.argv[2], sys.argv[3], voxel_res=512)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted %.6f" % time.monotonic(), flush=True)
"""


def child_env(**extra):
    env = dict(os.environ, **extra)
    return env


# The interrupt is sent once the child's plain progress shows the stage
# started, so it lands inside that stage however fast the machine is.
@pytest.mark.parametrize("call, stage", [("proxy_from_path", "sdf band"), ("proxy_from_path", "sdf far field"),
                                         ("generate_proxy", "marching cubes")])
def test_sigint_stops_a_long_call_within_half_a_second(tmp_path, call, stage):
    out = tmp_path / "proxy.glb"
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, str(OGRE), str(out)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env(VORREL_PROGRESS="plain"))
    assert child.stdout.readline().strip() == "ready"
    while True:
        progress = child.stderr.readline()
        assert progress, "the call ended before the stage began"
        if progress.strip().startswith(stage) and "starting" in progress:
            break
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    line = child.stdout.readline().split()
    child.stderr.read()
    child.wait(timeout=60)
    assert line[0] == "interrupted"
    assert float(line[1]) - sent < 0.5
    assert not out.exists()


# Repeats one file call until it is interrupted, so the signal lands inside a
# call whatever the machine's speed; prints "ready" once the first call starts
# and "interrupted <monotonic time>" at the KeyboardInterrupt. pxr, which
# composes USD scenes when installed, is imported first, as by a pipeline that
# uses it (an interrupt during its own first import is pxr's to handle).
FILE_CHILD = r"""
import sys, time, vorrel
call, path, out = sys.argv[1:4]
mesh = vorrel.load(path) if call == "save" else None
try:
    from pxr import Usd
except ImportError:
    pass
print("ready", flush=True)
try:
    while True:
        if call == "save":
            vorrel.save(mesh, out)
        else:
            getattr(vorrel, call)(path)
except KeyboardInterrupt:
    print("interrupted %.6f" % time.monotonic(), flush=True)
"""


@pytest.fixture(scope="module")
def big_mesh_files(tmp_path_factory):
    """A 2,000,000-triangle height field saved in every format the module reads."""
    import numpy as np

    import vorrel

    n = 1000
    x, y = np.meshgrid(np.arange(n + 1, dtype=np.float64), np.arange(n + 1, dtype=np.float64))
    positions = np.stack([x.ravel(), y.ravel(), (np.sin(0.1 * x) * np.cos(0.1 * y)).ravel()], axis=1)
    grid = np.arange((n + 1) * (n + 1)).reshape(n + 1, n + 1)
    a, b, c, d = grid[:-1, :-1].ravel(), grid[:-1, 1:].ravel(), grid[1:, :-1].ravel(), grid[1:, 1:].ravel()
    triangles = np.concatenate([np.stack([a, b, d], 1), np.stack([a, d, c], 1)]).astype(np.uint32)
    mesh = vorrel.Mesh.from_numpy(positions, triangles)
    folder = tmp_path_factory.mktemp("big")
    files = {}
    for extension in ("obj", "glb", "gltf", "usda", "usdc"):
        files[extension] = folder / f"grid.{extension}"
        vorrel.save(mesh, files[extension])
    return files


@pytest.mark.parametrize("call, extension", [("load", "obj"), ("load", "glb"), ("load", "gltf"), ("load", "usda"),
                                             ("load", "usdc"), ("load_scene", "obj"), ("load_scene", "gltf"),
                                             ("load_scene", "usda"),
                                             ("save", "obj"), ("save", "usda"), ("save", "gltf")])
def test_sigint_stops_reading_and_writing_within_half_a_second(tmp_path, big_mesh_files, call, extension):
    source = big_mesh_files["obj" if call == "save" else extension]
    out = tmp_path / f"saved.{extension}"
    child = subprocess.Popen([sys.executable, "-c", FILE_CHILD, call, str(source), str(out)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env(VORREL_PROGRESS="off"))
    assert child.stdout.readline().strip() == "ready", child.stderr.read()
    time.sleep(0.3)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    line = child.stdout.readline().split()
    child.stderr.read()
    child.wait(timeout=60)
    assert line and line[0] == "interrupted"
    assert float(line[1]) - sent < 0.5
    # An interrupted save leaves no partial file beside the complete ones.
    assert [p.name for p in tmp_path.iterdir()] in ([], [out.name])


def busy_threads_during_a_long_call(env):
    """Threads of a child that used at least a third of the busiest thread's
    CPU time in one second of a long proxy build (relative, so that a loaded
    machine does not hide a busy thread)."""
    code = r"""
import os, sys, threading, time, vorrel
mesh = vorrel.load(sys.argv[1])
tick = os.sysconf("SC_CLK_TCK")
def cpu_by_thread():
    seconds = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            fields = open(f"/proc/self/task/{tid}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        seconds[tid] = (int(fields[11]) + int(fields[12])) / tick
    return seconds
def sample():
    time.sleep(1.5)
    before = cpu_by_thread()
    time.sleep(1.0)
    after = cpu_by_thread()
    used = [after[t] - before.get(t, 0.0) for t in after]
    print(sum(1 for u in used if u > 0 and u >= max(used) / 3), flush=True)
sampler = threading.Thread(target=sample)
sampler.start()
vorrel.generate_proxy(mesh, voxel_res=512, smooth=0, project=0)
sampler.join()
"""
    run = subprocess.run([sys.executable, "-c", code, str(OGRE)], capture_output=True, text=True, env=env,
                         timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return int(run.stdout.split()[-1]), run


def test_one_thread_cap_leaves_one_busy_thread():
    busy, _ = busy_threads_during_a_long_call(child_env(VORREL_NUM_THREADS="1", VORREL_PROGRESS="off"))
    assert busy == 1


def test_thread_count_functions_and_environment():
    code = "import vorrel; print(vorrel.get_num_threads()); vorrel.set_num_threads(3); print(vorrel.get_num_threads())"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=child_env(VORREL_NUM_THREADS="2"), timeout=60)
    assert run.stdout.split() == ["2", "3"], run.stderr
    run = subprocess.run([sys.executable, "-c", "import vorrel; print(vorrel.get_num_threads())"],
                         capture_output=True, text=True, env=child_env(VORREL_NUM_THREADS="lots"), timeout=60)
    assert "VORREL_NUM_THREADS=lots is not a positive integer" in run.stderr
    assert int(run.stdout) == len(os.sched_getaffinity(0))


def test_progress_modes(unit_cube_arrays):
    code = ("import numpy as np, vorrel\n"
            "p = np.array(%r, dtype=np.float64); i = np.array(%r, dtype=np.uint32)\n"
            "vorrel.generate_proxy(vorrel.Mesh.from_numpy(p, i), voxel_res=24, remesh=2)\n"
            % (unit_cube_arrays[0].tolist(), unit_cube_arrays[1].tolist()))
    outputs = {}
    for mode in ("auto", "plain", "off"):
        # Bytes: text mode would turn carriage returns into newlines.
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, env=child_env(VORREL_PROGRESS=mode),
                             timeout=60)
        assert run.returncode == 0, run.stderr
        outputs[mode] = run.stderr.decode()
    assert outputs["off"] == ""
    assert "\r" in outputs["auto"] and "Iter 1:" in outputs["auto"]
    assert "\r" not in outputs["plain"]
    plain_lines = outputs["plain"].splitlines()
    # Stage lines and the pipeline's own reports (sealing, the guard, pushes
    # that enclose the input or clear it), each a whole line.
    reports = ("  proxy:", "  sealed", "  untangled", "  pushed")
    assert all(": starting" in l or ": done" in l or l.startswith(reports) for l in plain_lines)


def test_mesh_pickles_through_its_arrays(unit_cube_arrays):
    import pickle

    import numpy as np

    import vorrel

    mesh = vorrel.Mesh.from_numpy(*unit_cube_arrays)
    copy = pickle.loads(pickle.dumps(mesh))
    assert isinstance(copy, vorrel.Mesh)
    np.testing.assert_array_equal(copy.positions(), mesh.positions())
    np.testing.assert_array_equal(copy.indices(), mesh.indices())
