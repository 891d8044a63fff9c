"""vorrel: high-performance volume mesh proxy generator."""

import os
from typing import Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Bool = Union[bool, np.bool_]
_Path = Union[str, os.PathLike[str]]

class InternalError(BaseException):
    """An internal failure inside vorrel."""

class Mesh:
    """A mesh: positions and triangle indices."""

    @staticmethod
    def from_numpy(positions: npt.NDArray[np.float64], indices: npt.NDArray[np.uint32]) -> Mesh: ...
    def positions(self, /) -> npt.NDArray[np.float64]: ...
    def indices(self, /) -> npt.NDArray[np.uint32]: ...
    @property
    def vertex_count(self) -> int: ...
    @property
    def face_count(self) -> int: ...

class ProxyResult(TypedDict):
    input_path: str
    output_path: str
    input_vertices: int
    input_faces: int
    output_vertices: int
    output_faces: int
    wall_seconds: float

class MinAngles(TypedDict):
    min: float
    p5: float

class OffsetErrors(TypedDict):
    p50: float
    p95: float
    max: float

class _AuditRequired(TypedDict):
    vertices: int
    faces: int
    duplicate_positions: int
    unused_vertices: int
    closed: bool
    boundary_edges: int
    manifold: bool
    nonmanifold_edges: int
    nonmanifold_vertices: int
    inconsistent_edges: int
    components: int
    degenerate_faces: int
    duplicate_faces: int
    self_intersecting_pairs: int
    signed_volume: float
    outward: bool
    min_angle_deg: MinAngles
    valid: bool

class AuditResult(_AuditRequired, total=False):
    source_vertices: int
    source_vertices_outside: int
    max_protrusion: float
    components_without_source: int
    offset_error: OffsetErrors

def load(path: _Path) -> Mesh: ...
def load_scene(path: _Path) -> Mesh:
    """Every mesh of a glTF, USD or OBJ file at its world position, as one mesh;
    USD composition through pxr (`pip install .[usd]`)."""
    ...
def save(mesh: Mesh, path: _Path) -> None: ...
def generate_proxy(
    mesh: Mesh,
    *,
    quality: Optional[str] = None,
    target_faces: Optional[int] = None,
    voxel_res: int = 128,
    offset: float = 0.1,
    close: int = 1,
    smooth: int = 5,
    smooth_lambda: float = 0.5,
    remesh: int = 0,
    adaptive_remesh: _Bool = False,
    bilateral: _Bool = False,
    bilateral_sigma_n: float = 0.3,
    project: float = 2.0,
    use_sdf: _Bool = True,
    sign: str = "flood",
) -> Mesh: ...
def generate_lod_chain(
    mesh: Mesh,
    *,
    levels: int = 4,
    base_res: int = 128,
    smooth: int = 5,
    remesh: int = 3,
    offset: float = 0.1,
    close: int = 1,
    project: float = 2.0,
    sign: str = "flood",
) -> list[Mesh]: ...
def proxy_from_path(
    input_path: _Path,
    output_path: _Path,
    *,
    quality: Optional[str] = None,
    target_faces: Optional[int] = None,
    voxel_res: int = 128,
    offset: float = 0.1,
    close: int = 1,
    smooth: int = 5,
    smooth_lambda: float = 0.5,
    remesh: int = 0,
    adaptive_remesh: _Bool = False,
    bilateral: _Bool = False,
    bilateral_sigma_n: float = 0.3,
    project: float = 2.0,
    use_sdf: _Bool = True,
    sign: str = "flood",
    transfer_normals: _Bool = True,
    transfer_uvs: _Bool = False,
) -> ProxyResult: ...
def audit(proxy: Mesh, source: Optional[Mesh] = None, *, offset: Optional[float] = None) -> AuditResult: ...

def set_num_threads(n: int) -> None: ...
def get_num_threads() -> int: ...
