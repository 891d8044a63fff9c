"""Files under hostile conditions: saves that fail keep the previous file,
readers refuse what is not a regular file without blocking the interpreter,
glTF references stay inside the asset's folder, and nothing the module writes
breaks a later call."""
import json
import os
import subprocess
import threading
import time

import numpy as np
import pytest

import vorrel

CUBE_P = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], dtype=np.float64)
CUBE_T = np.array([(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
                   (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)], dtype=np.uint32)


@pytest.fixture
def cube():
    return vorrel.Mesh.from_numpy(CUBE_P, CUBE_T)


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 1 MiB tmpfs, as a disk that fills up during a save."""
    mount = tmp_path / "mnt"
    mount.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)],
                                           capture_output=True).returncode != 0:
        pytest.skip("mounting a tmpfs needs root")
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=True)


@pytest.mark.parametrize("name", ["good.obj", "good.glb", "good.usda", "good.usdc"])
def test_a_full_disk_keeps_the_previous_file(small_tmpfs, cube, name):
    path = small_tmpfs / name
    vorrel.save(cube, str(path))
    previous = path.read_bytes()
    rng = np.random.default_rng(1)
    big = vorrel.Mesh.from_numpy(rng.random((200_000, 3)), rng.integers(0, 200_000, (200_000, 3), dtype=np.uint32))
    with pytest.raises(ValueError) as error:
        vorrel.save(big, str(path))
    assert str(error.value) == f"I/O error: No space left on device (os error 28): {path}"
    assert path.read_bytes() == previous
    assert os.listdir(small_tmpfs) == [name]  # no temporary file left behind


def test_proxy_from_path_refuses_to_replace_its_input(tmp_path, cube):
    source = tmp_path / "scan.obj"
    vorrel.save(cube, str(source))
    before = source.read_bytes()
    os.symlink("scan.obj", tmp_path / "alias.obj")
    (tmp_path / "sub").mkdir()
    for output in (source, tmp_path / "alias.obj", tmp_path / "sub" / ".." / "scan.obj"):
        with pytest.raises(ValueError) as error:
            vorrel.proxy_from_path(str(source), str(output), voxel_res=8)
        assert str(error.value) == (f"output_path {output} is the input file {source}; writing the proxy there "
                                    "would replace its source, choose another output path")
    assert source.read_bytes() == before


def test_what_is_not_a_regular_file_is_refused_at_once(tmp_path):
    fifo = tmp_path / "pipe.obj"
    os.mkfifo(fifo)  # no writer: opening it for reading would block
    os.symlink("/dev/zero", tmp_path / "zero.glb")
    os.symlink("/dev/urandom", tmp_path / "random.usda")
    cases = [
        (fifo, f"OBJ parse error: open file failed: not a regular file: {fifo}"),
        (tmp_path / "zero.glb", f"OBJ parse error: glTF: not a regular file: {tmp_path / 'zero.glb'}"),
        (tmp_path / "random.usda", f"I/O error: not a regular file: {tmp_path / 'random.usda'}"),
    ]
    for path, text in cases:
        start = time.monotonic()
        with pytest.raises(ValueError) as error:
            vorrel.load(str(path))
        assert time.monotonic() - start < 1.0
        assert str(error.value) == text


def test_loading_leaves_other_threads_running(tmp_path):
    # Reading a large sparse file takes a while; the interpreter lock is free
    # meanwhile, so this thread keeps ticking during the call.
    path = tmp_path / "sparse.obj"
    with open(path, "wb") as f:
        f.truncate(96 << 20)
    span = {}

    def load():
        span["start"] = time.monotonic()
        with pytest.raises(ValueError):
            vorrel.load(str(path))
        span["end"] = time.monotonic()

    loader = threading.Thread(target=load)
    ticks = []
    loader.start()
    while loader.is_alive():
        ticks.append(time.monotonic())
    loader.join()
    margin = 0.05
    inside = [t for t in ticks if span["start"] + margin < t < span["end"] - margin]
    assert span["end"] - span["start"] > 4 * margin, "the load was too quick to tell"
    assert len(inside) > 100


def test_gltf_buffers_outside_the_asset_folder_are_refused(tmp_path):
    secret = tmp_path / "secret.bin"
    secret.write_bytes(np.arange(9, dtype=np.float32).tobytes())  # a plausible triangle, 36 bytes
    (tmp_path / "asset").mkdir()
    for uri in (str(secret), "../secret.bin", "/etc/passwd"):
        length = os.path.getsize(secret if uri != "/etc/passwd" else uri)
        document = {
            "asset": {"version": "2.0"},
            "buffers": [{"uri": uri, "byteLength": length}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        }
        path = tmp_path / "asset" / "a.gltf"
        path.write_text(json.dumps(document))
        with pytest.raises(ValueError) as error:
            vorrel.load(str(path))
        message = str(error.value)
        assert message.startswith(f'OBJ parse error: glTF: external file "{uri}" refused: ')
        assert "inside the asset's folder" in message
        assert str(length) not in message.replace(uri, "")


def test_trusted_gltf_trees_may_refer_outside_their_folder(tmp_path, monkeypatch):
    outside = tmp_path / "shared" / "triangle.bin"
    outside.parent.mkdir()
    outside.write_bytes(np.arange(9, dtype=np.float32).tobytes())
    (tmp_path / "asset").mkdir()
    path = tmp_path / "asset" / "a.gltf"
    for uri in (str(outside), "../shared/triangle.bin"):
        path.write_text(json.dumps({
            "asset": {"version": "2.0"},
            "buffers": [{"uri": uri, "byteLength": 36}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
            "nodes": [{"mesh": 0}],
        }))
        monkeypatch.setenv("VORREL_TRUST_GLTF_PATHS", "1")
        assert np.array_equal(vorrel.load(path).positions(), np.arange(9, dtype=np.float64).reshape(3, 3))
        assert vorrel.load_scene(path).face_count == 1
        monkeypatch.delenv("VORREL_TRUST_GLTF_PATHS")
        with pytest.raises(ValueError, match="refused"):
            vorrel.load(path)


def test_save_refuses_indices_out_of_range(tmp_path):
    bad = vorrel.Mesh.from_numpy(np.eye(3), np.array([[0, 1, 0xFFFFFFFF]], dtype=np.uint32))
    for name in ("bad.glb", "bad.obj", "bad.usda", "bad.usdc"):
        with pytest.raises(ValueError) as error:
            vorrel.save(bad, str(tmp_path / name))
        assert str(error.value) == ("invalid mesh: triangle 0 (0, 1, 4294967295) refers to vertex 4294967295, "
                                    "but the mesh has 3 vertices; nothing was written")
    assert os.listdir(tmp_path) == []
