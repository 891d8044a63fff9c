"""What `vorrel info` says about a mesh file: its format, counts, bounds and
attributes, and for a file with a scene graph the meshes it places."""

import json
import os
import struct

import numpy as np

GLTF_TRIANGLES = 4


def file_format(path):
    """The format told by the first bytes, else by the extension."""
    with open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(b"PXR-USDC"):
        return "usd crate"
    if head.startswith(b"glTF"):
        return "glb"
    return os.path.splitext(path)[1].lstrip(".").lower() or "unknown"


def attribute_summary(values):
    """None for an absent attribute, else its per-corner entries and how many
    distinct values they hold (the file's own count of them, shared corners
    counted once)."""
    if values is None:
        return None
    rows = np.ascontiguousarray(values)
    distinct = len(np.unique(rows.view(np.dtype((np.void, rows.dtype.itemsize * rows.shape[1]))))) if len(rows) else 0
    return {"corners": len(rows), "distinct": distinct}


def _gltf_document(path):
    """The JSON document of a .gltf file or of a .glb container's first chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"glTF"):
        if len(data) < 20:
            raise ValueError("glTF: truncated container")
        (length,) = struct.unpack_from("<I", data, 12)
        data = data[20:20 + length]
    return json.loads(data)


def _gltf_mesh_counts(document, mesh_index):
    """(vertices, triangles) of a glTF mesh's TRIANGLES primitives."""
    accessors = document.get("accessors", [])
    vertices = faces = 0
    for primitive in document["meshes"][mesh_index].get("primitives", []):
        if primitive.get("mode", GLTF_TRIANGLES) != GLTF_TRIANGLES or "POSITION" not in primitive.get("attributes", {}):
            continue
        positions = accessors[primitive["attributes"]["POSITION"]]["count"]
        corners = accessors[primitive["indices"]]["count"] if "indices" in primitive else positions
        vertices += positions
        faces += corners // 3
    return vertices, faces


def gltf_scene_meshes(path):
    """One entry per placed mesh, in the order load_scene places them: the
    default scene's node trees (every root node without one), depth first,
    each node that holds a mesh once per time it is reached."""
    document = _gltf_document(path)
    nodes = document.get("nodes", [])
    scenes = document.get("scenes", [])
    default = document.get("scene")
    if default is not None and 0 <= default < len(scenes):
        roots = scenes[default].get("nodes", [])
    else:
        children = {child for node in nodes for child in node.get("children", [])}
        roots = [i for i in range(len(nodes)) if i not in children]
    meshes = []
    stack = list(reversed(roots))
    while stack:
        index = stack.pop()
        node = nodes[index]
        if "mesh" in node:
            vertices, faces = _gltf_mesh_counts(document, node["mesh"])
            mesh_name = document["meshes"][node["mesh"]].get("name")
            meshes.append({"name": node.get("name") or mesh_name or f"node {index}", "mesh": mesh_name or node["mesh"],
                           "vertices": vertices, "faces": faces})
        stack.extend(reversed(node.get("children", [])))
    return meshes


def usd_scene_meshes(path):
    """One entry per Mesh prim of the composed stage (needs pxr)."""
    import vorrel_scene

    meshes = []
    for prim_path, points, counts, _indices, _left_handed, _matrix in vorrel_scene.usd_meshes(path):
        face_counts = np.frombuffer(counts or b"", dtype=np.int64)
        meshes.append({"name": prim_path, "vertices": len(points or b"") // 24,
                       "faces": int(np.maximum(face_counts - 2, 0).sum())})
    return meshes


def scene_meshes(path, kind):
    """The meshes of the scene of a file of format `kind` (file_format), and
    why they cannot be listed when they cannot."""
    if kind in ("glb", "gltf"):
        return gltf_scene_meshes(path), None
    if kind in ("usd", "usda", "usdc", "usd crate"):
        try:
            import pxr  # noqa: F401
        except ImportError:
            return None, "listing the meshes of a USD stage needs pxr (pip install .[usd])"
        return usd_scene_meshes(path), None
    return None, None


def describe(vorrel, path):
    """The info report of one file (a JSON-ready dict)."""
    mesh, normals, uvs = vorrel._load_with_attributes(path)
    kind = file_format(path)
    info = {"path": path, "format": kind, "bytes": os.path.getsize(path), "vertices": mesh.vertex_count,
            "faces": mesh.face_count}
    positions = mesh.positions()
    if len(positions):
        info["bounds"] = {"min": positions.min(axis=0).tolist(), "max": positions.max(axis=0).tolist()}
    info["attributes"] = {"normals": attribute_summary(normals), "uvs": attribute_summary(uvs)}
    if kind == "obj":
        return info  # an OBJ file places nothing: its scene is its mesh
    scene = {}
    try:
        placed = vorrel.load_scene(path)
        scene.update(vertices=placed.vertex_count, faces=placed.face_count)
        meshes, missing = scene_meshes(path, kind)
        if meshes is not None:
            scene["meshes"] = meshes
        if missing:
            scene["note"] = missing
    except (ValueError, KeyError, IndexError, TypeError) as error:
        scene["error"] = f"{type(error).__name__}: {error}"
    info["scene"] = scene
    return info
