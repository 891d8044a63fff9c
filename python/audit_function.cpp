/*
 * Implements the module's audit function. It parses the proxy, an optional source and an optional
 * offset, then runs audit_mesh on the meshes' arrays with the interpreter lock released. The
 * resulting MeshAudit becomes a nested dict. Argument problems raise TypeError or ValueError
 * before the lock is released, and an audit failure is raised through unwrap.
 */
#include "python/audit_function.h"

#include <cmath>
#include <optional>

#include "python/args.h"
#include "python/boundary.h"
#include "python/mesh_object.h"
#include "surface/audit.h"

namespace vorrel::py {
namespace {

// proxy and source may be passed by position or keyword, offset only by keyword; only proxy is
// required.
const Signature kAudit{"audit", {"proxy", "source", "offset"}, 2, 1};

Ref audit_dict(const MeshAudit& a, bool with_source, bool with_offset) {
  Ref dict = Ref::steal(check(PyDict_New()));
  // A null value means its creation failed with an exception set, so check throws before the dict
  // is touched. After insertion the Ref drops its own reference and the dict keeps one.
  auto set_in = [](PyObject* target, const char* key, Ref value) {
    check(value.get());
    check_status(PyDict_SetItemString(target, key, value.get()));
  };
  auto set = [&](const char* key, Ref value) { set_in(dict.get(), key, std::move(value)); };
  auto count = [](uint64_t n) { return Ref::steal(PyLong_FromUnsignedLongLong(n)); };
  auto real = [](double x) { return Ref::steal(PyFloat_FromDouble(x)); };
  auto flag = [](bool b) { return Ref::steal(PyBool_FromLong(b)); };
  set("vertices", count(a.vertices));
  set("faces", count(a.faces));
  set("duplicate_positions", count(a.duplicate_positions));
  set("unused_vertices", count(a.unused_vertices));
  set("closed", flag(a.closed));
  set("boundary_edges", count(a.boundary_edges));
  set("manifold", flag(a.manifold));
  set("nonmanifold_edges", count(a.nonmanifold_edges));
  set("nonmanifold_vertices", count(a.nonmanifold_vertices));
  set("inconsistent_edges", count(a.inconsistent_edges));
  set("components", count(a.components));
  set("degenerate_faces", count(a.degenerate_faces));
  set("duplicate_faces", count(a.duplicate_faces));
  set("self_intersecting_pairs", count(a.self_intersecting_pairs));
  set("signed_volume", real(a.signed_volume));
  set("outward", flag(a.outward));
  Ref angles = Ref::steal(check(PyDict_New()));
  set_in(angles.get(), "min", real(a.min_angle_deg_min));
  set_in(angles.get(), "p5", real(a.min_angle_deg_p5));
  set("min_angle_deg", std::move(angles));
  // Source keys appear only when a source mesh was given, and offset_error only with an offset, so
  // the dict's key set shows which checks ran.
  if (with_source) {
    set("source_vertices", count(a.source_vertices));
    set("source_vertices_outside", count(a.source_vertices_outside));
    set("max_protrusion", real(a.max_protrusion));
    set("components_without_source", count(a.components_without_source));
  }
  if (with_offset) {
    Ref errors = Ref::steal(check(PyDict_New()));
    set_in(errors.get(), "p50", real(a.offset_error_p50));
    set_in(errors.get(), "p95", real(a.offset_error_p95));
    set_in(errors.get(), "max", real(a.offset_error_max));
    set("offset_error", std::move(errors));
  }
  set("valid", flag(a.valid));
  return dict;
}

}  // namespace

PyObject* audit(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kAudit, args, kwargs);
    const Mesh& proxy = mesh_argument(arguments["proxy"], "proxy");
    PyObject* source_value = arguments["source"];
    // None counts the same as an omitted source.
    const Mesh* source = source_value && source_value != Py_None ? &mesh_argument(source_value, "source") : nullptr;
    PyObject* offset_value = arguments["offset"];
    std::optional<double> offset;
    // Finiteness is checked before the source, so an infinite offset given without a source is
    // reported as not finite.
    if (offset_value && offset_value != Py_None) {
      offset = to_float(offset_value, "offset", 0.0);
      if (!std::isfinite(*offset)) raise_value_error("offset must be finite");
      if (!source) raise_value_error("offset needs a source mesh to measure against");
    }
    // Mesh objects are immutable, so the audit reads their arrays directly
    // while the lock is released.
    Expected<MeshAudit> result = [&] {
      // The lock is taken again when this object goes at the end of the lambda, before audit_dict
      // touches any Python object.
      GilRelease unlocked;
      AuditSource from;
      if (source) from = {source->positions, source->indices};
      return audit_mesh(proxy.positions, proxy.indices, source ? &from : nullptr, offset);
    }();
    return audit_dict(unwrap(std::move(result)), source != nullptr, offset.has_value()).release();
  });
}

}  // namespace vorrel::py
