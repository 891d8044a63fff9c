#pragma once
// Triangles that repeat an earlier one. A triangle whose corner coordinates
// equal, bit for bit and in corner order, those of a triangle with a smaller
// index computes the same distance, closest point and solid angle at every
// point, so the stages that minimise or sum over triangles may leave it out:
// the distance band keeps the smaller index on every tie anyway, and the
// winding number of an input whose copies were concatenated is that of one
// copy. Triangles with the same corners in another order are distinct here;
// other vertices at the same coordinates are not.
//
// Input: positions and triangles. Output: the indices of the triangles that
// repeat no triangle of smaller index, in increasing order. Work and memory
// are linear in the triangle count: each triangle is hashed into an
// open-addressing table of at least one and a half times as many slots, four
// bytes each, whose slots keep the smallest index among the triangles with
// their corners; triangles with the same indices are told equal without
// reading their coordinates.
//
// Requirements: every index below the vertex count (not checked).
//
// Failures: an allocation failure when the table cannot be obtained; the
// cancellation error within a pass once the context is cancelled.
//
// Parallel: the triangles enter the table and its slots are scanned in
// parallel; a slot takes the atomic minimum of the indices entered into it,
// the same for any visiting order, so the result does not depend on the
// thread count.
//
// Prints: nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

Expected<std::vector<uint32_t>> distinct_triangles(std::span<const Vec3> positions,
                                                   std::span<const Triangle> triangles,
                                                   const RunContext& context = RunContext{});

}  // namespace vorrel
