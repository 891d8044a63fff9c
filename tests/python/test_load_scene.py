"""load_scene: every mesh of a file at its world position."""
import base64
import json
import sys

import numpy as np
import pytest

import vorrel
from conftest import SHARED_DATA


def gltf_document(nodes, scenes=None, scene=None, mesh_count=1):
    """A glTF asset holding `mesh_count` copies of one triangle (0,0,0),
    (1,0,0), (0,1,0), placed by `nodes`."""
    data = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype=np.float32).tobytes()
    data += np.array([0, 1, 2], dtype=np.uint32).tobytes()
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 12}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                      {"bufferView": 1, "componentType": 5125, "count": 3, "type": "SCALAR"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}] * mesh_count,
        "nodes": nodes,
    }
    if scenes is not None:
        document["scenes"] = scenes
    if scene is not None:
        document["scene"] = scene
    return json.dumps(document)


def corners(mesh):
    return mesh.positions()[mesh.indices()].round(9).tolist()


TRIANGLE = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]


@pytest.mark.parametrize(
    "nodes, scenes, scene, expected",
    [
        # Translation, rotation (90 degrees about Z) and scale apply as T * R * S.
        ([{"mesh": 0, "translation": [10, 0, 0], "rotation": [0, 0, 0.7071067811865476, 0.7071067811865476],
           "scale": [2, 2, 2]}], None, None,
         [[[10, 0, 0], [10, 2, 0], [8, 0, 0]]]),
        # A column-major matrix; a child inherits its parent's transform.
        ([{"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1], "children": [1]},
          {"mesh": 0, "translation": [0, 0, 1]}], None, None,
         [[[0, 5, 1], [1, 5, 1], [0, 6, 1]]]),
        # One mesh used by two nodes counts twice.
        ([{"mesh": 0}, {"mesh": 0, "translation": [0, 0, 3]}], None, None,
         [TRIANGLE, [[0, 0, 3], [1, 0, 3], [0, 1, 3]]]),
        # A mirroring scale turns the triangle so that it keeps its side.
        ([{"mesh": 0, "scale": [-1, 1, 1]}], None, None, [[[0, 0, 0], [0, 1, 0], [-1, 0, 0]]]),
        # The default scene decides which roots count ...
        ([{"mesh": 0}, {"mesh": 0, "translation": [0, 0, 3]}], [{"nodes": [0]}, {"nodes": [1]}], 1,
         [[[0, 0, 3], [1, 0, 3], [0, 1, 3]]]),
        # ... and without one every root node does; children are not roots.
        ([{"mesh": 0, "children": [1]}, {"mesh": 0, "translation": [0, 0, 3]}], [{"nodes": [1]}], None,
         [TRIANGLE, [[0, 0, 3], [1, 0, 3], [0, 1, 3]]]),
    ],
    ids=["trs", "matrix-and-child", "instances", "mirrored", "default-scene", "all-roots"],
)
def test_gltf_nodes_place_their_meshes(tmp_path, nodes, scenes, scene, expected):
    path = tmp_path / "scene.gltf"
    path.write_text(gltf_document(nodes, scenes, scene))
    mesh = vorrel.load_scene(str(path))
    np.testing.assert_allclose(mesh.positions()[mesh.indices()], np.array(expected, dtype=np.float64), atol=1e-6)
    # load keeps reading the meshes without their nodes.
    assert corners(vorrel.load(str(path))) == [TRIANGLE]


@pytest.mark.parametrize(
    "nodes, scene, text",
    [
        ([{"mesh": 0, "children": [0]}], 0, "glTF: node hierarchy is not a tree"),
        ([{"mesh": 0, "children": [1]}, {"mesh": 0, "children": [0]}, {"children": [1]}], None,
         "glTF: node hierarchy is not a tree"),
        # A node with two parents would be placed twice.
        ([{"children": [2]}, {"children": [2]}, {"mesh": 0}], None, "glTF: node hierarchy is not a tree"),
        ([{"children": [7]}], None, "glTF: node 7 does not exist"),
        ([{"children": []}], None, "no triangle meshes found in glTF"),
    ],
)
def test_gltf_node_faults(tmp_path, nodes, scene, text):
    path = tmp_path / "scene.gltf"
    path.write_text(gltf_document(nodes, [{"nodes": [0]}] if scene is not None else None, scene))
    with pytest.raises(ValueError) as error:
        vorrel.load_scene(str(path))
    assert str(error.value).endswith(text)


def multi_mesh_gltf_files():
    trimesh = pytest.importorskip("trimesh")
    files = []
    for path in sorted(SHARED_DATA.rglob("*")):
        if path.suffix not in (".gltf", ".glb"):
            continue
        try:
            scene = trimesh.load(str(path), force="scene", process=False)
        except Exception:  # noqa: BLE001 - files trimesh cannot read are not compared
            continue
        if len(scene.graph.nodes_geometry) > 1:
            files.append(path)
    return files


def test_gltf_scenes_match_trimesh():
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("scipy")
    import usd_reference

    files = multi_mesh_gltf_files()
    if not files:
        pytest.skip("no multi-mesh glTF samples in ../shared/data")
    rows = []
    for path in files:
        parts = [m for m in trimesh.load(str(path), force="scene", process=False).dump()
                 if isinstance(m, trimesh.Trimesh) and len(m.faces)]
        expected = trimesh.util.concatenate(parts)
        points, triangles = np.asarray(expected.vertices), np.asarray(expected.faces)
        mesh = vorrel.load_scene(str(path))
        tol = 1e-5 * (1.0 + np.abs(points).max())
        same = (
            (mesh.vertex_count, mesh.face_count) == (len(points), len(triangles))
            and np.allclose(mesh.positions().min(axis=0), points.min(axis=0), atol=tol)
            and np.allclose(mesh.positions().max(axis=0), points.max(axis=0), atol=tol)
            and usd_reference.same_triangles(mesh.positions(), mesh.indices(), points, triangles, tol)
        )
        rows.append((path.relative_to(SHARED_DATA), len(parts), mesh.vertex_count, mesh.face_count, same))
    print("\n| file | meshes placed | vertices | triangles | same as trimesh |\n|---|---|---|---|---|")
    for row in rows:
        print("| {} | {} | {} | {} | {} |".format(*row))
    assert all(row[-1] for row in rows)


def test_engine_sample_counts_every_instance():
    path = SHARED_DATA / "gltf" / "2CylinderEngine-glTF-Binary" / "2CylinderEngine.glb"
    if not path.exists():
        pytest.skip(f"{path} absent")
    assert vorrel.load(str(path)).face_count == 75730
    assert vorrel.load_scene(str(path)).face_count == 121496


# Every kind of xformOp, a mirroring scale, an inverse op and a reset of the
# inherited transforms, checked against pxr's own transforms.
XFORM_LAYER = """#usda 1.0
def Xform "root" {
    double3 xformOp:translate = (1, 2, 3)
    float xformOp:rotateZ = 30
    double3 xformOp:scale = (1, 2, 0.5)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateZ", "xformOp:scale"]
    def Mesh "a" {
        float3 xformOp:rotateZYX = (10, 20, 30)
        quatf xformOp:orient = (0.9, 0.1, 0.3, 0.2)
        double3 xformOp:translate:pivot = (0.5, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate:pivot", "xformOp:rotateZYX", "xformOp:orient", "!invert!xformOp:translate:pivot"]
        int[] faceVertexCounts = [4]
        int[] faceVertexIndices = [0, 1, 2, 3]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    }
    def Xform "mirror" {
        double3 xformOp:scale = (-1, 1, 1)
        matrix4d xformOp:transform = ((1, 0, 0, 0), (0, 0, 1, 0), (0, -1, 0, 0), (4, 5, 6, 1))
        uniform token[] xformOpOrder = ["xformOp:transform", "xformOp:scale"]
        def Mesh "b" {
            double xformOp:rotateX.timeSamples = { 2: 45, 1: 90 }
            uniform token[] xformOpOrder = ["xformOp:rotateX"]
            int[] faceVertexCounts = [3]
            int[] faceVertexIndices = [0, 1, 2]
            point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        }
        def Mesh "c" {
            uniform token[] xformOpOrder = ["!resetXformStack!", "xformOp:translateX"]
            double xformOp:translateX = 7
            int[] faceVertexCounts = [3]
            int[] faceVertexIndices = [0, 1, 2]
            point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        }
    }
}
"""


@pytest.mark.parametrize("with_pxr", [True, False], ids=["with pxr", "without pxr"])
def test_usd_xform_ops_place_meshes_as_pxr_does(tmp_path, monkeypatch, capfd, with_pxr):
    pytest.importorskip("pxr")
    pytest.importorskip("scipy")
    import usd_reference

    path = tmp_path / "xforms.usda"
    path.write_text(XFORM_LAYER)
    expected = usd_reference.world_meshes(path)
    if not with_pxr:
        monkeypatch.setitem(sys.modules, "pxr", None)
    mesh = vorrel.load_scene(str(path))
    warning = capfd.readouterr().err
    assert ("composing USD references, payloads and sublayers needs pxr (pip install .[usd])" in warning) != with_pxr
    points = np.concatenate([m[1] for m in expected])
    offsets = np.cumsum([0] + [len(m[1]) for m in expected])
    triangles = np.concatenate([m[2] + o for m, o in zip(expected, offsets)])
    np.testing.assert_allclose(mesh.positions(), points, atol=1e-5)
    np.testing.assert_array_equal(mesh.indices(), triangles)


def test_usd_scene_composition_needs_pxr(tmp_path, monkeypatch):
    pytest.importorskip("pxr")
    (tmp_path / "part.usda").write_text(
        '#usda 1.0\ndef Mesh "part" {\n int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n'
        ' point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n'
    )
    (tmp_path / "assembly.usda").write_text(
        '#usda 1.0\ndef "a" (references = @part.usda@</part>) {\n double3 xformOp:translate = (5, 0, 0)\n'
        ' uniform token[] xformOpOrder = ["xformOp:translate"]\n}\n'
        'def Mesh "b" (payload = @part.usda@</part>) {\n}\n'
    )
    path = str(tmp_path / "assembly.usda")
    composed = vorrel.load_scene(path)
    assert composed.positions()[:, 0].tolist() == [5, 6, 5, 0, 1, 0]
    # Without pxr only the layer's own meshes count: b has no arrays of its own.
    monkeypatch.setitem(sys.modules, "pxr", None)
    with pytest.raises(ValueError, match=r"^USD parse error: /b: faceVertexCounts missing$"):
        vorrel.load_scene(path)


@pytest.mark.parametrize("with_pxr", [True, False], ids=["with pxr", "without pxr"])
def test_usd_file_faults(tmp_path, monkeypatch, with_pxr):
    pytest.importorskip("pxr")
    if not with_pxr:
        monkeypatch.setitem(sys.modules, "pxr", None)
    cases = {
        "missing.usda": None,
        "syntax.usda": ('#usda 1.0\ndef Mesh "m" {\n int[] x = [1,\n', "USD parse error: syntax error on line 3: unclosed '['"),
        "empty.usda": ('#usda 1.0\ndef Xform "x" {\n}\n', "USD parse error: no Mesh prim found"),
    }
    for name, case in cases.items():
        if case:
            (tmp_path / name).write_text(case[0])
        with pytest.raises(ValueError) as error:
            vorrel.load_scene(str(tmp_path / name))
        if case:
            assert str(error.value) == case[1]
        else:
            assert str(error.value) == f"I/O error: No such file or directory (os error 2): {tmp_path / name}"


def test_usd_crate_scenes(tmp_path, monkeypatch):
    pytest.importorskip("pxr")
    path = SHARED_DATA / "usd" / "SoC-ElephantWithMonochord.usdc"
    if not path.exists():
        pytest.skip(f"{path} absent")
    # The sample holds three meshes; load reads the first only.
    assert vorrel.load(str(path)).face_count < vorrel.load_scene(str(path)).face_count
    monkeypatch.setitem(sys.modules, "pxr", None)
    with pytest.raises(ValueError, match=r"^USD parse error: the scene of a crate file is read through pxr: "
                                         r"pip install \.\[usd\]$"):
        vorrel.load_scene(str(path))


def test_obj_scene_is_the_loaded_mesh(tmp_path):
    path = tmp_path / "m.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    assert corners(vorrel.load_scene(str(path))) == corners(vorrel.load(str(path)))


def test_arguments(tmp_path):
    with pytest.raises(TypeError, match="argument 'path'"):
        vorrel.load_scene(3)
    with pytest.raises(ValueError, match="^unsupported format: stl$"):
        vorrel.load_scene(str(tmp_path / "m.stl"))
    with pytest.raises(TypeError):
        vorrel.load_scene()
