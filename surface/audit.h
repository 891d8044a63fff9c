#pragma once
// Audit of a proxy as a solid: topology, exact self-intersections, orientation,
// face quality, and, given the input it was made from, whether it encloses the
// input and how far its vertices sit from the requested offset.
//
// Vertices at bit-identical positions (0 and −0 alike) are merged first, as
// one vertex of the lowest index; every count below is taken on the merged
// mesh, so two sheets meeting at a position show as a non-manifold vertex, not
// as two touching faces. Faces with a non-finite corner are counted as
// degenerate and left out of every geometric test.
//
// Requirements: every corner index below the vertex count (of the proxy and of
// the source); otherwise the first bad index is reported as an internal error.
//
// Parallel: the self-intersection search, the per-vertex topology, the inside
// rays and the distance queries run on the pool; each writes its own slots or
// chunk-local results that are combined in a fixed order, so the audit is the
// same for any thread count. Prints nothing.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

// The input a proxy was made from.
struct AuditSource {
  std::span<const Vec3> positions;
  std::span<const Triangle> triangles;
};

struct MeshAudit {
  uint64_t vertices = 0;             // as given
  uint64_t faces = 0;                // as given
  uint64_t duplicate_positions = 0;  // vertices merged into a lower one at the same position
  uint64_t unused_vertices = 0;      // vertices no face uses (before merging)
  uint64_t boundary_edges = 0;       // edges used by one face (a face with a repeated
                                     // corner uses its one edge twice)
  uint64_t nonmanifold_edges = 0;    // edges used by three or more faces
  uint64_t nonmanifold_vertices = 0; // vertices whose faces form more than one fan
  uint64_t inconsistent_edges = 0;   // two-face edges walked the same way by both faces
  uint64_t components = 0;           // face sets connected through shared vertices
  uint64_t degenerate_faces = 0;     // a repeated corner, collinear corners or a non-finite corner
  uint64_t duplicate_faces = 0;      // faces with the corner set of an earlier face
  uint64_t self_intersecting_pairs = 0;  // exact, see surface/intersections.h
  double signed_volume = 0.0;        // world units³, positive when the faces point outward
  bool closed = false;               // no boundary edge
  bool manifold = false;             // no non-manifold edge or vertex
  bool outward = false;              // consistently oriented with a positive volume
  double min_angle_deg_min = NAN;    // smallest interior angle over non-degenerate faces, degrees
  double min_angle_deg_p5 = NAN;     // 5th percentile of the faces' smallest angles, degrees

  // With a source (0 otherwise). Source vertices are those used by a source
  // triangle with finite corners.
  uint64_t source_vertices = 0;
  uint64_t source_vertices_outside = 0;  // not enclosed by the proxy (on a face counts as inside)
  double max_protrusion = 0.0;           // largest distance of such a vertex to the proxy, world units
  uint64_t components_without_source = 0;  // components that wrap no input (surface/stray_shells.h)

  // With an offset (NaN otherwise): |distance to the source surface − offset|
  // over the proxy vertices used by a face, world units.
  double offset_error_p50 = NAN;
  double offset_error_p95 = NAN;
  double offset_error_max = NAN;

  // Closed, manifold, free of self-intersections and outward; with a source
  // also every component wraps input and every source vertex is enclosed.
  bool valid = false;
};

// `offset` requires a source (it is ignored without one).
Expected<MeshAudit> audit_mesh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                               const AuditSource* source, std::optional<double> offset);

}  // namespace vorrel
