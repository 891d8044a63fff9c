#pragma once
// set_num_threads / get_num_threads and the thread cap taken at import from
// VORREL_NUM_THREADS, or else from the CPUs the process may use.

#include "python/py_ref.h"

namespace vorrel::py {

// At import: VORREL_NUM_THREADS when set (a positive integer; anything else
// warns and is ignored), otherwise the CPUs of the affinity mask lowered to
// the cgroup CPU quota. False with an exception set when the warning raised.
bool configure_threads();

PyObject* set_num_threads(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_num_threads(PyObject* self, PyObject* args);

}  // namespace vorrel::py
