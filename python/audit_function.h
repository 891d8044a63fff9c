#pragma once
// audit: a proxy's validity as a solid, as a dict (see surface/audit.h).

#include "python/py_ref.h"

namespace vorrel::py {

PyObject* audit(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace vorrel::py
