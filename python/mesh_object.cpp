/*
 * Defines the Python type vorrel.Mesh, whose objects each hold a heap-allocated core Mesh behind a
 * pointer. tp_new refuses direct construction, so objects are built by wrap_mesh, which from_numpy
 * uses after checking the arrays. Reads go through core_mesh and hand back new numpy arrays or
 * counts. Pickling reduces a mesh to from_numpy plus its two arrays, and mesh_dealloc deletes the
 * owned Mesh.
 */
#include "python/mesh_object.h"

#include <new>
#include <string>

#include "python/args.h"
#include "python/arrays.h"
#include "python/boundary.h"

namespace vorrel::py {
namespace {

const char kMeshDoc[] =
    "A mesh: positions and triangle indices.\n\n"
    "Construct one from numpy arrays via `Mesh.from_numpy(positions, indices)`,\n"
    "from a file via `load(path)`, or get one back from `generate_proxy()`.";

const char kFromNumpyDoc[] =
    "from_numpy(positions, indices)\n--\n\n"
    "Build a Mesh from numpy arrays.\n\n"
    "`positions` must be (N, 3) float64; `indices` must be (M, 3) uint32.\n"
    "Use `arr.astype(np.float64)` / `arr.astype(np.uint32)` upstream if\n"
    "your data is in another dtype.";

const char kPositionsDoc[] = "positions($self)\n--\n\nPositions as a numpy array of shape (N, 3), float64.";
const char kIndicesDoc[] = "indices($self)\n--\n\nTriangle indices as a numpy array of shape (M, 3), uint32.";

// This is an unchecked cast, so the caller must pass a MeshType instance. mesh_argument performs
// that type check for values that come from Python.
const Mesh& core_mesh(PyObject* self) { return *reinterpret_cast<MeshObject*>(self)->mesh; }

// Set as tp_new so that calling Mesh(...) raises TypeError. The message names Mesh for this type
// and otherwise uses the tp_name of the type passed in.
PyObject* mesh_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type == &MeshType ? "Mesh" : type->tp_name);
  return nullptr;
}

// Frees the owned core Mesh before the object's memory. wrap_mesh sets the pointer before
// returning the object.
void mesh_dealloc(PyObject* self) {
  delete reinterpret_cast<MeshObject*>(self)->mesh;
  Py_TYPE(self)->tp_free(self);
}

// For 4 vertices and 2 faces, this gives Mesh(vertices=4, faces=2).
PyObject* mesh_repr(PyObject* self) {
  return guarded([&] {
    const Mesh& mesh = core_mesh(self);
    std::string text = "Mesh(vertices=" + std::to_string(mesh.vertex_count()) +
                       ", faces=" + std::to_string(mesh.face_count()) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

const Signature kFromNumpySignature{"from_numpy", {"positions", "indices"}, 2, 2};

// The dtype helpers run first, then the column checks. For example, an (N, 2) float64 positions
// array passes require_float64_matrix but is refused below with a ValueError.
PyObject* mesh_from_numpy(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kFromNumpySignature, args, kwargs);
    PyObject* positions = require_float64_matrix(arguments["positions"], "positions");
    PyObject* indices = require_uint32_matrix(arguments["indices"], "indices");
    if (column_count(positions) != 3) {
      PyErr_SetString(PyExc_ValueError, "positions must have 3 columns");
      throw ErrorAlreadySet{};
    }
    if (column_count(indices) != 3) {
      PyErr_SetString(PyExc_ValueError, "indices must have 3 columns");
      throw ErrorAlreadySet{};
    }
    // Only reached when both arrays have 3 columns, so read_positions and read_triangles see rows
    // of three.
    Mesh mesh{read_positions(positions), read_triangles(indices)};
    // release hands the new reference to the caller as the return value.
    return wrap_mesh(std::move(mesh)).release();
  });
}

