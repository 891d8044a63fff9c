"""USD files of public collections load as pxr reads them.

`load` must give the first Mesh of the file's own layer with pxr's counts,
bounds and triangle corners, or refuse the file when pxr finds no such mesh
or one that is not a triangle mesh; `load_scene` must give every Mesh of the
composed stage at pxr's world position (and, without pxr, of the layer on
its own). Each test prints a table of what it compared.
"""
import collections
import sys

import numpy as np
import pytest

pytest.importorskip("pxr")
pytest.importorskip("scipy")
import vorrel  # noqa: E402

from conftest import SHARED_DATA  # noqa: E402
import usd_reference as reference  # noqa: E402

USD_SUFFIXES = {".usd", ".usda", ".usdc"}


def usd_files():
    roots = [SHARED_DATA / "corpus", SHARED_DATA / "usd"]
    return sorted(p for root in roots if root.exists() for p in root.rglob("*") if p.suffix in USD_SUFFIXES)


FILES = usd_files()
if not FILES:
    pytest.skip("../shared/data holds no USD files", allow_module_level=True)


def tolerance(points):
    finite = np.abs(points[np.isfinite(points)])
    return 1e-6 * (1.0 + (finite.max() if finite.size else 0.0))


def print_table(title, outcomes, failures):
    print(f"\n{title}: {len(FILES)} files")
    print("| outcome | files |\n|---|---|")
    for outcome, count in sorted(outcomes.items()):
        print(f"| {outcome} | {count} |")
    for line in failures:
        print("MISMATCH", line)


def compare_first_mesh(path):
    """The outcome of one file, and a text when vorrel disagrees with pxr."""
    try:
        expected = reference.first_local_mesh(path)
    except reference.Refused:
        expected = "refused"
    except Exception:  # noqa: BLE001 - pxr cannot read the file at all
        expected = "unreadable"
    try:
        mesh = vorrel.load(str(path))
    except ValueError as error:
        if expected is None or isinstance(expected, str):
            return f"pxr: {expected or 'no mesh'}, vorrel refuses", None
        return "mismatch", f"vorrel refuses what pxr reads: {error}"
    if expected is None or isinstance(expected, str):
        return "mismatch", f"vorrel reads a mesh where pxr has {expected or 'none'}"
    points, triangles = expected
    positions, indices = mesh.positions(), mesh.indices()
    if (len(positions), len(indices)) != (len(points), len(triangles)):
        return "mismatch", f"counts {len(positions)}, {len(indices)} != pxr {len(points)}, {len(triangles)}"
    tol = tolerance(points)
    if len(points) and not np.allclose(positions.min(axis=0), points.min(axis=0), atol=tol, rtol=0, equal_nan=True):
        return "mismatch", "bounds differ"
    if not np.array_equal(indices.astype(np.int64), triangles):
        return "mismatch", "triangles differ"
    if not np.allclose(positions[indices], points[triangles], atol=tol, rtol=0, equal_nan=True):
        return "mismatch", "triangle corners differ"
    return "same mesh as pxr", None


def test_load_reads_the_first_mesh_as_pxr_does():
    outcomes, failures = collections.Counter(), []
    for path in FILES:
        outcome, failure = compare_first_mesh(path)
        outcomes[outcome] += 1
        if failure:
            failures.append(f"{path.relative_to(SHARED_DATA)}: {failure}")
    print_table("load vs pxr (first Mesh of the layer)", outcomes, failures)
    assert not failures
    assert outcomes["same mesh as pxr"] > 0


def compare_scene(path, composed):
    if not composed and path.read_bytes()[:8] == b"PXR-USDC":
        return "crate file, needs pxr", None
    try:
        expected = reference.world_meshes(path, composed=composed)
    except reference.Refused:
        try:
            vorrel.load_scene(str(path))
        except ValueError:
            return "pxr: a mesh that is not a triangle mesh, vorrel refuses", None
        return "mismatch", "vorrel reads a scene with a mesh that is not a triangle mesh"
    except Exception:  # noqa: BLE001
        return "pxr cannot read it", None
    if not expected:
        return "pxr: no mesh", None
    try:
        scene = vorrel.load_scene(str(path))
    except ValueError as error:
        return "mismatch", f"vorrel refuses what pxr reads: {error}"
    points = np.concatenate([m[1] for m in expected])
    offsets = np.cumsum([0] + [len(m[1]) for m in expected])
    triangles = np.concatenate([m[2] + offset for m, offset in zip(expected, offsets)])
    positions, indices = scene.positions(), scene.indices()
    if (len(positions), len(indices)) != (len(points), len(triangles)):
        return "mismatch", f"counts {len(positions)}, {len(indices)} != pxr {len(points)}, {len(triangles)}"
    finite = np.abs(points[np.isfinite(points)])
    tol = 1e-5 * (1.0 + (finite.max() if finite.size else 0.0))
    if not np.allclose(positions, points, atol=tol, rtol=0, equal_nan=True):
        return "mismatch", "world points differ"
    if not reference.same_triangles(positions, indices, points, triangles, tol):
        return "mismatch", "triangle corners differ"
    return f"same scene as pxr ({'one mesh' if len(expected) == 1 else 'several meshes'})", None


@pytest.mark.parametrize("composed", [True, False], ids=["with pxr", "without pxr"])
def test_load_scene_places_every_mesh_as_pxr_does(composed, monkeypatch, capsys):
    outcomes, failures = collections.Counter(), []
    for path in FILES:
        if composed:
            outcome, failure = compare_scene(path, composed)
        else:
            expected = compare_scene_reference_then_block(path, monkeypatch)
            outcome, failure = expected
        outcomes[outcome] += 1
        if failure:
            failures.append(f"{path.relative_to(SHARED_DATA)}: {failure}")
    with capsys.disabled():
        print_table(f"load_scene vs pxr ({'composed stage' if composed else 'layer on its own'})", outcomes, failures)
    assert not failures
    assert any(o.startswith("same scene as pxr (several") for o in outcomes)


def compare_scene_reference_then_block(path, monkeypatch):
    """compare_scene for the layer on its own, with pxr hidden from vorrel
    while it reads."""
    real_load_scene = vorrel.load_scene

    def without_pxr(p):
        with monkeypatch.context() as m:
            m.setitem(sys.modules, "pxr", None)
            return real_load_scene(p)

    with monkeypatch.context() as m:
        m.setattr(vorrel, "load_scene", without_pxr)
        return compare_scene(path, composed=False)
