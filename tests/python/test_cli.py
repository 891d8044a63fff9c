"""The `vorrel` command end to end, each run in a subprocess as a user runs it."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import ROOT, SHARED_DATA

SCANS = SHARED_DATA / "obj"
SMALL_SCANS = ["fandisk.obj", "spot.obj", "teapot.obj"]


def command_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "python"), env.get("PYTHONPATH", "")])
    env.update(extra)
    return env


def vorrel_cli(*args, **env):
    return subprocess.run([sys.executable, "-m", "vorrel_cli", *map(str, args)], capture_output=True, text=True,
                          env=command_env(**env), timeout=600)


@pytest.fixture
def scan_folder(tmp_path):
    folder = tmp_path / "scans"
    folder.mkdir()
    for name in SMALL_SCANS:
        shutil.copy(SCANS / name, folder / name)
    return folder


def test_scene_proxy_wraps_every_placed_mesh(tmp_path):
    import vorrel

    engine = SHARED_DATA / "gltf" / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"
    if not engine.exists():
        pytest.skip("the engine sample is not in ../shared/data")
    out, report_path = tmp_path / "engine.obj", tmp_path / "engine.json"
    run = vorrel_cli("proxy", engine, out, "--scene", "--voxel-res", "32", "--report", report_path, "--quiet")
    assert run.returncode == 0, run.stderr
    report = json.loads(report_path.read_text())
    assert report["scene"] is True and report["input_path"] == str(engine)
    scene = vorrel.load_scene(str(engine))
    assert report["input_faces"] == scene.face_count > vorrel.load(str(engine)).face_count


def test_proxy_report_matches_its_output(tmp_path):
    import vorrel

    out, report_path = tmp_path / "spot.glb", tmp_path / "spot.json"
    run = vorrel_cli("proxy", SCANS / "spot.obj", out, "--faces-ratio", "0.5", "--voxel-res", "64", "--report",
                     report_path, "--quiet")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""  # --quiet
    report = json.loads(report_path.read_text())
    for key in ("input_path", "output_path", "vorrel_version", "settings", "stage_seconds", "input_vertices",
                "input_faces", "output_vertices", "output_faces", "face_ratio", "peak_memory_bytes",
                "wall_seconds", "audit"):
        assert key in report, key
    settings = report["settings"]
    for key in ("voxel_res", "offset_cells", "offset_world", "cell_size", "smooth", "remesh"):
        assert key in settings, key
    proxy, source = vorrel.load(str(out)), vorrel.load(str(SCANS / "spot.obj"))
    assert report["status"] == "done"
    assert report["vorrel_version"] == vorrel.__version__
    assert (report["output_faces"], report["output_vertices"]) == (proxy.face_count, proxy.vertex_count)
    assert report["input_faces"] == source.face_count
    assert report["face_ratio"] == pytest.approx(proxy.face_count / source.face_count)
    # The ratio rule replaced the resolution asked for.
    assert settings["target_faces"] == round(0.5 * source.face_count)
    assert settings["offset_world"] == pytest.approx(settings["offset_cells"] * settings["cell_size"])
    extent = (source.positions().max(axis=0) - source.positions().min(axis=0)).max()
    assert settings["cell_size"] == pytest.approx(extent / settings["voxel_res"])
    assert {"sdf band", "marching cubes"} <= set(report["stage_seconds"])
    assert sum(report["stage_seconds"].values()) <= report["wall_seconds"]
    assert report["peak_memory_bytes"] > 0


@pytest.mark.parametrize("args, code", [
    (["proxy", "only-one-path"], 2),
    (["proxy", "a.obj", "b.glb", "--voxel-res", "many"], 2),
    (["frobnicate"], 2),
    (["proxy", "missing.obj", "out.glb"], 1),
])
def test_exit_codes(tmp_path, args, code):
    run = subprocess.run([sys.executable, "-m", "vorrel_cli", *args], capture_output=True, text=True,
                         env=command_env(), cwd=tmp_path, timeout=120)
    assert run.returncode == code, run.stderr
    assert not (tmp_path / "out.glb").exists()


def read_report(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def test_batch_records_a_broken_file_and_finishes_the_others(tmp_path, scan_folder):
    (scan_folder / "broken.obj").write_text("v 0 0 0\nf 1 2 3\nthis is not an obj file\n")
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    run = vorrel_cli("batch", scan_folder, "--out", out, "--format", "glb", "--report", report, "--voxel-res", "32")
    assert run.returncode == 1, run.stderr
    lines = {pathlib.Path(entry["input_path"]).name: entry for entry in read_report(report)}
    assert set(lines) == set(SMALL_SCANS) | {"broken.obj"}
    assert lines["broken.obj"]["status"] == "failed" and lines["broken.obj"]["error"]
    assert not (out / "broken.glb").exists()
    for name in SMALL_SCANS:
        assert lines[name]["status"] == "done"
        assert (out / (pathlib.Path(name).stem + ".glb")).exists()
    assert "[4/4]" in run.stderr  # not a terminal: one plain line per finished file


def test_resume_after_an_interrupted_batch(tmp_path, scan_folder):
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    # The last file is slow enough to be interrupted while it runs.
    shutil.copy(SCANS / "ogre.obj", scan_folder / "zz_ogre.obj")
    child = subprocess.Popen([sys.executable, "-m", "vorrel_cli", "batch", str(scan_folder), "--out", str(out),
                              "--report", str(report), "--voxel-res", "200", "--progress", "plain"],
                             stderr=subprocess.PIPE, text=True, env=command_env(VORREL_PROGRESS="plain"))
    # Interrupt once the first files are reported and the slow one has begun.
    while True:
        line = child.stderr.readline()
        assert line, "the batch ended before it was interrupted"
        if "teapot.obj" in line and line.startswith("["):
            break
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    child.stderr.read()
    assert child.wait(timeout=60) == 130
    done = read_report(report)
    assert {pathlib.Path(e["input_path"]).name for e in done} == set(SMALL_SCANS)
    assert not (out / "zz_ogre.obj").exists()
    stamps = {name: (out / name).stat().st_mtime_ns for name in SMALL_SCANS}

    run = vorrel_cli("batch", scan_folder, "--out", out, "--report", report, "--voxel-res", "48", "--resume")
    assert run.returncode == 0, run.stderr
    assert "3 of 4 files already done" in run.stderr
    lines = read_report(report)
    assert [pathlib.Path(e["input_path"]).name for e in lines[3:]] == ["zz_ogre.obj"]
    assert (out / "zz_ogre.obj").exists()
    assert stamps == {name: (out / name).stat().st_mtime_ns for name in SMALL_SCANS}


def test_dask_cluster_gives_the_local_outputs(tmp_path, scan_folder):
    pytest.importorskip("dask.distributed")
    local, farm = tmp_path / "local", tmp_path / "farm"
    run = vorrel_cli("batch", scan_folder, "--out", local, "--voxel-res", "40", "--quiet")
    assert run.returncode == 0, run.stderr
    script = f"""
