import inspect
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import vorrel

from conftest import SHARED_DATA, assert_other_threads_run_during, distance_to_mesh


@pytest.fixture
def cube(unit_cube_arrays):
    return vorrel.Mesh.from_numpy(*unit_cube_arrays)


def edge_use_counts(indices):
    edges = {}
    for a, b, c in indices:
        for u, v in ((a, b), (b, c), (c, a)):
            key = (min(u, v), max(u, v))
            edges[key] = edges.get(key, 0) + 1
    return edges


def signed_volume(positions, indices):
    p = positions[indices]
    return float(np.einsum("ij,ij->i", p[:, 0], np.cross(p[:, 1], p[:, 2])).sum() / 6.0)


def assert_closed_outward(mesh):
    counts = edge_use_counts(mesh.indices())
    assert counts and all(n == 2 for n in counts.values())
    assert signed_volume(mesh.positions(), mesh.indices()) > 0


# --- options -----------------------------------------------------------------


@pytest.mark.parametrize(
    "name, value",
    [
        ("voxel_res", 1.5),
        ("voxel_res", "64"),
        ("close", None),
        ("offset", "0.1"),
        ("offset", None),
        ("use_sdf", 1),
        ("bilateral", None),
        ("quality", 3),
        ("target_faces", 10.0),
        ("project", [1.0]),
    ],
)
def test_wrong_option_types_name_the_option(cube, name, value):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        vorrel.generate_proxy(cube, **{name: value})


@pytest.mark.parametrize("name", ["voxel_res", "close", "smooth", "remesh", "target_faces"])
def test_negative_and_huge_counts_overflow(cube, name):
    with pytest.raises(OverflowError):
        vorrel.generate_proxy(cube, **{name: -1})
    with pytest.raises(OverflowError):
        vorrel.generate_proxy(cube, **{name: 2**64})


def test_options_are_keyword_only_and_mesh_is_checked(cube):
    with pytest.raises(TypeError):
        vorrel.generate_proxy(cube, None)
    with pytest.raises(TypeError, match="^argument 'mesh': "):
        vorrel.generate_proxy("cube")
    with pytest.raises(TypeError):
        vorrel.generate_proxy(cube, voxel_size=8)


def test_unknown_preset_shows_lowercased_text(cube):
    with pytest.raises(ValueError, match=r"^unknown quality preset  fast; expected fast/balanced/high$"):
        vorrel.generate_proxy(cube, quality=" FAST")


def test_accepted_scalar_types(cube):
    small = dict(voxel_res=np.int64(8), smooth=0, project=0)
    mesh = vorrel.generate_proxy(cube, offset=1, use_sdf=np.bool_(True), bilateral=np.True_, **small)
    assert isinstance(mesh, vorrel.Mesh)
    vorrel.generate_proxy(cube, quality=None, target_faces=None, offset=np.float32(0.5), **small)


def test_sign_rule_is_checked(cube):
    with pytest.raises(ValueError, match=r"^unknown sign rule nearest; expected flood/winding$"):
        vorrel.generate_proxy(cube, sign="Nearest")
    with pytest.raises(TypeError, match=r"^argument 'sign': expected str, got int$"):
        vorrel.generate_lod_chain(cube, sign=1)


def test_docstrings_and_signatures():
    assert str(inspect.signature(vorrel.generate_proxy)) == (
        "(mesh, *, quality=None, target_faces=None, voxel_res=128, offset=0.1, close=1, smooth=5, "
        "smooth_lambda=0.5, remesh=0, adaptive_remesh=False, bilateral=False, bilateral_sigma_n=0.3, "
        "project=2.0, use_sdf=True, sign='flood')"
    )
    assert vorrel.generate_proxy.__doc__.startswith("Generate a volume proxy mesh.\n\nArgs:\n    mesh: Input mesh.\n")
    assert vorrel.generate_proxy.__doc__.endswith("Returns:\n    A new Mesh with the proxy geometry.")
    assert str(inspect.signature(vorrel.generate_lod_chain)) == (
        "(mesh, *, levels=4, base_res=128, smooth=5, remesh=3, offset=0.1, close=1, project=2.0, sign='flood')"
    )
    assert vorrel.generate_lod_chain.__doc__ == (
        "Generate a full LOD chain.\n\nLOD0 is the original mesh; LOD1..N are progressively coarser proxies."
    )


