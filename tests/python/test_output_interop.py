"""Proxies written in every format open in independent readers (pygltflib,
trimesh, pxr) with the positions, normals and texture coordinates written.

One proxy of a textured scan is written to each format; the OBJ text is the
reference for the per-corner values (it refers to them corner by corner), and
every other file must give the same corner positions, normals and texture
coordinates."""

import base64

import numpy as np
import pytest

import vorrel

from conftest import SHARED_DATA

FORMATS = ["obj", "glb", "gltf", "usda", "usdc"]


@pytest.fixture(scope="module")
def proxies(tmp_path_factory):
    source = SHARED_DATA / "obj" / "spot.obj"
    if not source.exists():
        pytest.skip("shared data not available")
    folder = tmp_path_factory.mktemp("proxies")
    paths = {}
    for extension in FORMATS:
        paths[extension] = folder / f"proxy.{extension}"
        result = vorrel.proxy_from_path(source, paths[extension], voxel_res=24, transfer_uvs=True)
    return paths, result


def obj_corners(path):
    """Corner positions, normals and texture coordinates of an OBJ written by vorrel."""
    v, vt, vn, faces = [], [], [], []
    for line in path.read_text().splitlines():
        head, _, rest = line.partition(" ")
        if head == "v":
            v.append([float(x) for x in rest.split()])
        elif head == "vt":
            vt.append([float(x) for x in rest.split()])
        elif head == "vn":
            vn.append([float(x) for x in rest.split()])
        elif head == "f":
            faces.append([[int(i) - 1 for i in corner.split("/")] for corner in rest.split()])
    faces = np.array(faces)
    return np.array(v)[faces[:, :, 0]], np.array(vn)[faces[:, :, 2]], np.array(vt)[faces[:, :, 1]]


def gltf_arrays(path):
    pygltflib = pytest.importorskip("pygltflib")
    gltf = pygltflib.GLTF2().load(str(path))
    uri = gltf.buffers[0].uri
    blob = base64.b64decode(uri.split(",", 1)[1]) if uri else gltf.binary_blob()
    kinds = {5126: np.float32, 5125: np.uint32}
    widths = {"SCALAR": 1, "VEC2": 2, "VEC3": 3}

    def accessor(index):
        a = gltf.accessors[index]
        view = gltf.bufferViews[a.bufferView]
        data = np.frombuffer(blob, kinds[a.componentType], a.count * widths[a.type], view.byteOffset + a.byteOffset)
        return data.reshape(a.count, widths[a.type]) if widths[a.type] > 1 else data

    primitive = gltf.meshes[0].primitives[0]
    faces = accessor(primitive.indices).reshape(-1, 3)
    attributes = primitive.attributes
    return accessor(attributes.POSITION), faces, accessor(attributes.NORMAL), accessor(attributes.TEXCOORD_0)


def check_corners(positions, normals, uvs, reference):
    corner_positions, corner_normals, corner_uvs = reference
    np.testing.assert_allclose(positions, corner_positions, atol=1e-5)
    np.testing.assert_allclose(normals, corner_normals, atol=2e-6)
    np.testing.assert_allclose(uvs, corner_uvs, atol=2e-6)


@pytest.mark.parametrize("extension", ["glb", "gltf"])
def test_gltf_outputs_in_pygltflib(proxies, extension):
    paths, result = proxies
    positions, faces, normals, uvs = gltf_arrays(paths[extension])
    assert len(faces) == result["output_faces"]
    # Vertices are split only where corners differ: each written vertex is used.
    assert len(np.unique(faces)) == len(positions) >= result["output_vertices"]
    check_corners(positions[faces], normals[faces], uvs[faces], obj_corners(paths["obj"]))


@pytest.mark.parametrize("extension", ["glb", "gltf", "obj"])
def test_outputs_in_trimesh(proxies, extension):
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("PIL")  # trimesh's material support
    paths, result = proxies
    # As loaded: merging a scene into one mesh would recompute the normals.
    loaded = trimesh.load(paths[extension], process=False)
    (mesh,) = loaded.geometry.values() if isinstance(loaded, trimesh.Scene) else (loaded,)
    faces = np.asarray(mesh.faces)
    assert len(faces) == result["output_faces"]
    uvs = np.asarray(mesh.visual.uv)[faces]
    if extension != "obj":
        uvs = uvs * [1, -1] + [0, 1]  # trimesh turns glTF's top-left origin to the bottom-left
    check_corners(np.asarray(mesh.vertices)[faces], np.asarray(mesh.vertex_normals)[faces], uvs,
                  obj_corners(paths["obj"]))


@pytest.mark.parametrize("extension", ["usda", "usdc"])
def test_usd_outputs_in_pxr(proxies, extension):
    Usd = pytest.importorskip("pxr.Usd")
    UsdGeom = pytest.importorskip("pxr.UsdGeom")
    paths, result = proxies
    stage = Usd.Stage.Open(str(paths[extension]))
    mesh = UsdGeom.Mesh(stage.GetPrimAtPath("/proxy"))
    points = np.array(mesh.GetPointsAttr().Get())
    faces = np.array(mesh.GetFaceVertexIndicesAttr().Get()).reshape(-1, 3)
    assert len(faces) == result["output_faces"]
    st = UsdGeom.PrimvarsAPI(mesh).GetPrimvar("st")
    assert st.GetInterpolation() == "faceVarying"
    check_corners(points[faces], np.array(mesh.GetNormalsAttr().Get()).reshape(-1, 3, 3),
                  np.array(st.Get()).reshape(-1, 3, 2), obj_corners(paths["obj"]))
