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
// are linear in the triangle count. First `without_index_repeats` below drops
// most triangles whose indices repeat an earlier triangle's, through small
// tables that stay in cache (copies made by concatenating an index array leave
// about one copy). Then the remaining triangles are hashed by their corner
// coordinates into an open-addressing table of at least one and a half times
// as many slots, four bytes each, whose slots keep the smallest index among the
// triangles with their corners; triangles with the same indices are told equal
// without reading their coordinates.
//
// Requirements: every index below the vertex count (not checked).
//
// Failures: an allocation failure when the table cannot be obtained; the
// cancellation error within a pass once the context is cancelled.
//
// Parallel: the chunks are fixed ranges, each filtered by one task; the
// remaining triangles enter the table and its slots are scanned in parallel;
// a slot takes the atomic minimum of the indices entered into it, the same for
// any visiting order, so the result does not depend on the thread count.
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

// The first pass of the above on its own: a subset of the triangles, in
// increasing order, from which only triangles that repeat the indices of a kept
// triangle of smaller index were dropped, so it holds every triangle that
// `distinct_triangles` keeps. Chunks of 16,384 triangles drop the repeats
// within them; while a pass drops an eighth of its list, another runs on it with
// chunks eight times longer, so concatenated copies of an index array shrink
// to about one copy and a list without repeats costs one pass. No coordinate is
// read, so the indices need no check. Failures: the cancellation error, an
// allocation failure for the result. Parallel over the chunks, which are fixed
// ranges of the list.
Expected<std::vector<uint32_t>> without_index_repeats(std::span<const Triangle> triangles,
                                                      const RunContext& context = RunContext{});

}  // namespace vorrel