# --- the pipeline through its console lines -------------------------------------


def proxy_lines(capfd, mesh, **options):
    result = vorrel.generate_proxy(mesh, **options)
    err = capfd.readouterr().err
    return result, err


def test_default_proxy_of_cube_is_closed_and_outward(cube, capfd):
    proxy, err = proxy_lines(capfd, cube, voxel_res=32)
    assert_closed_outward(proxy)
    for stage in ("sdf band", "sdf sign", "sdf far field (EDT)", "marching cubes", "Taubin smooth",
                  "project to offset surface (0.10 cells)"):
        assert f"  {stage}: starting" in err
    assert err.endswith(f"  proxy: {proxy.vertex_count} vertices, {proxy.face_count} faces\n")
    # The final projection puts vertices 0.1 cells (h = 1/32) off the cube.
    p = proxy.positions()
    distance = np.linalg.norm(np.maximum(np.abs(p - 0.5) - 0.5, 0.0), axis=1)
    assert np.median(np.abs(distance - 0.1 / 32)) < 1e-6
    assert (distance > 0).all()


def done_labels(err):
    # Redrawn updates share a line with the closing line; each starts with \r.
    return re.findall(r"(?:^|\r)  ([^\r\n]+?): done", err, flags=re.MULTILINE)


def is_subsequence(wanted, labels):
    rest = iter(labels)
    return all(label in rest for label in wanted)


# Every part of a call closes with a line of its own, so the lines add up to
# the call: the set-up around the field and the remesher, sealing, the stray
# shells, each guard, the sliver pass, the clearance, releasing the grid and
# the enclosure.
@pytest.mark.parametrize(
    "options, wanted",
    [
        (dict(voxel_res=16, target_faces=200),
         ["face-count rule", "prepare input", "sdf band", "sdf sign", "sdf set-up", "sdf far field (EDT)",
          "marching cubes", "seal marching-cubes pinholes", "stray shells", "Taubin smooth", "guard after smoothing",
          "remesh", "remesh set-up and clean-up", "seal remesh pinholes", "project to offset surface (0.10 cells)",
          "guard after projection", "open small angles", "face clearance", "release the grid", "enclosure"]),
        (dict(voxel_res=16, smooth=0, remesh=0, project=0),
         ["prepare input", "sdf band", "sdf set-up", "marching cubes", "seal marching-cubes pinholes", "stray shells",
          "release the grid", "enclosure"]),
        (dict(voxel_res=16, use_sdf=False, remesh=1),
         ["prepare input", "voxelize", "marching cubes", "stray shells", "Taubin smooth", "guard after smoothing",
          "remesh", "remesh set-up and clean-up", "guard after shrink-fit", "enclosure"]),
    ],
)
def test_every_part_of_a_call_has_a_closing_line(cube, capfd, options, wanted):
    _, err = proxy_lines(capfd, cube, **options)
    labels = done_labels(err)
    assert is_subsequence(wanted, labels), labels
    if "target_faces" not in options:
        assert "face-count rule" not in labels


@pytest.mark.parametrize(
    "options, present, absent",
    [
        (dict(smooth=0), [], ["Taubin smooth", "bilateral smooth"]),
        (dict(bilateral=True), ["bilateral smooth"], ["Taubin smooth"]),
        (dict(project=0.0), [], ["project to offset surface"]),
        (dict(project=-1.0), [], ["project to offset surface"]),
        (dict(project=float("nan")), [], ["project to offset surface"]),
        (dict(remesh=0), [], ["Remeshing", "remesh pinholes"]),
        (dict(remesh=1), ["    Remeshing: target_edge="], []),
        (dict(offset=-3.0), ["project to offset surface (0.00 cells)"], []),
        (dict(offset=float("nan")), ["project to offset surface (0.00 cells)"], []),
        (dict(use_sdf=False), ["voxelize", "flood-fill exterior", "shrink-fit (2.00 voxels = "],
         ["sdf band", "dilate", "sealed"]),
        (dict(use_sdf=False, offset=0.4), [], ["dilate"]),
        (dict(use_sdf=False, offset=0.5), ["dilate (\u00d71)"], []),
        (dict(use_sdf=False, offset=1.5), ["dilate (\u00d72)"], []),
        (dict(use_sdf=False, offset=2.0), ["dilate (\u00d72)"], []),
        (dict(use_sdf=False, project=0), [], ["shrink-fit"]),
    ],
)
def test_driver_branches(cube, capfd, options, present, absent):
    options = dict(dict(voxel_res=16), **options)
    _, err = proxy_lines(capfd, cube, **options)
    for text in present:
        assert text in err
    for text in absent:
        assert text not in err


