"""USD stages composed by pxr, for vorrel.load_scene.

vorrel reads USD layers itself but leaves composition (sublayers, references,
payloads, inherits, variants, instancing) to pxr, the library of USD's
authors, when it is installed: ``pip install .[usd]`` brings usd-core. The
extension module calls `usd_meshes` and does the geometry itself.
"""


def _interruptible(work, *args):
    """work(*args), run on a helper thread while this one waits in slices of
    50 ms: pxr parses a large text layer for seconds without the interpreter
    lock, and only a thread that waits lets Ctrl-C raise KeyboardInterrupt
    meanwhile. An abandoned call runs to its end on its own thread and its
    result is then dropped; the interpreter waits for it before it exits."""
    import threading

    outcome = {}

    def run():
        try:
            outcome["result"] = work(*args)
        except BaseException as error:  # handed to the waiting thread
            outcome["error"] = error

    helper = threading.Thread(target=run, name="vorrel-usd")
    helper.start()
    while helper.is_alive():
        helper.join(0.05)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


def usd_meshes(path):
    """Every Mesh of the composed stage at ``path``.

    Returns a list, in traversal order with instance proxies included, of
    tuples ``(prim_path, points, face_vertex_counts, face_vertex_indices,
    left_handed, local_to_world)``. ``points`` holds float64 triples and the
    face arrays int64 values, each as bytes, or None when not authored; each
    array is taken at its default value, else at its earliest time sample.
    ``local_to_world`` is 16 float64 values in row-major order (row vectors,
    translation last), composed of the xformOps of the prim and its
    ancestors, each op also at its default value, else its earliest sample.

    Raises ImportError when pxr is not installed and ValueError
    "USD parse error: ..." when pxr cannot open the file. Ctrl-C raises
    KeyboardInterrupt within a tenth of a second, also while pxr opens the
    stage (see _interruptible).
    """
    import numpy as np
    from pxr import Tf, Usd, UsdGeom

    try:
        stage = _interruptible(Usd.Stage.Open, path)
    except Tf.ErrorException as error:
        # pxr's text names its own source location before " : ".
        message = str(error).strip().rsplit(" : ", 1)[-1].strip("'")
        raise ValueError(f"USD parse error: pxr cannot open the file: {message}") from None
    if stage is None:
        raise ValueError("USD parse error: pxr cannot open the file")

    def at_default_else_earliest(attribute):
        if attribute.Get(Usd.TimeCode.Default()) is not None:
            return Usd.TimeCode.Default()
        return Usd.TimeCode.EarliestTime()

    def value(attribute, dtype):
        if not attribute.HasAuthoredValue():
            return None
        data = attribute.Get(at_default_else_earliest(attribute))
        return None if data is None else np.asarray(data, dtype=dtype).tobytes()

    world = {}  # prim path to its local-to-world matrix

    def local_to_world(prim):
        path = prim.GetPath()
        if path in world:
            return world[path]
        parent = prim.GetParent()
        matrix = np.identity(4) if not parent or parent.IsPseudoRoot() else local_to_world(parent)
        xformable = UsdGeom.Xformable(prim)
        if xformable:
            local = np.identity(4)
            for op in reversed(xformable.GetOrderedXformOps()):
                time = at_default_else_earliest(op.GetAttr())
                local = local @ np.asarray(op.GetOpTransform(time), dtype=np.float64)
            matrix = local if xformable.GetResetXformStack() else local @ matrix
        world[path] = matrix
        return matrix

    meshes = []
    for prim in stage.Traverse(Usd.TraverseInstanceProxies()):
        if not prim.IsA(UsdGeom.Mesh):
            continue
        mesh = UsdGeom.Mesh(prim)
        meshes.append((
            str(prim.GetPath()),
            value(mesh.GetPointsAttr(), np.float64),
            value(mesh.GetFaceVertexCountsAttr(), np.int64),
            value(mesh.GetFaceVertexIndicesAttr(), np.int64),
            mesh.GetOrientationAttr().Get() == UsdGeom.Tokens.leftHanded,
            np.ascontiguousarray(local_to_world(prim)).tobytes(),
        ))
    return meshes
