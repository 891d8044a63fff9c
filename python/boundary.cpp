/*
 * Maps failures to Python exceptions. Internal errors are mapped by their kind, allocation
 * failures get a hint about what to lower, and any C++ exception caught by guarded goes through
 * set_error_from_current_exception.
 */
#include "python/boundary.h"

#include <stdexcept>
#include <string>

namespace vorrel::py {
namespace {
PyObject* g_internal_error = nullptr;  // set once at import, never changed afterwards
}

PyObject* internal_error_type() { return g_internal_error; }

bool create_internal_error_type() {
  g_internal_error = PyErr_NewExceptionWithDoc(
      "vorrel.InternalError",
      "An internal failure inside vorrel, such as a triangle index out of range\n"
      "reaching a pipeline stage. Derived from BaseException.",
      PyExc_BaseException, nullptr);
  // On failure the interpreter's exception stays set, and set_internal_error falls back to
  // SystemError for internal errors.
  return g_internal_error != nullptr;
}

void set_internal_error(const InternalError& error) {
  // Cancellation becomes KeyboardInterrupt; before the module's own type exists, the remaining
  // errors use SystemError.
  PyObject* type = error.kind == ErrorKind::AllocationFailure ? PyExc_MemoryError
                   : error.kind == ErrorKind::Cancelled       ? PyExc_KeyboardInterrupt
                   : g_internal_error                         ? g_internal_error
                                                              : PyExc_SystemError;
  PyErr_SetString(type, error.message.c_str());
}

InternalError with_resolution_hint(InternalError error) {
  if (error.kind != ErrorKind::AllocationFailure) return error;
  // A grid over the cell budget at every resolution owes its size to its
  // padding, which follows the closing radius: no resolution helps there.
  if (error.message.find("cell budget at every resolution") != std::string::npos) {
    error.message += "; a smaller close (the grid's padding, in cells) needs fewer cells";
  } else {
    error.message += "; a lower voxel_res (or base_res, a coarser quality preset, fewer target_faces) needs less memory";
  }
  return error;
}

// Must run inside a catch handler: the bare throw rethrows the exception being handled, and with
// none this noexcept function would terminate.
void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    // Ensures that a caller returning nullptr always has an exception to report.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "vorrel: error flagged without an exception");
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, "vorrel: out of memory");
  } catch (const std::length_error& e) {
    PyErr_Format(PyExc_MemoryError, "vorrel: allocation too large (%s)", e.what());
  } catch (const std::exception& e) {
    set_internal_error(InternalError{e.what()});
  } catch (...) {
    set_internal_error(InternalError{"unknown internal failure"});
  }
}

}  // namespace vorrel::py
