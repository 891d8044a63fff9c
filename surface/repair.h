#pragma once
// Pinhole sealing: fills small closed boundary loops of a triangle list with
// fans of new triangles.
//
// Input: a triangle list and the largest loop length to fill. Output: the
// same list with the fans appended, and the number of holes filled.
//
// Requirements: every index below `vertex_count`. It works on connectivity
// alone: never reads positions, adds no vertices, and appends triangles
// without changing existing ones.
//
// Failures: none. A cancelled context makes it fill nothing.
//
// Parallel: the search for boundary edges, each face writing its own entry;
// loops are then traced and filled on the calling thread in an order fixed by
// the indices, so the result is a function of its input alone.
//
// Prints: nothing (the pipeline reports what sealing did).

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/mesh.h"

namespace vorrel {

// Finds every closed boundary loop of at most `max_loop` edges and appends a
// fan that closes it, oriented like the neighbouring triangles. The fan's apex
// is the loop vertex whose diagonals are least often already shared, so few
// edges end up used by three or more triangles. Holes are filled in ascending
// order of their start vertex, so the result does not depend on hash order.
// Returns the number of holes filled. A cancelled `context` (checked between
// its passes) makes it return 0 before filling anything.
uint64_t seal_pinholes(std::vector<Triangle>& triangles, size_t vertex_count, uint64_t max_loop,
                       const RunContext& context = RunContext{});

}  // namespace vorrel
