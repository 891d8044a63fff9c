#pragma once
// Triangles that repeat an earlier one. A triangle whose corner coordinates
// equal, bit for bit and in corner order, those of a triangle with a smaller
// index computes the same distance, closest point and solid angle at every
// point, so the stages that sum or minimise over triangles may leave it out:
// the distance band keeps the smaller index on every tie anyway, and the
// winding number of an input whose copies were concatenated is that of one
// copy. Triangles with the same corners in another order, or other vertices at
// the same coordinates in another order, are distinct here.
//
// Input: positions and triangles, every index below the vertex count (not
// checked). Work and memory are linear in the triangle count: each triangle is
// hashed into an open-addressing table of at least one and a half times as
// many slots, four bytes each, whose slots keep the smallest index among the
// triangles with their corners (an atomic minimum, the same for any visiting
// order); the indices left in the slots are the result, so it does not depend
// on the thread count. Triangles with the same indices are told equal without
// reading their coordinates. Both the entering and the scan of the slots run in
// parallel.
//
// Fails with an allocation failure when the table cannot be obtained, and
// with the cancellation error within a pass of `context` being cancelled.
// Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

// The indices of the triangles that repeat no triangle of smaller index, in
// increasing order.
Expected<std::vector<uint32_t>> distinct_triangles(std::span<const Vec3> positions,
                                                   std::span<const Triangle> triangles,
                                                   const RunContext& context = RunContext{});

}  // namespace vorrel