def test_target_faces_reaches_remesher_only_on_field_path(cube, capfd):
    _, err = proxy_lines(capfd, cube, target_faces=200, smooth=0)
    assert " 25 iterations" in err
    _, err = proxy_lines(capfd, cube, target_faces=200, smooth=0, use_sdf=False)
    assert " 3 iterations" in err


@pytest.mark.parametrize("use_sdf, offset", [(True, 10.0), (True, 5.0), (True, 4.0), (False, 3.0), (False, 1.0)])
def test_large_offsets_still_give_closed_proxies(cube, use_sdf, offset):
    proxy = vorrel.generate_proxy(cube, voxel_res=10, smooth=0, project=0, use_sdf=use_sdf, offset=offset)
    assert_closed_outward(proxy)


def test_infinite_offset_and_non_finite_coordinates_are_bounded(cube, unit_cube_arrays):
    for use_sdf in (True, False):
        proxy = vorrel.generate_proxy(cube, voxel_res=8, smooth=0, project=0, use_sdf=use_sdf, offset=float("inf"))
        assert proxy.vertex_count > 0
    positions, indices = unit_cube_arrays
    positions = np.vstack([positions, [[np.nan, 0, 0], [np.inf, 1, 1]]])
    indices = np.vstack([indices, [[8, 9, 0]]]).astype(np.uint32)
    proxy = vorrel.generate_proxy(vorrel.Mesh.from_numpy(positions, indices), voxel_res=16)
    assert_closed_outward(proxy)
    assert np.isfinite(proxy.positions()).all()


def test_index_out_of_range_raises_internal_error_and_module_survives(unit_cube_arrays):
    positions, indices = unit_cube_arrays
    bad = indices.copy()
    bad[5, 2] = 8
    mesh = vorrel.Mesh.from_numpy(positions, bad)
    for options in (dict(), dict(use_sdf=False), dict(target_faces=100)):
        with pytest.raises(vorrel.InternalError, match="8"):
            vorrel.generate_proxy(mesh, voxel_res=8, **options)
    assert vorrel.generate_proxy(vorrel.Mesh.from_numpy(positions, indices), voxel_res=8).face_count > 0


def test_empty_mesh_gives_empty_proxy():
    empty = vorrel.Mesh.from_numpy(np.zeros((0, 3)), np.zeros((0, 3), np.uint32))
    for use_sdf in (True, False):
        proxy = vorrel.generate_proxy(empty, voxel_res=8, use_sdf=use_sdf, remesh=2)
        assert proxy.face_count == 0


# --- LOD chains ------------------------------------------------------------------


def test_lod_chain_levels_and_resolutions(cube, capfd):
    assert vorrel.generate_lod_chain(cube, levels=0) == []
    (copy,) = vorrel.generate_lod_chain(cube, levels=1)
    np.testing.assert_array_equal(copy.positions(), cube.positions())
    assert copy is not cube
    capfd.readouterr()
    chain = vorrel.generate_lod_chain(cube, levels=4, base_res=20, smooth=0, remesh=0, project=0)
    assert len(chain) == 4
    err = capfd.readouterr().err
    assert err.count("  marching cubes: starting") == 3
    # Coarser levels have fewer faces; the last two share resolution 8 vs 10.
    faces = [m.face_count for m in chain[1:]]
    assert faces[0] > faces[1] > faces[2]


# --- determinism and the interpreter lock -------------------------------------


