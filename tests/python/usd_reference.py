"""What pxr makes of a USD file, as the readers' tests compare it.

`first_local_mesh` is the mesh `vorrel.load` must return: the layer opened on
its own (sublayers, references, payloads, inherits and specializes removed, so
only the file's own opinions compose, variants included), the first Mesh of
the stage's default traversal, each array at its default value or else its
earliest time sample, fanned into triangles and turned for `leftHanded`.

`world_meshes` is what `vorrel.load_scene` must return: every Mesh of the fully
composed stage with its points in world space (`UsdGeom.XformCache`), the
triangles turned where the transform mirrors; without pxr, the same of the
layer opened on its own.
"""
import numpy as np
from pxr import Sdf, Usd, UsdGeom


class Refused(Exception):
    """pxr reads the file but the mesh cannot be a triangle mesh."""


def _value(attribute):
    if not attribute or not attribute.HasAuthoredValue():
        return None
    value = attribute.Get(Usd.TimeCode.Default())
    if value is None:
        value = attribute.Get(Usd.TimeCode.EarliestTime())
    return value


def _local_layer(path):
    layer = Sdf.Layer.OpenAsAnonymous(str(path))
    if layer is None:
        raise OSError(f"pxr cannot open {path}")
    layer.subLayerPaths.clear()

    def strip(spec_path):
        spec = layer.GetPrimAtPath(spec_path)
        if not isinstance(spec, Sdf.PrimSpec):
            return
        spec.referenceList.ClearEdits()
        spec.payloadList.ClearEdits()
        spec.inheritPathList.ClearEdits()
        spec.specializesList.ClearEdits()

    layer.Traverse(Sdf.Path.absoluteRootPath, strip)
    return layer


def same_triangles(positions_a, triangles_a, positions_b, triangles_b, tolerance):
    """Whether both meshes have the same triangles, corner for corner in the
    same cyclic order, whatever the order of triangles and vertices."""
    from scipy.spatial import cKDTree

    # Infinite and not-a-number coordinates compare equal to their like.
    corners_a = np.nan_to_num(positions_a[np.asarray(triangles_a, dtype=np.int64)], posinf=1e30, neginf=-1e30)
    corners_b = np.nan_to_num(positions_b[np.asarray(triangles_b, dtype=np.int64)], posinf=1e30, neginf=-1e30)
    if corners_a.shape != corners_b.shape:
        return False
    if len(corners_a) == 0:
        return True
    # Coincident triangles of different meshes share centroids: every near
    # candidate is tried.
    candidates = min(8, len(corners_b))
    _, nearest = cKDTree(corners_b.mean(axis=1)).query(corners_a.mean(axis=1), k=candidates)
    nearest = nearest.reshape(len(corners_a), candidates)
    error = np.full(len(corners_a), np.inf)
    for k in range(candidates):
        matched = corners_b[nearest[:, k]]
        for r in range(3):
            error = np.minimum(error, np.abs(corners_a - np.roll(matched, r, axis=1)).max(axis=(1, 2)))
    return bool(np.all(error <= tolerance))


def fan_triangles(counts, indices, point_count, left_handed):
    """Triangles of the faces, or Refused naming what is wrong."""
    counts = np.asarray(counts, dtype=np.int64)
    indices = np.asarray(indices, dtype=np.int64)
    if np.any(counts < 3):
        raise Refused("face with fewer than 3 corners")
    if counts.sum() > len(indices):
        raise Refused("faceVertexIndices truncated")
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]]).astype(np.int64)
    first = np.repeat(starts, counts - 2)
    within = np.arange(int((counts - 2).sum())) - np.repeat(np.cumsum(counts - 2) - (counts - 2), counts - 2)
    triangles = np.stack([indices[first], indices[first + within + 1], indices[first + within + 2]], axis=1)
    if left_handed:
        triangles = triangles[:, [0, 2, 1]]
    if triangles.size and (triangles.min() < 0 or triangles.max() >= point_count):
        raise Refused("faceVertexIndices out of range")
    return triangles.reshape(-1, 3)


def _mesh_arrays(mesh):
    points = _value(mesh.GetPointsAttr())
    counts = _value(mesh.GetFaceVertexCountsAttr())
    indices = _value(mesh.GetFaceVertexIndicesAttr())
    if points is None or counts is None or indices is None:
        raise Refused("Mesh without points, faceVertexCounts or faceVertexIndices")
    points = np.array(points, dtype=np.float64).reshape(-1, 3)
    left_handed = mesh.GetOrientationAttr().Get() == UsdGeom.Tokens.leftHanded
    return points, fan_triangles(counts, indices, len(points), left_handed)


def first_local_mesh(path):
    """(points, triangles) of the first Mesh; None when the layer has no Mesh;
    Refused when that Mesh is not a triangle mesh; OSError when pxr fails."""
    stage = Usd.Stage.Open(_local_layer(path))
    for prim in stage.Traverse():
        if prim.IsA(UsdGeom.Mesh):
            return _mesh_arrays(UsdGeom.Mesh(prim))
    return None


def _transforms_have_defaults(prim):
    while prim and not prim.IsPseudoRoot():
        xformable = UsdGeom.Xformable(prim)
        if xformable:
            for op in xformable.GetOrderedXformOps():
                if op.GetAttr().GetNumTimeSamples() and op.GetAttr().Get(Usd.TimeCode.Default()) is None:
                    return False
        prim = prim.GetParent()
    return True


def world_meshes(path, composed=True):
    """[(prim path, world points, triangles)] of every Mesh of the stage, in
    traversal order with instance proxies; `composed=False` opens the layer
    on its own, as for `first_local_mesh`."""
    stage = Usd.Stage.Open(str(path)) if composed else Usd.Stage.Open(_local_layer(path))
    # Transforms at the default time, or at the earliest sample where the
    # prim's transforms are animated without defaults.
    at_default = UsdGeom.XformCache(Usd.TimeCode.Default())
    at_earliest = UsdGeom.XformCache(Usd.TimeCode.EarliestTime())
    meshes = []
    for prim in stage.Traverse(Usd.TraverseInstanceProxies()):
        if not prim.IsA(UsdGeom.Mesh):
            continue
        points, triangles = _mesh_arrays(UsdGeom.Mesh(prim))
        cache = at_default if _transforms_have_defaults(prim) else at_earliest
        matrix = np.array(cache.GetLocalToWorldTransform(prim), dtype=np.float64)
        world = points @ matrix[:3, :3] + matrix[3, :3]
        if np.linalg.det(matrix[:3, :3]) < 0:
            triangles = triangles[:, [0, 2, 1]]
        meshes.append((str(prim.GetPath()), world, triangles))
    return meshes
