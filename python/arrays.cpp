/*
 * Checks NumPy arguments and copies data between NumPy arrays and core row vectors. read_rows
 * copies packed, native-order rows in one pass; otherwise it copies the three elements of each row
 * through the strides, swapping bytes when needed. new_matrix goes the other way: it copies a
 * vector into a fresh buffer owned by a capsule, and that capsule becomes the new array's base.
 * Every failure sets a Python exception and throws ErrorAlreadySet for the caller's guarded
 * boundary.
 */
#include "python/arrays.h"

#include <cstring>
#include <new>
#include <string>

#include "base/memory.h"
#include "python/args.h"
#include "python/boundary.h"
#include "python/numpy_api.h"

namespace vorrel::py {
namespace {

// Builds the tail of a type message, such as "2-D array of int64". If the dtype's str cannot be
// had as UTF-8, the pending error is cleared so the caller can still raise its own TypeError.
std::string describe_array(PyArrayObject* array) {
  std::string text = std::to_string(PyArray_NDIM(array)) + "-D array of ";
  Ref dtype = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
  const char* dtype_text = dtype ? PyUnicode_AsUTF8(dtype.get()) : nullptr;
  if (!dtype_text) {
    PyErr_Clear();
    dtype_text = "unknown dtype";
  }
  return text + dtype_text;
}

// Checks only the dimension count and the exact type number, so a float32 or int64 array is
// refused rather than converted. The column count is left to column_count, and the same borrowed
// object comes back.
PyObject* require_matrix(PyObject* value, const char* name, int type_num, const char* expected) {
  if (!PyArray_Check(value)) {
    throw_argument_error(name, std::string("expected a 2-D numpy.ndarray of ") + expected + ", got " + type_name(value));
  }
  auto* array = reinterpret_cast<PyArrayObject*>(value);
  if (PyArray_NDIM(array) != 2 || PyArray_TYPE(array) != type_num) {
    throw_argument_error(name, std::string("expected a 2-D numpy.ndarray of ") + expected + ", got a " +
                                   describe_array(array));
  }
  return value;
}

// Reads rows × 3 elements of `Element` through the array's strides.
template <class Row, class Element>
std::vector<Row> read_rows(PyObject* value) {
  auto* array = reinterpret_cast<PyArrayObject*>(value);
  const npy_intp rows = PyArray_DIM(array, 0);
  const npy_intp row_stride = PyArray_STRIDE(array, 0);
  const npy_intp column_stride = PyArray_STRIDE(array, 1);
  const bool swapped = !PyArray_ISNOTSWAPPED(array);
  const char* base = PyArray_BYTES(array);
  // A zero-stride view may claim more rows than memory could ever hold.
  const char* what = "a copy of the array's rows";
  // The byte count is checked before anything is reserved, so an impossible size is raised through
  // set_internal_error instead of reaching the allocator.
  if (Status refused = check_obtainable(what, saturating_bytes(static_cast<uint64_t>(rows), sizeof(Row)))) {
    set_internal_error(*refused);
    throw ErrorAlreadySet{};
  }
  std::vector<Row> out;
  // Packed, aligned rows in the machine's byte order, the usual case, are
  // copied in one pass, without filling the copy first.
  if (row_stride == static_cast<npy_intp>(sizeof(Row)) && column_stride == static_cast<npy_intp>(sizeof(Element)) &&
      !swapped && PyArray_ISALIGNED(array)) {
    try {
      out.reserve(static_cast<size_t>(rows));
      out.insert(out.end(), reinterpret_cast<const Row*>(base), reinterpret_cast<const Row*>(base) + rows);
    } catch (const std::bad_alloc&) {
      set_internal_error(allocation_failure(what, saturating_bytes(static_cast<uint64_t>(rows), sizeof(Row))));
      throw ErrorAlreadySet{};
    }
    return out;
  }
  // The slow path overwrites rows that must already exist, so every row is first filled with
  // Row{}. allocate_filled reports failure as a Status instead of throwing.
  Status failed = allocate_filled(out, static_cast<uint64_t>(rows), Row{}, what);
  if (failed) {
    set_internal_error(*failed);
    throw ErrorAlreadySet{};
  }
  // Element by element: a float64 view transposed from a C-ordered (3, N) array has strides (8,
  // 8·N), so element (i, k) is read at base + i·8 + k·8·N. Negative strides work the same way,
  // stepping backwards from base.
  for (npy_intp i = 0; i < rows; ++i) {
    Element elements[3];
    for (int k = 0; k < 3; ++k) {
      unsigned char bytes[sizeof(Element)];
      std::memcpy(bytes, base + i * row_stride + k * column_stride, sizeof(Element));
      if (swapped) {
        // Reverses the element's bytes in place; for an 8-byte double that is bytes 0↔7, 1↔6, 2↔5
        // and 3↔4.
        for (size_t b = 0; b < sizeof(Element) / 2; ++b) std::swap(bytes[b], bytes[sizeof(Element) - 1 - b]);
      }
      std::memcpy(&elements[k], bytes, sizeof(Element));
    }
    std::memcpy(&out[static_cast<size_t>(i)], elements, sizeof(Row));
  }
  return out;
}

void free_owned_buffer(PyObject* capsule) {
  delete[] static_cast<unsigned char*>(PyCapsule_GetPointer(capsule, "vorrel.buffer"));
}

// A new C-ordered (rows, 3) array whose memory belongs to a capsule set as its base.
Ref new_matrix(const void* data, size_t rows, size_t row_bytes, int type_num, npy_intp columns = 3) {
  const size_t bytes = rows * row_bytes;
  // An empty vector still gets a one-byte buffer, so the capsule and the array hold a real pointer
  // that delete[] can free.
  auto* buffer = new (std::nothrow) unsigned char[bytes ? bytes : 1];
  if (!buffer) {
    set_internal_error(
        allocation_failure("a new (" + std::to_string(rows) + ", " + std::to_string(columns) + ") array", bytes));
    throw ErrorAlreadySet{};
  }
  if (bytes) std::memcpy(buffer, data, bytes);
  Ref owner = Ref::steal(PyCapsule_New(buffer, "vorrel.buffer", free_owned_buffer));
  // No capsule was made, so nothing else will ever free the buffer; it is freed here instead.
  if (!owner) {
    delete[] buffer;
    throw ErrorAlreadySet{};
  }
  npy_intp dims[2] = {static_cast<npy_intp>(rows), columns};
  Ref array = Ref::steal(check(PyArray_SimpleNewFromData(2, dims, type_num, buffer)));
  // NumPy takes the capsule reference here, so the capsule, and with it the buffer, lives as long
  // as the array does.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) {
    throw ErrorAlreadySet{};
  }
  return array;
}

}  // namespace

