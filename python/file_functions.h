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

}  // namespace vorrel::py