DETERMINISM_SCRIPT = """
import hashlib, sys, numpy as np, vorrel
sys.path.insert(0, {tests!r})
u = np.linspace(0, 2 * np.pi, 40)
v = np.linspace(0.2, np.pi - 0.2, 20)
uu, vv = np.meshgrid(u, v)
pts = np.stack([np.cos(uu) * np.sin(vv), 0.6 * np.sin(uu) * np.sin(vv), np.cos(vv)], -1).reshape(-1, 3)
tris = []
for i in range(19):
    for j in range(39):
        a = i * 40 + j
        tris += [[a, a + 40, a + 1], [a + 1, a + 40, a + 41]]
mesh = vorrel.Mesh.from_numpy(pts.astype(np.float64), np.array(tris, dtype=np.uint32))
h = hashlib.sha256()
for options in (dict(quality="balanced", voxel_res=48), dict(use_sdf=False, offset=1.0, remesh=2, bilateral=True)):
    p = vorrel.generate_proxy(mesh, **options)
    h.update(p.positions().tobytes()); h.update(p.indices().tobytes())
print(h.hexdigest())
"""


@pytest.mark.skipif(not hasattr(os, "sched_getaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs two processors")
def test_one_processor_and_many_give_identical_bits(tmp_path):
    script = tmp_path / "determinism.py"
    script.write_text(DETERMINISM_SCRIPT.format(tests=str(tmp_path)))
    many = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, check=True).stdout
    one = subprocess.run(["taskset", "-c", "0", sys.executable, str(script)], capture_output=True, text=True,
                         check=True).stdout
    assert one == many and len(one.strip()) == 64


def test_lock_is_released_while_building(cube):
    assert_other_threads_run_during(lambda: vorrel.generate_proxy(cube, voxel_res=160, smooth=0, project=0))


# --- real scans ----------------------------------------------------------------


def load_obj_arrays(path):
    positions, faces = [], []
    for line in path.read_text().splitlines():
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "v":
            positions.append([float(x) for x in parts[1:4]])
        elif parts[0] == "f":
            corners = [int(c.split("/")[0]) - 1 for c in parts[1:]]
            for k in range(1, len(corners) - 1):
                faces.append([corners[0], corners[k], corners[k + 1]])
    return np.array(positions, dtype=np.float64), np.array(faces, dtype=np.uint32)


def inside_fraction(proxy_positions, proxy_indices, points):
    """Fraction of points enclosed by a closed mesh (parity of hits along +x)."""
    tri = proxy_positions[proxy_indices]
    lo, hi = tri.min(axis=1), tri.max(axis=1)
    inside = 0
    for p in points:
        near = (lo[:, 1] <= p[1]) & (p[1] <= hi[:, 1]) & (lo[:, 2] <= p[2]) & (p[2] <= hi[:, 2]) & (hi[:, 0] >= p[0])
        a, b, c = tri[near, 0], tri[near, 1], tri[near, 2]
        # Crossing of the line {(x, p.y, p.z)} with each triangle, by barycentric
        # coordinates of (p.y, p.z) in the triangle's projection onto the y-z plane.
        e1, e2, s = (b - a)[:, 1:], (c - a)[:, 1:], p[1:] - a[:, 1:]
        det = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
        ok = det != 0
        det = np.where(ok, det, 1.0)
        u = (s[:, 0] * e2[:, 1] - s[:, 1] * e2[:, 0]) / det
        v = (e1[:, 0] * s[:, 1] - e1[:, 1] * s[:, 0]) / det
        x = a[:, 0] + u * (b - a)[:, 0] + v * (c - a)[:, 0]
        hit = ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (x > p[0])
        inside += int(hit.sum()) % 2
    return inside / len(points)


