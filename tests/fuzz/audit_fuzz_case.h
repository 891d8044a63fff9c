#pragma once
// Checks what the audit makes of a small decoded mesh (decoded as for the
// proxy target, so NaN, infinities, extreme coordinates, repeated and
// out-of-range corners occur), audited alone and with itself as its source.
// Shared by the libFuzzer target and the regression test.

#include <cmath>
#include <cstdint>

#include "proxy_fuzz_case.h"
#include "surface/audit.h"

namespace vorrel::fuzz {

// False when the audit broke its contract: it must fail exactly when an index
// is out of range, and its counts must agree with each other.
inline bool audit_is_consistent(const MeshAudit& a, const Mesh& mesh, bool with_source) {
  const uint64_t faces = mesh.indices.size();
  if (a.vertices != mesh.positions.size() || a.faces != faces) return false;
  if (a.degenerate_faces > faces || a.duplicate_faces > faces || a.components > faces) return false;
  if (a.boundary_edges + a.nonmanifold_edges > 3 * faces || a.inconsistent_edges > 3 * faces) return false;
  if (a.duplicate_positions > (a.vertices == 0 ? 0 : a.vertices - 1) || a.unused_vertices > a.vertices) return false;
  if (a.closed != (a.boundary_edges == 0)) return false;
  if (a.valid && !(a.closed && a.manifold && a.outward && a.self_intersecting_pairs == 0)) return false;
  if (a.outward && !(a.signed_volume > 0.0)) return false;
  if (!with_source) return a.source_vertices == 0 && a.source_vertices_outside == 0;
  if (a.source_vertices > mesh.positions.size() || a.source_vertices_outside > a.source_vertices) return false;
  if (a.valid && (a.source_vertices_outside != 0 || a.components_without_source != 0)) return false;
  return !(a.max_protrusion < 0.0);
}

inline bool run_audit_case(const uint8_t* data, size_t size) {
  const ProxyCase job = decode_proxy_case(data, size);
  const Mesh& mesh = job.input;
  const bool valid = indices_in_range(mesh);
  const AuditSource source{mesh.positions, mesh.indices};
  for (const bool with_source : {false, true}) {
    const std::optional<double> offset = with_source ? std::optional<double>(job.settings.offset) : std::nullopt;
    Expected<MeshAudit> audit = audit_mesh(mesh.positions, mesh.indices, with_source ? &source : nullptr, offset);
    if (audit.ok() != valid) return false;
    if (audit.ok() && !audit_is_consistent(*audit, mesh, with_source)) return false;
  }
  return true;
}

}  // namespace vorrel::fuzz
