
import numpy as np
import pytest

import vorrel

from conftest import SHARED_DATA, assert_other_threads_run_during

BASE_KEYS = {
    "vertices", "faces", "duplicate_positions", "unused_vertices", "closed", "boundary_edges", "manifold",
    "nonmanifold_edges", "nonmanifold_vertices", "inconsistent_edges", "components", "degenerate_faces",
    "duplicate_faces", "self_intersecting_pairs", "signed_volume", "outward", "min_angle_deg", "valid",
}
SOURCE_KEYS = {"source_vertices", "source_vertices_outside", "max_protrusion", "components_without_source"}


def mesh(positions, triangles):
    return vorrel.Mesh.from_numpy(np.asarray(positions, np.float64), np.asarray(triangles, np.uint32))


def cube_arrays(lo, hi, base=0):
    positions = [[hi if i & 1 else lo, hi if i & 2 else lo, hi if i & 4 else lo] for i in range(8)]
    triangles = [[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                 [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]]
    return positions, [[v + base for v in t] for t in triangles]


def tetrahedron_arrays(s, base=0):
    positions = [[s, s, s], [-s, -s, s], [-s, s, -s], [s, -s, -s]]
    return positions, [[v + base for v in t] for t in ([0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3])]


O, X, Y = [0, 0, 0], [1, 0, 0], [0, 1, 0]


@pytest.mark.parametrize(
    "positions, triangles, pairs, boundary",
    [
        ([O, X, Y, [0.2, 0.2, -1], [0.3, 0.2, 1], [0.2, 0.3, 1]], [[0, 1, 2], [3, 4, 5]], 1, 6),
        ([O, X, Y, [0.2, 0.2, 1], [0.3, 0.2, 1], [0.2, 0.3, 1]], [[0, 1, 2], [3, 4, 5]], 0, 6),
        ([O, X, Y, [0.3, -1, 0.5]], [[0, 1, 2], [1, 0, 3]], 0, 4),
        ([O, X, Y, [0.3, 0.5, 0]], [[0, 1, 2], [1, 0, 3]], 1, 4),
        ([O, X, Y, [0.3, 0.3, -1], [0.3, 0.3, 1]], [[0, 1, 2], [0, 3, 4]], 1, 6),
    ],
    ids=["crossing", "apart", "shared-edge", "folded", "shared-corner-piercing"],
)
def test_self_intersections_of_two_triangles(positions, triangles, pairs, boundary):
    result = vorrel.audit(mesh(positions, triangles))
    assert result["self_intersecting_pairs"] == pairs
    assert result["boundary_edges"] == boundary
    assert not result["closed"] and not result["valid"]


def test_tetrahedron_inside_a_cube():
    cube_p, cube_t = cube_arrays(-1, 1)
    tet_p, tet_t = tetrahedron_arrays(0.5, base=8)
    result = vorrel.audit(mesh(cube_p + tet_p, cube_t + tet_t))
    assert result["components"] == 2
    assert result["self_intersecting_pairs"] == 0
    assert result["signed_volume"] == pytest.approx(8 + 1 / 3)
    assert result["min_angle_deg"] == {"min": pytest.approx(45), "p5": pytest.approx(45)}
    assert result["valid"] is True


def test_keys_follow_the_arguments_and_offset_is_measured():
    proxy, source = mesh(*cube_arrays(-1, 1)), mesh(*cube_arrays(-0.5, 0.5))
    assert set(vorrel.audit(proxy)) == BASE_KEYS
    assert set(vorrel.audit(proxy, source)) == BASE_KEYS | SOURCE_KEYS
    result = vorrel.audit(proxy, source=source, offset=0.5)
    assert set(result) == BASE_KEYS | SOURCE_KEYS | {"offset_error"}
    expected = 3**0.5 * 0.5 - 0.5  # the corners lie √3 / 2 from the inner cube
    assert result["offset_error"] == pytest.approx({"p50": expected, "p95": expected, "max": expected})


def test_stray_component_and_protrusion_make_a_proxy_invalid():
    source = mesh(*tetrahedron_arrays(0.5))
    result = vorrel.audit(mesh(*cube_arrays(-1, 1)), source)
    assert result["source_vertices"] == 4 and result["source_vertices_outside"] == 0
    assert result["components_without_source"] == 0 and result["valid"]
    p1, t1 = cube_arrays(-1, 1)
    p2, t2 = cube_arrays(5, 6, base=8)
    result = vorrel.audit(mesh(p1 + p2, t1 + t2), source)
    assert result["components_without_source"] == 1 and not result["valid"]
    result = vorrel.audit(mesh(*cube_arrays(-0.4, 0.4)), source)
    assert result["source_vertices_outside"] == 4
    assert result["max_protrusion"] == pytest.approx(3**0.5 * 0.1)


def test_argument_errors():
    cube = mesh(*cube_arrays(0, 1))
    with pytest.raises(TypeError, match="argument 'proxy'"):
        vorrel.audit("cube")
    with pytest.raises(TypeError, match="argument 'source'"):
        vorrel.audit(cube, 3)
    with pytest.raises(ValueError, match="offset needs a source mesh"):
        vorrel.audit(cube, offset=0.1)
    with pytest.raises(ValueError, match="offset must be finite"):
        vorrel.audit(cube, cube, offset=float("nan"))
    with pytest.raises(TypeError):
        vorrel.audit(cube, cube, 0.1)  # offset is keyword-only
    assert vorrel.audit(cube, None)["valid"] is True


def torus(rings, segments):
    a = np.repeat(np.linspace(0, 2 * np.pi, rings, endpoint=False), segments)
    b = np.tile(np.linspace(0, 2 * np.pi, segments, endpoint=False), rings)
    positions = np.stack([(1 + 0.4 * np.cos(b)) * np.cos(a), (1 + 0.4 * np.cos(b)) * np.sin(a), 0.4 * np.sin(b)], 1)
    i, j = np.divmod(np.arange(rings * segments), segments)
    at = lambda i, j: (i % rings) * segments + j % segments
    triangles = np.concatenate([np.stack([at(i, j), at(i + 1, j), at(i + 1, j + 1)], 1),
                                np.stack([at(i, j), at(i + 1, j + 1), at(i, j + 1)], 1)])
    return mesh(positions, triangles)


def test_torus_is_a_valid_solid():
    result = vorrel.audit(torus(60, 20))
    assert result["valid"] and result["components"] == 1 and result["faces"] == 2400


def test_lock_is_released_while_auditing():
    soup = torus(400, 200)
    assert_other_threads_run_during(lambda: vorrel.audit(soup))


def test_bunny_loses_its_stray_shell(capfd):
    path = SHARED_DATA / "obj" / "stanford-bunny.obj"
    if not path.exists():
        pytest.skip("shared data not available")
    source = vorrel.load(str(path))
    proxy = vorrel.generate_proxy(source, smooth=0, project=0)
    assert "removed 1 stray shells" in capfd.readouterr().err
    result = vorrel.audit(proxy, source)
    assert result["components"] == 1 and result["components_without_source"] == 0
    assert result["closed"] and result["manifold"] and result["self_intersecting_pairs"] == 0


@pytest.mark.parametrize("name", ["ogre.obj", "stanford-bunny.obj"])
def test_binary_voxel_proxy_encloses_every_input_vertex(name):
    # Shrink-fit lays the proxy onto the input; where a push out of the
    # nearest face's corners alone is undone by the guard, wider patches win.
    path = SHARED_DATA / "obj" / name
    if not path.exists():
        pytest.skip("shared data not available")
    source = vorrel.load(str(path))
    result = vorrel.audit(vorrel.generate_proxy(source, use_sdf=False), source)
    assert result["source_vertices_outside"] == 0
    assert result["self_intersecting_pairs"] == 0 and result["valid"]


def test_smoothing_does_not_slide_faces_into_each_other():
    # Closing the ogre's openings with the winding sign leaves thin parts
    # whose faces Taubin smoothing carries into the faces next to a fold
    # without turning them; the guard must look around the turned faces.
    path = SHARED_DATA / "obj" / "ogre.obj"
    if not path.exists():
        pytest.skip("shared data not available")
    source = vorrel.load(str(path))
    proxy = vorrel.generate_proxy(source, voxel_res=256, sign="winding", project=0)
    result = vorrel.audit(proxy)
    assert result["self_intersecting_pairs"] == 0 and result["closed"]
