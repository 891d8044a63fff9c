#pragma once
// The two field-based vertex projections of the surface stages.
//
// Input: proxy vertices and the distance field of the input (with its input
// arrays for the exact projection). Each vertex moves on its own, so both run
// in parallel over vertices and give the same result for any thread count.
// Neither prints anything.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"
#include "volume/sdf.h"

namespace vorrel {

// Moves every vertex to `offset` from its nearest input surface point, by at
// most `max_displacement` (world units). Parallel over vertices. Cancelled,
// it stops with the cancellation error, some vertices moved and some not.
Status project_to_offset_surface(std::span<Vec3> vertices, const DistanceField& field,
                                 std::span<const Vec3> input_positions, std::span<const Triangle> input_triangles,
                                 double offset, double max_displacement, const RunContext& context = RunContext{});

// Walks every vertex along the field gradient onto the `iso` level, at most
// `max_steps` cell-sized steps and `max_displacement` in all. Parallel over vertices.
void project_to_iso_surface(std::span<Vec3> vertices, const DistanceField& field, uint64_t max_steps, double iso,
                            double max_displacement);

}  // namespace vorrel
