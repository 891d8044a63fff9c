"""Third-party glTF files load as an independent reader sees them.

Every glTF and GLB file of the corpus (../shared/data/corpus, with a manifest
of where each came from) is loaded by vorrel and by a reference built on
pygltflib here: the TRIANGLES primitives of all meshes merged in order, node
transforms not applied, sparse accessors applied as the glTF 2.0 format
defines them, and every accessor range checked. Both must agree
on whether the file holds triangles at all, and where it does on the vertex and
triangle counts, the bounding box and every triangle corner. A table of all
files is printed (pytest -s shows it).
"""

import base64
import pathlib
import urllib.parse

import numpy as np
import pytest

import vorrel

from conftest import SHARED_DATA

CORPUS = SHARED_DATA / "corpus"
pygltflib = pytest.importorskip("pygltflib")

COMPONENTS = {5120: np.int8, 5121: np.uint8, 5122: np.int16, 5123: np.uint16, 5125: np.uint32, 5126: np.float32}
WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT2": 4, "MAT3": 9, "MAT4": 16}


class Refused(Exception):
    """The file holds no readable triangle data."""


def corpus_files():
    if not CORPUS.is_dir():
        return []
    found = (p for p in CORPUS.rglob("*") if p.suffix.lower() in (".gltf", ".glb") and p.is_file())
    return sorted(str(p.relative_to(CORPUS)) for p in found)


class Reference:
    """A glTF document's buffers and accessors, decoded with NumPy."""

    def __init__(self, path):
        try:
            self.gltf = pygltflib.GLTF2().load(str(path))
        except Exception as error:  # a document pygltflib cannot parse
            raise Refused(f"pygltflib: {type(error).__name__}") from error
        if self.gltf is None:
            raise Refused("pygltflib: not glTF")
        self.folder = pathlib.Path(path).parent
        self.buffers = {}

    def buffer(self, index):
        if index not in self.buffers:
            buffer = self.gltf.buffers[index]
            if buffer.uri is None:
                data = self.gltf.binary_blob() or b""
            elif buffer.uri.startswith("data:"):
                data = base64.b64decode(buffer.uri.split(",", 1)[1])
            else:
                target = self.folder / urllib.parse.unquote(buffer.uri)
                if not target.is_file():
                    raise Refused("missing buffer")
                data = target.read_bytes()
            self.buffers[index] = data
        return self.buffers[index]

    def view(self, index):
        if index is None or not 0 <= index < len(self.gltf.bufferViews):
            raise Refused("missing buffer view")
        view = self.gltf.bufferViews[index]
        data = self.buffer(view.buffer)
        start = view.byteOffset or 0
        if start + view.byteLength > len(data):
            raise Refused("buffer view past its buffer")
        return data[start : start + view.byteLength], view.byteStride

    def accessor(self, index):
        """The accessor's elements as an (count, width) array, or None without data."""
        a = self.gltf.accessors[index]
        dtype, width = np.dtype(COMPONENTS[a.componentType]), WIDTHS[a.type]
        if a.bufferView is None and a.sparse is None:
            return None
        values = np.zeros((a.count, width), dtype)
        if a.bufferView is not None:
            data, stride = self.view(a.bufferView)
            stride = stride or dtype.itemsize * width
            offset = a.byteOffset or 0
            if a.count and offset + (a.count - 1) * stride + dtype.itemsize * width > len(data):
                raise Refused("accessor past its buffer view")
            raw = np.frombuffer(data, np.uint8)
            rows = offset + np.arange(a.count)[:, None] * stride + np.arange(dtype.itemsize * width)[None, :]
            values = raw[rows].copy().view(dtype).reshape(a.count, width)
        if a.sparse is not None:
            sparse = a.sparse
            index_data, _ = self.view(sparse.indices.bufferView)
            value_data, _ = self.view(sparse.values.bufferView)
            index_type = np.dtype(COMPONENTS[sparse.indices.componentType])
            targets = np.frombuffer(index_data, index_type, sparse.count, sparse.indices.byteOffset or 0)
            replaced = np.frombuffer(value_data, dtype, sparse.count * width, sparse.values.byteOffset or 0)
            if np.any(targets >= a.count):
                raise Refused("sparse index out of range")
            values[targets.astype(np.int64)] = replaced.reshape(sparse.count, width)
        return values


def reference_load(path):
    """Positions and triangles as vorrel's reader defines them (see io/gltf_io.h)."""
    document = Reference(path)
    positions, triangles = [], []
    count = 0
    for mesh in document.gltf.meshes:
        for primitive in mesh.primitives:
            if (primitive.mode if primitive.mode is not None else 4) != 4:
                continue
            position_index = primitive.attributes.POSITION
            if position_index is None:
                continue
            accessor = document.gltf.accessors[position_index]
            if accessor.componentType != 5126 or accessor.type != "VEC3":
                continue
            points = document.accessor(position_index)
            if points is None:
                continue
            if primitive.indices is None:
                indices = np.arange(len(points), dtype=np.uint32)
            else:
                indices = document.accessor(primitive.indices)
                indices = np.zeros(0, np.uint32) if indices is None else indices.reshape(-1).astype(np.uint32)
            usable = len(indices) // 3 * 3
            if np.any(indices[:usable] >= len(points)):
                raise Refused("vertex index beyond its primitive")
            triangles.append(indices[:usable].reshape(-1, 3) + np.uint32(count))
            positions.append(points.astype(np.float64))
            count += len(points)
    if count == 0:
        raise Refused("no triangles")
    return np.concatenate(positions), np.concatenate(triangles)


def outcome(load):
    try:
        return load(), ""
    except (ValueError, Refused) as error:
        return None, str(error)
    except (AttributeError, TypeError, IndexError, KeyError) as error:  # a malformed document
        return None, f"malformed: {type(error).__name__}"


def test_corpus_gltf_files_match_pygltflib():
    files = corpus_files()
    if not files:
        pytest.skip("corpus not available")
    lines = [f"{'file':<90} {'vorrel':>17} {'pygltflib':>17}  bounds / corners"]
    mismatches = []
    for name in files:
        path = CORPUS / name
        ours, our_error = outcome(lambda: vorrel.load(path))
        theirs, their_error = outcome(lambda: reference_load(path))
        if ours is None and theirs is None:
            row = f"{'refused':>17} {'refused':>17}  {their_error}"
        elif ours is None or theirs is None:
            row = f"{'refused' if ours is None else 'loaded':>17} {'refused' if theirs is None else 'loaded':>17}  " \
                  f"{our_error or their_error}"
            mismatches.append(name)
        else:
            positions, triangles = ours.positions(), ours.indices()
            counts = f"{len(positions)}v {len(triangles)}t"
            their_counts = f"{len(theirs[0])}v {len(theirs[1])}t"
            same = (
                positions.shape == theirs[0].shape
                and np.array_equal(positions, theirs[0], equal_nan=True)
                and np.array_equal(triangles, theirs[1])
            )
            finite = positions[np.isfinite(positions).all(axis=1)]
            box = np.round([finite.min(axis=0), finite.max(axis=0)], 3).tolist() if len(finite) else "-"
            row = f"{counts:>17} {their_counts:>17}  {box} {'same' if same else 'DIFFERENT'}"
            if not same:
                mismatches.append(name)
        lines.append(f"{name[-90:]:<90} {row}")
    print("\n" + "\n".join(lines))
    assert not mismatches, mismatches
