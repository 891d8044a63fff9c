#pragma once
// The two field-based vertex projections of the surface stages.
//
// Input: proxy vertices, moved in place, and the distance field of the input
// (with its input arrays for the exact projection).
//
// Requirements: the field and the input arrays are the ones the field was
// built from.
//
// Failures: the exact projection fails with an internal error when a triangle
// index stored in the field is out of range for the input arrays, and stops
// with the cancellation error when the context is cancelled (some vertices
// moved and some not). The iso projection cannot fail.
//
// Parallel: each vertex moves on its own, reading only the field, so both run
// in parallel over vertices and give the same result for any thread count.
//
// Prints: nothing.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"
#include "volume/sdf.h"

namespace vorrel {

// What the offset projection takes; the pipeline fills it from the proxy
// settings (offset and project, in grid cells) and the field's cell size.
struct OffsetProjection {
  double offset = 0.0;            // world units from the nearest input surface point; 0 lands on the surface
  double max_displacement = 0.0;  // world units a vertex may move at most; 0 (or NaN) moves nothing
};

// Moves every vertex to `projection.offset` from its nearest input surface
// point, by at most `projection.max_displacement`. Parallel over vertices.
// Cancelled, it stops with the cancellation error, some vertices moved and
// some not.
Status project_to_offset_surface(std::span<Vec3> vertices, const DistanceField& field,
                                 std::span<const Vec3> input_positions, std::span<const Triangle> input_triangles,
                                 const OffsetProjection& projection, const RunContext& context = RunContext{});

// Walks every vertex along the field gradient onto the `iso` level, at most
// `max_steps` cell-sized steps and `max_displacement` in all. Parallel over vertices.
void project_to_iso_surface(std::span<Vec3> vertices, const DistanceField& field, uint64_t max_steps, double iso,
                            double max_displacement);

}  // namespace vorrel