PyObject* require_float64_matrix(PyObject* value, const char* name) {
  return require_matrix(value, name, NPY_FLOAT64, "float64");
}

PyObject* require_uint32_matrix(PyObject* value, const char* name) {
  return require_matrix(value, name, NPY_UINT32, "uint32");
}

// Only meaningful after a require_*_matrix check; the object is not validated here.
int64_t column_count(PyObject* array) { return PyArray_DIM(reinterpret_cast<PyArrayObject*>(array), 1); }

std::vector<Vec3> read_positions(PyObject* array) { return read_rows<Vec3, double>(array); }

std::vector<Triangle> read_triangles(PyObject* array) { return read_rows<Triangle, uint32_t>(array); }

Ref positions_array(const std::vector<Vec3>& positions) {
  return new_matrix(positions.data(), positions.size(), sizeof(Vec3), NPY_FLOAT64);
}

Ref triangles_array(const std::vector<Triangle>& triangles) {
  return new_matrix(triangles.data(), triangles.size(), sizeof(Triangle), NPY_UINT32);
}

Ref uvs_array(const std::vector<std::array<float, 2>>& uvs) {
  return new_matrix(uvs.data(), uvs.size(), sizeof(uvs[0]), NPY_FLOAT32, 2);
}

}  // namespace vorrel::py
