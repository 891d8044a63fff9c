"""Hostile arrays and arguments at the module surface: each is either read
correctly or refused with the documented exception, never a crash."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import vorrel

CUBE_P = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], dtype=np.float64)
CUBE_T = np.array([(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
                   (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)], dtype=np.uint32)


def read_back(positions, indices):
    mesh = vorrel.Mesh.from_numpy(positions, indices)
    return mesh.positions(), mesh.indices()


def unaligned(array):
    raw = np.zeros(array.nbytes + 1, dtype=np.uint8)
    view = raw[1:].view(array.dtype).reshape(array.shape)
    view[...] = array
    return view


def read_only(array):
    copy = array.copy()
    copy.flags.writeable = False
    return copy


class Subclass(np.ndarray):
    pass


@pytest.mark.parametrize("make", [
    lambda a: as_strided(a[:1], shape=(5, 3), strides=(0, a.strides[1])),  # zero row stride
    unaligned,
    read_only,
    lambda a: a.view(Subclass),
    lambda a: a.astype(a.dtype.newbyteorder()),
    lambda a: np.asfortranarray(a),
], ids=["zero-stride", "unaligned", "read-only", "subclass", "byte-swapped", "fortran"])
def test_unusual_layouts_are_read_element_by_element(make):
    positions, indices = read_back(make(CUBE_P), make(CUBE_T))
    expected_p = np.asarray(make(CUBE_P)).astype(np.float64)
    expected_t = np.asarray(make(CUBE_T)).astype(np.uint32)
    assert np.array_equal(positions, expected_p)
    assert np.array_equal(indices, expected_t)


def test_huge_zero_stride_shapes_raise_memory_error():
    base = np.zeros(3, dtype=np.float64)
    for rows in (2**40, 2**58):
        huge = as_strided(base, shape=(rows, 3), strides=(0, 8))
        with pytest.raises(MemoryError, match="could not allocate"):
            vorrel.Mesh.from_numpy(huge, CUBE_T)
    assert vorrel.Mesh.from_numpy(CUBE_P, CUBE_T).vertex_count == 8


class ArrayInterface:
    def __init__(self, array):
        self.__array_interface__ = array.__array_interface__
        self._keep = array


class ArrayMethod:
    def __init__(self, array):
        self._array = array

    def __array__(self, dtype=None, copy=None):
        return self._array


@pytest.mark.parametrize("impostor", [ArrayInterface, ArrayMethod, lambda a: a.tolist(), memoryview])
def test_objects_pretending_to_be_arrays_are_refused(impostor):
    with pytest.raises(TypeError, match="argument 'positions'"):
        vorrel.Mesh.from_numpy(impostor(CUBE_P), CUBE_T)
    with pytest.raises(TypeError, match="argument 'indices'"):
        vorrel.Mesh.from_numpy(CUBE_P, impostor(CUBE_T))


@pytest.mark.parametrize("options, error", [
    (dict(voxel_res=-1), OverflowError),
    (dict(voxel_res=2**64), OverflowError),
    (dict(voxel_res=1.5), TypeError),
    (dict(offset="1"), TypeError),
    (dict(use_sdf=1), TypeError),
    (dict(quality=b"fast"), TypeError),
])
def test_bad_option_values_are_refused(options, error):
    with pytest.raises(error):
        vorrel.generate_proxy(vorrel.Mesh.from_numpy(CUBE_P, CUBE_T), **options)


@pytest.mark.parametrize("options", [
    dict(offset=float("inf")), dict(offset=float("nan")), dict(project=float("inf")),
    dict(smooth_lambda=float("nan")), dict(voxel_res=2**64 - 1, close=2**64 - 1),
])
def test_extreme_option_values_end_in_a_proxy_or_a_clean_refusal(options):
    mesh = vorrel.Mesh.from_numpy(CUBE_P, CUBE_T)
    try:
        proxy = vorrel.generate_proxy(mesh, **{"voxel_res": 16, **options})
    except MemoryError:
        return
    assert np.all(proxy.indices() < proxy.vertex_count)


def test_grid_over_the_budget_at_every_resolution_is_a_memory_error():
    # A closing radius of 2^64 - 1 pads the grid beyond the cell budget even at
    # resolution 1: such a grid cannot be had.
    with pytest.raises(MemoryError, match="exceeds the 1073741824 cell budget at every resolution"):
        vorrel.generate_proxy(vorrel.Mesh.from_numpy(CUBE_P, CUBE_T), voxel_res=16, close=2**64 - 1)


def test_signal_during_a_build_does_not_crash():
    # The build runs without the interpreter lock and does not poll for signals:
    # a SIGINT arriving meanwhile is raised as KeyboardInterrupt once the call
    # has returned, and the interpreter carries on.
    script = textwrap.dedent("""
        import os, signal, threading, numpy as np, vorrel
        p = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], dtype=np.float64)
        t = np.array(%r, dtype=np.uint32)
        mesh = vorrel.Mesh.from_numpy(p, t)
        threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            for _ in range(50):
                vorrel.generate_proxy(mesh, voxel_res=96)
        except KeyboardInterrupt:
            print("interrupted")
        print(vorrel.generate_proxy(mesh, voxel_res=16).face_count > 0)
    """ % CUBE_T.tolist())
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["interrupted", "True"]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda m: vorrel.generate_proxy(m, smooth=10**9), ValueError, "smooth must be at most 1000, got 1000000000"),
        (lambda m: vorrel.generate_proxy(m, remesh=10**6), ValueError, "remesh must be at most 100, got 1000000"),
        (lambda m: vorrel.generate_lod_chain(m, levels=2**64 - 1, base_res=8), ValueError,
         "levels must be at most 64, got 18446744073709551615"),
        (lambda m: vorrel.generate_lod_chain(m, smooth=10**9), ValueError,
         "smooth must be at most 1000, got 1000000000"),
        (lambda m: vorrel.generate_proxy(m, target_faces=10**9), MemoryError,
         "could not allocate a remeshed proxy of 1000000000 faces"),
        (lambda m: vorrel.generate_proxy(m, target_faces=2**63), MemoryError,
         "could not allocate a remeshed proxy of 4294967295 faces"),
        (lambda m: vorrel.generate_lod_chain(m, levels=2, base_res=8, remesh=10**6), ValueError,
         "remesh must be at most 100, got 1000000"),
        (lambda m: vorrel.generate_proxy(m, voxel_res=16, close=2**64 - 1), MemoryError,
         "voxel grid 18446744073709551615x18446744073709551615x18446744073709551615 exceeds the 1073741824 cell "
         "budget at every resolution"),
    ],
)
def test_absurd_counts_are_refused_at_once(call, error, text):
    mesh = vorrel.Mesh.from_numpy(CUBE_P, CUBE_T)
    start = time.monotonic()
    with pytest.raises(error) as raised:
        call(mesh)
    assert time.monotonic() - start < 1.0
    assert str(raised.value).startswith(text)


@pytest.mark.parametrize("options", [
    dict(sign="flood"), dict(sign="winding"), dict(use_sdf=False), dict(target_faces=300),
])
def test_copies_of_a_mesh_give_the_proxy_of_one_copy(options):
    # Concatenated copies, by the same indices and by copied vertices, are one
    # surface: the proxy is that of a single copy, bit for bit, whatever the
    # sign rule, and a face target reads the area of one copy. The box is open, so that a winding number counting every copy
    # would call cells inside that one copy leaves outside.
    box = CUBE_T[:-2]
    plain = vorrel.Mesh.from_numpy(CUBE_P, box)
    copied = vorrel.Mesh.from_numpy(np.vstack([CUBE_P, CUBE_P]),
                                    np.vstack([np.tile(box, (500, 1)), box + len(CUBE_P)]))
    a = vorrel.generate_proxy(plain, voxel_res=16, **options)
    b = vorrel.generate_proxy(copied, voxel_res=16, **options)
    assert a.face_count > 0
    assert np.array_equal(a.positions(), b.positions()) and np.array_equal(a.indices(), b.indices())


@pytest.mark.parametrize(
    "positions, cause",
    [
        (CUBE_P * np.nan, "no vertex of the input has finite coordinates"),
        (CUBE_P * 1e200, "the input's extent 1e+200 is too large for the grid; scale it down"),
        (CUBE_P * 1e-300, "the input's extent 1e-300 is too small for a grid 1e-300 units from the origin; "
                          "scale it up or move it towards the origin"),
    ],
)
def test_an_empty_proxy_says_why(capfd, positions, cause):
    proxy = vorrel.generate_proxy(vorrel.Mesh.from_numpy(positions, CUBE_T), voxel_res=16)
    assert proxy.face_count == 0
    assert f"  warning: empty proxy: {cause}\n" in capfd.readouterr().err


@pytest.mark.parametrize("use_sdf", [True, False])
@pytest.mark.parametrize("shift, coarse", [(0.0, False), (-1e6, False), (1e11, False), (1e15, True), (-3e17, True)])
def test_coordinates_too_coarse_for_the_grid_are_named(capfd, use_sdf, shift, coarse):
    """Far from the origin float64 coordinates are farther apart than a cell is
    wide; the proxy built there is not to be trusted and a warning says why."""
    mesh = vorrel.Mesh.from_numpy(CUBE_P + shift, CUBE_T)
    vorrel.generate_proxy(mesh, voxel_res=32, use_sdf=use_sdf)
    err = capfd.readouterr().err
    warning = [line for line in err.splitlines() if "warning: coordinates too coarse for the grid" in line]
    assert len(warning) == int(coarse), err
    if coarse:
        assert f"{abs(shift):g} units from the origin" in warning[0]
        assert "move the input towards the origin or lower voxel_res" in warning[0]
