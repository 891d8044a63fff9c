#pragma once
// Enclosure of the input: pushes a closed proxy outward, locally, where an
// input vertex lies outside it.
//
// Input: the proxy (closed, manifold, free of self-intersections, as the
// validity guard leaves it) and the input mesh. An input vertex used by an
// input triangle is outside when the nearest proxy point within `reach` sees
// it on the outer side of its angle-weighted pseudo-normal (the face normal
// inside a face, the sum of the two face normals on an edge, the
// angle-weighted vertex normal at a corner), or on the surface or within
// rounding of it: a stage that lays proxy corners onto input vertices
// (shrink-fit) leaves them there, and the input as stored may lie a rounding
// step outside its loaded coordinates, so they too get `margin` of room. A
// vertex with no proxy point within `reach` counts as inside. For each
// outside input vertex the three corners of the proxy face nearest to it
// move by the vector that carries that nearest point `margin` past the input
// vertex; a corner asked to move by
// several input vertices takes the longest move (the lowest input index among
// equals). An input vertex found outside again in the next round is pushed
// with a patch: the proxy vertices within 0.5, 1, 2, then 4 times `reach` of
// its nearest point move with the face's corners. The move is then checked by
// the validity guard (untangle.h), told to test every face that moved, which
// may pull part of it back. This
// repeats for the input vertices still outside and those whose nearest face
// moved, up to 32 rounds, and stops early after eight rounds in a row that
// left no fewer input vertices outside.
//
// Requirements: proxy and input indices below their vertex counts (checked:
// the first bad index is reported without moving anything); finite positions.
// Parallel over input vertices; each writes its own slot and the moves are
// merged in input order, so the result is the same for any thread count.
// Prints nothing; the caller reports the counts. Proxy vertices move only
// where an input vertex is outside: otherwise the positions stay bit-identical.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

struct EnclosureResult {
  uint64_t outside_before = 0;  // input vertices outside before the first push
  uint64_t outside_after = 0;   // input vertices still outside after the last round
  uint64_t moved = 0;           // proxy vertices that moved
};

// `reach`: search radius around each input vertex (world units, > 0); `margin`:
// how far inside the pushed face should pass the input vertex (world units, ≥ 0).
Expected<EnclosureResult> enclose_input(std::span<Vec3> positions, std::span<const Triangle> triangles,
                                        std::span<const Vec3> input_positions,
                                        std::span<const Triangle> input_triangles, double reach, double margin);

}  // namespace vorrel
