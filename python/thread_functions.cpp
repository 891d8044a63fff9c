/*
 * Sets the cap on worker threads: `configure_threads` takes it from VORREL_NUM_THREADS or the
 * available CPUs at import, and `set_num_threads` and `get_num_threads` change and read it later
 * through `set_thread_limit` and `thread_limit`.
 */
#include "python/thread_functions.h"

#include <cerrno>
#include <cstdlib>

#include "base/parallel.h"
#include "python/args.h"
#include "python/boundary.h"

namespace vorrel::py {
namespace {

const Signature kSetNumThreads{"set_num_threads", {"n"}, 1, 1};

// The positive count `text` spells in decimal, or 0.
size_t parse_thread_count(const char* text) {
  if (*text == '\0') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // "12x" fails the end check, "0" fails the zero check and overflow sets ERANGE, so each of these
  // gives 0.
  if (errno != 0 || *end != '\0' || text[0] == '-' || value == 0) return 0;
  return static_cast<size_t>(value);
}

}  // namespace

bool configure_threads() {
  const char* text = std::getenv("VORREL_NUM_THREADS");
  if (text && *text) {
    if (size_t threads = parse_thread_count(text)) {
      set_thread_limit(threads);
      return true;
    }
    // The warning raises when warnings are turned into errors; false then reports the set
    // exception.
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "VORREL_NUM_THREADS=%s is not a positive integer; using the available CPUs", text) < 0) {
      return false;
    }
  }
  set_thread_limit(available_cpus());
  return true;
}

PyObject* set_num_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kSetNumThreads, args, kwargs);
    const uint64_t threads = to_count(arguments["n"], "n", 0);
    // Zero is refused here rather than passed to `set_thread_limit`.
    if (threads == 0) raise_value_error("n must be at least 1");
    set_thread_limit(static_cast<size_t>(threads));
    Py_RETURN_NONE;
  });
}

PyObject* get_num_threads(PyObject*, PyObject*) {
  return guarded([&] { return PyLong_FromSize_t(thread_limit()); });
}

}  // namespace vorrel::py
