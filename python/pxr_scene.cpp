/*
 * Composes a USD scene by calling `usd_meshes` of the Python helper `vorrel_scene` with the file
 * path, then turning each returned entry of byte arrays into a mesh placed in one shared scene.
 * `compose_usd_scene` sorts the helper's failures: an ImportError gives no scene, and a ValueError
 * is replaced by the file layer's own error text when that layer cannot read the file either. Each
 * entry goes through `append_mesh`, which decodes its arrays with `values_of`, triangulates them
 * with `io::triangles_from_faces` and adds them with `io::append_placed`. Python objects are used
 * throughout, so the interpreter lock must be held.
 */
#include "python/pxr_scene.h"

#include <cstring>
#include <span>
#include <vector>

#include "io/dispatch.h"
#include "io/scene.h"
#include "io/usd.h"
#include "io/usd_scene.h"
#include "python/args.h"

namespace vorrel::py {
namespace {

// The bytes of a bytes object as values of T; nothing for None.
template <class T>
std::optional<std::vector<T>> values_of(PyObject* object) {
  // None marks an absent array; each caller decides whether that is an error.
  if (object == Py_None) return std::nullopt;
  if (!PyBytes_Check(object)) throw_argument_error("vorrel_scene", "arrays must be bytes");
  const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(object));
  // For example, 20 bytes read as int64 leave 4 bytes over and are refused, while 24 bytes give 3
  // values.
  if (size % sizeof(T) != 0) throw_argument_error("vorrel_scene", "array bytes do not fill whole values");
  std::vector<T> values(size / sizeof(T));
  // Copying into a vector keeps the values independent of the bytes object's alignment and
  // lifetime.
  if (size > 0) std::memcpy(values.data(), PyBytes_AS_STRING(object), size);
  return values;
}

[[noreturn]] void raise_mesh_error(PyObject* prim_path, const std::string& text) {
  const char* path = PyUnicode_AsUTF8(prim_path);
  // A null result means Python has already set the exception, so it is passed on as it is.
  if (!path) throw ErrorAlreadySet{};
  raise_value_error("USD parse error: " + std::string(path) + ": " + text);
}

// Appends one (prim path, points, counts, indices, left-handed, matrix) entry.
void append_mesh(io::MeshWithAttributes& scene, PyObject* entry) {
  PyObject *prim_path, *points_bytes, *counts_bytes, *indices_bytes, *matrix_bytes;
  int left_handed = 0;
  // "UOOOpO" requires the prim path to be a str and reads left_handed by its truth value; a wrong
  // tuple shape sets TypeError.
  if (!PyArg_ParseTuple(entry, "UOOOpO", &prim_path, &points_bytes, &counts_bytes, &indices_bytes, &left_handed,
                        &matrix_bytes)) {
    throw ErrorAlreadySet{};
  }
  const std::optional<std::vector<int64_t>> counts = values_of<int64_t>(counts_bytes);
  if (!counts) raise_mesh_error(prim_path, "faceVertexCounts missing");
  const std::optional<std::vector<int64_t>> indices = values_of<int64_t>(indices_bytes);
  if (!indices) raise_mesh_error(prim_path, "faceVertexIndices missing");
  const std::optional<std::vector<double>> coordinates = values_of<double>(points_bytes);
  // Points come as flat x, y, z triples: 9 doubles give 3 positions, and a count that does not
  // divide by 3 is refused.
  if (!coordinates || coordinates->size() % 3 != 0) raise_mesh_error(prim_path, "points missing");
  const std::optional<std::vector<double>> matrix = values_of<double>(matrix_bytes);
  if (!matrix || matrix->size() != 16) throw_argument_error("vorrel_scene", "a matrix has 16 float64 values");

  io::MeshWithAttributes mesh;
  mesh.positions.resize(coordinates->size() / 3);
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    mesh.positions[i] = {(*coordinates)[3 * i], (*coordinates)[3 * i + 1], (*coordinates)[3 * i + 2]};
  }
  io::Parsed<std::vector<Triangle>> triangles =
      io::triangles_from_faces(*counts, *indices, mesh.positions.size(), left_handed != 0);
  if (!triangles) raise_mesh_error(prim_path, triangles.error());
  mesh.indices = std::move(triangles).value();
  io::Transform to_world;
  std::copy(matrix->begin(), matrix->end(), to_world.m.begin());
  // Every entry appends into the same `scene`, transformed by its own matrix.
  if (io::IoStatus failure = io::append_placed(scene, mesh, to_world)) raise_value_error(failure->text());
}

}  // namespace

std::optional<io::MeshWithAttributes> compose_usd_scene(const std::string& path) {
  Ref helper = Ref::steal(check(PyImport_ImportModule("vorrel_scene")));
  Ref path_text =
      Ref::steal(check(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()))));
  // A null result means the helper raised and its exception is set.
  Ref meshes = Ref::steal(PyObject_CallMethod(helper.get(), "usd_meshes", "O", path_text.get()));
  if (!meshes) {
    // An ImportError raised inside the call gives no scene, so the caller can read the file
    // another way.
    if (PyErr_ExceptionMatches(PyExc_ImportError)) {
      PyErr_Clear();
      return std::nullopt;
    }
    // The file layer names what is wrong with a file pxr cannot open more
    // precisely (a missing file, a syntax error and its line); pxr's own text
    // stands when the file layer reads the file.
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
      // The file is read again only for its error text; if it loads, pxr's ValueError is left to
      // propagate.
      if (const io::IoResult<io::MeshWithAttributes> local = io::load_scene_file(path); !local.ok()) {
        PyErr_Clear();
        raise_value_error(local.error().text());
      }
    }
    throw ErrorAlreadySet{};
  }
  Ref sequence = Ref::steal(check(PySequence_Fast(meshes.get(), "vorrel_scene.usd_meshes must return a list")));
  io::MeshWithAttributes scene;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
  for (Py_ssize_t i = 0; i < count; ++i) append_mesh(scene, PySequence_Fast_GET_ITEM(sequence.get(), i));
  // This runs after the loop, so an empty list raises the no-mesh error and a bad entry raises its
  // own error first.
  if (count == 0) raise_value_error(io::MeshIoError::usd_parse(io::kNoMeshText).text());
  return scene;
}

}  // namespace vorrel::py
