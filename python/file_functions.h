#pragma once
// load, load_scene, save and proxy_from_path: the module functions that touch
// files.

#include "python/py_ref.h"

namespace vorrel::py {

PyObject* load(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* load_scene(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* save(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* proxy_from_path(PyObject* self, PyObject* args, PyObject* kwargs);
// proxy_from_path's result plus what the command's report needs: "settings"
// (the options after the presets and the target-face rule), "cell_size" and
// "stage_seconds" ([label, seconds] per finished stage). Not public API.
PyObject* proxy_report(PyObject* self, PyObject* args, PyObject* kwargs);
// For the command's info and convert, not public API: the file's mesh with
// its per-corner normals ((3F, 3) float64) and texture coordinates ((3F, 2)
// float32), each None when the file has none; and a conversion that carries
// the attributes over, returning {"vertices", "faces", "normals", "uvs"}.
PyObject* load_with_attributes(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* convert(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace vorrel::py