@pytest.mark.parametrize("name", ["stanford-bunny.obj", "spot.obj"])
def test_real_scans_give_closed_enclosing_proxies_at_the_offset(name):
    path = SHARED_DATA / "obj" / name
    if not path.exists():
        pytest.skip("shared data not available")
    positions, faces = load_obj_arrays(path)
    mesh = vorrel.Mesh.from_numpy(positions, faces)
    used = positions[np.unique(faces)]
    sample = used[:: max(1, len(used) // 300)]
    h = (positions.max(axis=0) - positions.min(axis=0)).max()
    for options, resolution in ((dict(), 128), (dict(quality="balanced"), 128), (dict(offset=1.0, voxel_res=64), 64)):
        proxy = vorrel.generate_proxy(mesh, **options)
        assert_closed_outward(proxy)
        cell = h / resolution
        offset = options.get("offset", 0.1)
        enclosed = inside_fraction(proxy.positions(), proxy.indices(), sample)
        # Flat triangles between vertices 0.1 cells off a curved surface cut
        # corners by a few hundredths of a cell; a one-cell offset encloses all.
        assert enclosed == 1.0 if offset >= 1.0 else enclosed >= 0.98
        # The final projection puts the vertices it reaches at the offset.
        vertices = proxy.positions()[:: max(1, proxy.vertex_count // 60)]
        distance = distance_to_mesh(vertices, positions, faces) / cell
        assert np.median(np.abs(distance - offset)) < 0.01


# --- sign rules ----------------------------------------------------------------


def capped_volume(positions, indices):
    """Volume of a mesh with each boundary loop closed by a fan."""
    directed = {(int(a), int(b)) for t in indices for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0]))}
    following = {a: b for a, b in directed if (b, a) not in directed}
    volume, seen = signed_volume(positions, indices), set()
    for start in list(following):
        if start in seen:
            continue
        loop = [start]
        while following[loop[-1]] != start:
            loop.append(following[loop[-1]])
        seen.update(loop)
        fan = np.array([[b, a, start] for a, b in zip(loop, loop[1:] + loop[:1])], dtype=np.int64)
        volume += signed_volume(positions, fan)
    return volume


def component_count(indices):
    parent = list(range(int(indices.max()) + 1))

    def root(v):
        while parent[v] != v:
            parent[v] = parent[parent[v]]
            v = parent[v]
        return v

    for a, b, c in indices:
        parent[root(int(b))] = root(int(a))
        parent[root(int(c))] = root(int(a))
    return len({root(int(v)) for v in np.unique(indices)})


def test_winding_sign_turns_an_open_scan_into_one_solid():
    bunny = vorrel.load(str(SHARED_DATA / "obj" / "stanford-bunny.obj"))  # five holes
    reference = capped_volume(bunny.positions(), bunny.indices())
    shell = vorrel.generate_proxy(bunny, voxel_res=64)
    solid = vorrel.generate_proxy(bunny, voxel_res=64, sign="winding")
    assert signed_volume(shell.positions(), shell.indices()) < 0.2 * reference  # the flood gets in
    assert component_count(solid.indices()) == 1
    assert_closed_outward(solid)
    assert abs(signed_volume(solid.positions(), solid.indices()) / reference - 1.0) < 0.05


def corner_normals_facing_their_faces(obj_path):
    """Share of the corners whose written normal is within 90 degrees of their face's normal."""
    positions, normals, faces = [], [], []
    for line in open(obj_path):
        kind, *fields = line.split() or [""]
        if kind == "v":
            positions.append([float(x) for x in fields[:3]])
        elif kind == "vn":
            normals.append([float(x) for x in fields[:3]])
        elif kind == "f":
            faces.append([[int(i) - 1 for i in corner.split("/")[::2]] for corner in fields])
    faces = np.array(faces)
    p, n = np.array(positions)[faces[:, :, 0]], np.array(normals)[faces[:, :, 1]]
    face_normals = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
    return float(np.mean(np.einsum("fj,fcj->fc", face_normals, n) > 0))


def test_winding_sign_proxy_takes_normals_from_the_surface(tmp_path):
    # The bunny file also has 1,113 vertices no face uses: they have no normal to give.
    out = tmp_path / "bunny.obj"
    vorrel.proxy_from_path(SHARED_DATA / "obj" / "stanford-bunny.obj", out, voxel_res=64, sign="winding")
    assert corner_normals_facing_their_faces(out) >= 0.995


def test_winding_sign_keeps_closed_inputs(cube):
    flood = vorrel.generate_proxy(cube, voxel_res=32, close=0)
    winding = vorrel.generate_proxy(cube, voxel_res=32, close=0, sign="winding")
    np.testing.assert_array_equal(flood.positions(), winding.positions())
    np.testing.assert_array_equal(flood.indices(), winding.indices())
    chain = vorrel.generate_lod_chain(cube, levels=2, sign="winding")
    assert_closed_outward(chain[-1])
