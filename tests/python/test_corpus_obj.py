"""Third-party OBJ files keep their vertices as written.

Every OBJ file of the corpus (../shared/data/corpus) that loads must give one
vertex per `v` statement, in file order, with the float32 values of its text
(continued lines joined, a byte-order mark skipped), and triangles that name
only those vertices. A table of all files is printed (pytest -s shows it).
"""

import numpy as np
import pytest

import vorrel

from conftest import SHARED_DATA

CORPUS = SHARED_DATA / "corpus"


def vertex_statements(path):
    text = path.read_bytes().decode("utf-8", "replace").removeprefix("\ufeff")
    lines = text.replace("\\\r\n", " ").replace("\\\n", " ").splitlines()
    words = (line.split() for line in lines)
    rows = [[float(x) for x in w[1:4]] for w in words if w[:1] == ["v"]]
    return np.array(rows, dtype=np.float32).reshape(-1, 3).astype(np.float64)


def test_corpus_obj_files_keep_every_vertex_in_file_order():
    files = sorted(p for p in CORPUS.rglob("*") if p.suffix.lower() == ".obj" and p.is_file()) if CORPUS.is_dir() else []
    if not files:
        pytest.skip("corpus not available")
    lines, mismatches = [], []
    for path in files:
        expected = vertex_statements(path)
        try:
            mesh = vorrel.load(path)
        except ValueError as error:
            lines.append(f"{str(path.relative_to(CORPUS))[-80:]:<80} {len(expected):>7} v lines  {error}")
            continue
        same = np.array_equal(mesh.positions(), expected, equal_nan=True)
        in_range = mesh.face_count == 0 or int(mesh.indices().max()) < mesh.vertex_count
        if not (same and in_range):
            mismatches.append(path.name)
        lines.append(f"{str(path.relative_to(CORPUS))[-80:]:<80} {len(expected):>7} v lines  "
                     f"{mesh.vertex_count}v {mesh.face_count}t {'same' if same and in_range else 'DIFFERENT'}")
    print("\n" + "\n".join(lines))
    assert not mismatches, mismatches
