#pragma once
// Isotropic and curvature-adaptive remeshing of a proxy surface: repeated edge
// splits, edge collapses, valence-improving flips and tangential relaxation,
// optionally pulled back onto a distance-field iso level after every iteration,
// then a cleanup of triangles that repeat a corner and surplus triangles of
// non-manifold edges.
//
// The surface stays a closed, oriented 2-manifold free of self-intersections
// when it was one: a collapse or flip that would fold, make a non-manifold
// edge or vertex, or cross a nearby face is refused before it is made (exact
// local tests, surface/remesh/reach.h), midpoint splits keep every face in
// its plane, the relaxation and the pull back are guarded by
// surface/untangle.h, and the cleanup never removes a face that closes an
// edge. Collapses and flips also keep each region's smallest angle from
// falling below 25° unless it already was lower.
//
// The splits, collapses and flips are committed one by one in a fixed order;
// the maps, scans, sorts and per-vertex steps around them run in parallel and
// give the same result for any number of threads. Reports the stage "remesh"
// with one item per iteration on the context's console, and there, when the
// console redraws, a header and one line per iteration.

#include <cstdint>
#include <optional>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

struct DistanceField;

// What the remeshing stage takes; the pipeline fills it from the proxy
// settings, whose defaults for the iterations and the adaptive switch are these.
struct RemeshParams {
  std::optional<double> target_edge;     // world units; absent: mean input edge length
  std::optional<uint64_t> target_faces;  // faces; uniform driver only: iterate until within 15 % of it,
                                         // then trim by collapses or splits to within about 1 %
  uint64_t iterations = 0;               // split-collapse-flip-relax rounds; the pipeline skips 0
  double relax_weight = 0.3;             // fraction of the tangential move taken per round
  double min_factor = 0.25;  // adaptive: local target on the most curved regions, times the base target
  double max_factor = 3.0;   // adaptive: local target on flat regions, times the base target
  bool adaptive = false;     // curvature-adaptive edge length instead of a uniform one
};

// Pulls the vertices back onto `field`'s `iso` level after every iteration,
// each by at most `max_displacement` (both in world units).
struct RemeshProjection {
  const DistanceField& field;
  double iso = 0.0;
  double max_displacement = 0.0;
};

// Returns the remeshed, compacted surface. Fails only when a triangle index is
// not below the vertex count, or with the cancellation error between
// iterations when `context` is cancelled. `projection` may be null.
Expected<Mesh> isotropic_remesh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                const RemeshParams& params, const RemeshProjection* projection,
                                const RunContext& context = RunContext{});

// Opens up the small angles that a stage after the remesher leaves: the
// projection onto the offset surface bunches vertices along creases and
// leaves slivers between them. Up to three rounds of collapsing the shortest
// edge of every triangle with an angle under 20° (to its midpoint) and a flip
// pass (surface/remesh/flip.h), each edit under the remesher's exact local
// tests, so the surface stays closed, manifold and free of intersections
// when it was. With `keep_faces` given, the longest edges are then split at
// their midpoints until the face count is back to at least that many (a
// face-count request must still hold). Then the remesher's cleanup. Vertices
// move only where an edge collapses. Fails only when a triangle index is not
// below the vertex count. Same threading and result rules as
// isotropic_remesh; prints nothing but the cleanup's line.
Expected<Mesh> open_small_angles(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                 std::optional<uint64_t> keep_faces = std::nullopt,
                                 const RunContext& context = RunContext{});

}  // namespace vorrel