import sys
from dask.distributed import LocalCluster
from vorrel_cli.main import main
if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        code = main(["batch", {str(scan_folder)!r}, "--out", {str(farm)!r}, "--voxel-res", "40", "--quiet",
                     "--scheduler", cluster.scheduler_address, "--report", {str(tmp_path / "farm.jsonl")!r}])
    sys.exit(code)
"""
    (tmp_path / "farm.py").write_text(script)
    run = subprocess.run([sys.executable, str(tmp_path / "farm.py")], capture_output=True, text=True,
                         env=command_env(), timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    assert len(read_report(tmp_path / "farm.jsonl")) == len(SMALL_SCANS)
    for name in SMALL_SCANS:
        assert (farm / name).read_bytes() == (local / name).read_bytes(), name


def test_info_convert_and_lod(tmp_path):
    run = vorrel_cli("info", SCANS / "spot.obj")
    assert run.returncode == 0, run.stderr
    info = json.loads(run.stdout)
    assert info["format"] == "obj" and info["faces"] == 5856 and len(info["bounds"]["min"]) == 3
    run = vorrel_cli("convert", SCANS / "spot.obj", tmp_path / "spot.usdc")
    assert run.returncode == 0, run.stderr
    assert json.loads(vorrel_cli("info", tmp_path / "spot.usdc").stdout)["format"] == "usd crate"
    run = vorrel_cli("lod", SCANS / "spot.obj", tmp_path / "lods", "--levels", "3", "--base-res", "32", "--quiet")
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in (tmp_path / "lods").iterdir()) == [f"spot_lod{k}.obj" for k in range(3)]


def test_plain_progress_has_no_carriage_returns(tmp_path):
    run = subprocess.run([sys.executable, "-m", "vorrel_cli", "proxy", str(SCANS / "spot.obj"), str(tmp_path / "p.obj"),
                          "--quality", "balanced"], capture_output=True, env=command_env(VORREL_PROGRESS="plain"),
                         timeout=600)
    assert run.returncode == 0, run.stderr
    assert b"\r" not in run.stderr
    run.stderr = run.stderr.decode()
    assert "remesh: starting" in run.stderr and "remesh: done" in run.stderr
    assert "Iter 1:" not in run.stderr


GLTF = SHARED_DATA / "gltf"


def test_info_lists_attributes_and_the_meshes_of_a_scene():
    import vorrel

    spot = json.loads(vorrel_cli("info", SCANS / "spot.obj").stdout)
    # The file's 3225 texture coordinates, spread over the corners of its 5856 faces.
    assert spot["attributes"] == {"normals": None, "uvs": {"corners": 3 * 5856, "distinct": 3225}}
    assert "scene" not in spot

    box = json.loads(vorrel_cli("info", GLTF / "BoxTextured-glTF-Binary" / "BoxTextured.glb").stdout)
    assert box["format"] == "glb" and box["faces"] == 12
    assert box["attributes"]["normals"] == {"corners": 36, "distinct": 6}
    assert box["attributes"]["uvs"]["corners"] == 36
    assert [(m["mesh"], m["faces"]) for m in box["scene"]["meshes"]] == [("Mesh", 12)]

    engine = GLTF / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"
    info = json.loads(vorrel_cli("info", engine).stdout)
    meshes, placed = info["scene"]["meshes"], vorrel.load_scene(str(engine))
    assert len(meshes) > 1
    assert sum(m["faces"] for m in meshes) == info["scene"]["faces"] == placed.face_count
    assert sum(m["vertices"] for m in meshes) == info["scene"]["vertices"] == placed.vertex_count


def test_info_lists_the_meshes_of_a_usd_stage():
    pytest.importorskip("pxr")
    import vorrel

    sedan = SHARED_DATA / "usd" / "sedanGeo.usda"
    info = json.loads(vorrel_cli("info", sedan).stdout)
    meshes = info["scene"]["meshes"]
    assert all(m["name"].startswith("/") for m in meshes)
    assert sum(m["faces"] for m in meshes) == vorrel.load_scene(str(sedan)).face_count


def corner_attributes(path):
    """Per-corner positions, normals and texture coordinates of a file."""
    import vorrel

    mesh, normals, uvs = vorrel._load_with_attributes(str(path))
    return mesh.positions()[mesh.indices()].reshape(-1, 3), normals, uvs


@pytest.mark.parametrize("source, extension", [
    (SCANS / "spot.obj", "glb"),
    (SCANS / "spot.obj", "obj"),
    (GLTF / "BoxTextured-glTF" / "BoxTextured.gltf", "obj"),
    (GLTF / "BoxTextured-glTF-Binary" / "BoxTextured.glb", "gltf"),
])
def test_convert_carries_normals_and_uvs(tmp_path, source, extension):
    import numpy as np

    out = tmp_path / f"converted.{extension}"
    run = vorrel_cli("convert", source, out)
    assert run.returncode == 0, run.stderr
    corners, normals, uvs = corner_attributes(source)
    got_corners, got_normals, got_uvs = corner_attributes(out)
    np.testing.assert_allclose(got_corners, corners, rtol=1e-6, atol=1e-6)
    for name, want, got in (("normals", normals, got_normals), ("uvs", uvs, got_uvs)):
        assert (got is None) == (want is None), name
        if want is not None:
            np.testing.assert_allclose(got, want, atol=1e-6, err_msg=name)
    assert "with" in run.stdout


def test_convert_to_usd_text_writes_the_attributes_face_varying(tmp_path):
    out = tmp_path / "spot.usda"
    assert vorrel_cli("convert", SCANS / "spot.obj", out).returncode == 0
    text = out.read_text()
    assert "texCoord2f[] primvars:st = [" in text and "normal3f[] normals" not in text


def test_batch_keeps_same_named_files_of_subfolders_apart(tmp_path):
    scans = tmp_path / "scans"
    for folder, name in (("a", "spot.obj"), ("b", "teapot.obj")):
        (scans / folder).mkdir(parents=True)
        shutil.copy(SCANS / name, scans / folder / "x.obj")
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    args = ["batch", scans, "--out", out, "--report", report, "--voxel-res", "24", "--quiet"]
    run = vorrel_cli(*args)
    assert run.returncode == 0, run.stderr
    lines = {pathlib.Path(e["input_path"]).parent.name: e for e in read_report(report)}
    assert {k: pathlib.Path(e["output_path"]) for k, e in lines.items()} == {"a": out / "a" / "x.obj",
                                                                            "b": out / "b" / "x.obj"}
    assert (out / "a" / "x.obj").read_bytes() != (out / "b" / "x.obj").read_bytes()
    run = vorrel_cli(*args, "--resume")
    assert run.returncode == 0 and "2 of 2 files already done" in run.stderr


def test_batch_with_out_inside_its_input_folder_does_not_take_its_outputs_as_inputs(tmp_path):
    shutil.copy(SCANS / "spot.obj", tmp_path / "spot.obj")
    args = ["batch", tmp_path, "--out", tmp_path / "proxies", "--voxel-res", "24", "--quiet"]
    for _ in range(2):
        run = vorrel_cli(*args, "--report", tmp_path / "report.jsonl")
        assert run.returncode == 0, run.stderr
    assert sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*.obj")) == [
        "proxies/spot.obj", "spot.obj"]


@pytest.mark.parametrize("layout, inputs", [
    ({"a/x.obj": "spot.obj", "b/x.obj": "teapot.obj"}, ["a", "b"]),
    ({"a/x.obj": "spot.obj", "b/x.obj": "teapot.obj"}, ["a/x.obj", "b/x.obj"]),
    ({"x.obj": "spot.obj", "x.usda": "spot.obj"}, ["."]),
])
def test_batch_refuses_inputs_that_would_write_one_output(tmp_path, layout, inputs):
    for relative, scan in layout.items():
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SCANS / scan, tmp_path / relative)
    run = subprocess.run([sys.executable, "-m", "vorrel_cli", "batch", *inputs, "--out", "out", "--format", "glb",
                          "--report", "report.jsonl"], capture_output=True, text=True, env=command_env(),
                         cwd=tmp_path, timeout=120)
    assert run.returncode == 2, run.stderr
    first, second = sorted(layout)
    assert first in run.stderr and second in run.stderr and "x.glb" in run.stderr
    assert not (tmp_path / "out").exists() and not (tmp_path / "report.jsonl").exists()


def test_the_installed_command_runs_main():
    import importlib
    import tomllib

    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    module, function = scripts["vorrel"].split(":")
    assert getattr(importlib.import_module(module), function)(["frobnicate"]) == 2


def test_thread_count_leaves_the_output_unchanged(tmp_path):
    outputs = []
    for threads in ("1", "2"):
        out = tmp_path / f"spot_{threads}.usdc"
        run = vorrel_cli("proxy", SCANS / "spot.obj", out, "--voxel-res", "40", "--threads", threads, "--quiet")
        assert run.returncode == 0, run.stderr
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1]


def test_validity_decides_the_exit_code(tmp_path):
    (tmp_path / "open.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    run = vorrel_cli("audit", tmp_path / "open.obj")
    assert run.returncode == 3, run.stderr
    assert json.loads(run.stdout)["valid"] is False
    report_path = tmp_path / "spot.json"
    run = vorrel_cli("proxy", SCANS / "spot.obj", tmp_path / "spot.obj", "--voxel-res", "40", "--require-valid",
                     "--report", report_path, "--quiet")
    assert run.returncode == 0, run.stderr
    report = json.loads(report_path.read_text())
    assert report["status"] == "done" and report["audit"]["valid"] is True