PyObject* mesh_positions(PyObject* self, PyObject*) {
  return guarded([&] { return positions_array(core_mesh(self).positions).release(); });
}

PyObject* mesh_indices(PyObject* self, PyObject*) {
  return guarded([&] { return triangles_array(core_mesh(self).indices).release(); });
}

// These are read-only properties: the getset entries have no setter, so assigning to them raises.
PyObject* mesh_vertex_count(PyObject* self, void*) {
  return guarded([&] { return PyLong_FromUnsignedLongLong(core_mesh(self).vertex_count()); });
}

PyObject* mesh_face_count(PyObject* self, void*) {
  return guarded([&] { return PyLong_FromUnsignedLongLong(core_mesh(self).face_count()); });
}

// Pickled through its arrays, so meshes travel to worker processes.
PyObject* mesh_reduce(PyObject* self, PyObject*) {
  // Returns (Mesh.from_numpy, (positions, indices)). Unpickling calls from_numpy with the two
  // arrays, so a rebuilt mesh goes through the same dtype and column checks as one built by the
  // user.
  return guarded([&] {
    Ref rebuild = Ref::steal(check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&MeshType), "from_numpy")));
    Ref positions = positions_array(core_mesh(self).positions);
    Ref indices = triangles_array(core_mesh(self).indices);
    // The O format adds its own references, so the three Refs can drop theirs on return.
    return check(Py_BuildValue("(O(OO))", rebuild.get(), positions.get(), indices.get()));
  });
}

// from_numpy is static, so it receives no instance as its first argument. Its cast matches the one
// made by with_keywords for the module functions.
PyMethodDef kMeshMethods[] = {
    {"from_numpy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mesh_from_numpy)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kFromNumpyDoc},
    {"positions", mesh_positions, METH_NOARGS, kPositionsDoc},
    {"indices", mesh_indices, METH_NOARGS, kIndicesDoc},
    {"__reduce__", mesh_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kMeshGetSet[] = {
    {"vertex_count", mesh_vertex_count, nullptr, nullptr, nullptr},
    {"face_count", mesh_face_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Only the head is set statically. ready_mesh_type fills the slots and calls PyType_Ready, which
// must happen before any Mesh object is created.
PyTypeObject MeshType = {PyVarObject_HEAD_INIT(nullptr, 0)};

bool ready_mesh_type() {
  MeshType.tp_name = "vorrel.Mesh";
  MeshType.tp_basicsize = sizeof(MeshObject);
  // Py_TPFLAGS_BASETYPE is not set, so Python code cannot subclass Mesh.
  MeshType.tp_flags = Py_TPFLAGS_DEFAULT;
  MeshType.tp_doc = kMeshDoc;
  MeshType.tp_new = mesh_new;
  MeshType.tp_dealloc = mesh_dealloc;
  MeshType.tp_repr = mesh_repr;
  MeshType.tp_methods = kMeshMethods;
  MeshType.tp_getset = kMeshGetSet;
  return PyType_Ready(&MeshType) == 0;
}

// Moves the mesh to the heap first. If PyObject_New fails, that heap copy is deleted and the error
// Python has set is raised as ErrorAlreadySet.
Ref wrap_mesh(Mesh mesh) {
  auto* owned = new Mesh(std::move(mesh));
  auto* object = PyObject_New(MeshObject, &MeshType);
  if (!object) {
    delete owned;
    throw ErrorAlreadySet{};
  }
  object->mesh = owned;
  return Ref::steal(reinterpret_cast<PyObject*>(object));
}

const Mesh& mesh_argument(PyObject* value, const char* name) {
  // A null value is reported as "got nothing" instead of a type name.
  if (!value || !PyObject_TypeCheck(value, &MeshType)) {
    throw_argument_error(name, "expected vorrel.Mesh, got " + (value ? type_name(value) : std::string("nothing")));
  }
  return core_mesh(value);
}

}  // namespace vorrel::py
