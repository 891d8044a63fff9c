/*
 * Builds the method table the module registers. Each entry pairs a Python name with a C++ function
 * taking (self, args, kwargs), cast to the PyCFunction type CPython stores, plus its calling flags
 * and docstring. The table is a function-local static, so the storage the module points into lasts
 * for the whole process. The underscore-named entries carry no docstring.
 */
#include "python/functions.h"

#include "python/audit_function.h"
#include "python/docstrings.h"
#include "python/file_functions.h"
#include "python/proxy_functions.h"
#include "python/thread_functions.h"

namespace vorrel::py {
namespace {

// CPython stores every method as PyCFunction and calls it back with three arguments because the
// entry's flags include METH_KEYWORDS. The detour through void (*)() makes the conversion between
// unrelated function pointer types explicit.
template <PyObject* (*Fn)(PyObject*, PyObject*, PyObject*)>
PyCFunction with_keywords() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

// The flags for entries called with an argument tuple and a keyword dict, matching the
// three-parameter functions that with_keywords accepts.
constexpr int kKeywordCall = METH_VARARGS | METH_KEYWORDS;

}  // namespace

PyMethodDef* module_functions() {
  // get_num_threads is the only entry that does not use kKeywordCall, and METH_NOARGS passes it a
  // null second argument. The all-null row ends the table.
  static PyMethodDef functions[] = {
      {"load", with_keywords<load>(), kKeywordCall, docs::kLoad},
      {"load_scene", with_keywords<load_scene>(), kKeywordCall, docs::kLoadScene},
      {"save", with_keywords<save>(), kKeywordCall, docs::kSave},
      {"generate_proxy", with_keywords<generate_proxy>(), kKeywordCall, docs::generate_proxy_doc()},
      {"generate_lod_chain", with_keywords<generate_lod_chain>(), kKeywordCall, docs::generate_lod_chain_doc()},
      {"proxy_from_path", with_keywords<proxy_from_path>(), kKeywordCall, docs::proxy_from_path_doc()},
      {"audit", with_keywords<audit>(), kKeywordCall, docs::kAudit},
      {"_proxy_report", with_keywords<proxy_report>(), kKeywordCall, nullptr},
      {"_load_with_attributes", with_keywords<load_with_attributes>(), kKeywordCall, nullptr},
      {"_convert", with_keywords<convert>(), kKeywordCall, nullptr},
      {"set_num_threads", with_keywords<set_num_threads>(), kKeywordCall, docs::kSetNumThreads},
      {"get_num_threads", get_num_threads, METH_NOARGS, docs::kGetNumThreads},
      {nullptr, nullptr, 0, nullptr},
  };
  return functions;
}

}  // namespace vorrel::py
