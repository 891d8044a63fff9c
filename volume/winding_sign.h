#pragma once
// The winding-number sign classification of a distance field: every cell the
// band left Unclassified (its centre lies farther than half a diagonal from
// every triangle) becomes Inside where the input's generalized winding number
// at the cell centre is at least 0.5 and Outside elsewhere; Surface cells stay.
// Unlike the gap-closing flood fill this needs no closing radius: an open scan
// becomes a solid whatever the size of its holes, and the parts of a
// self-intersecting or multi-part input merge into one solid without inner
// walls.
//
// Input: the field after its band has been built, and the mesh it was built
// from (indices checked). Few cells are evaluated:
//   - The holes are capped: for every open edge a → b (see find_open_edges)
//     the triangle (b, a, apex), with one apex per connected group of open
//     edges. Input and caps form a closed surface, whose winding number k is an
//     integer, constant in every six-connected component of cells farther than
//     half a diagonal from the input and half a cell from the caps (every
//     point of the segment between two face-adjacent such centres lies within
//     half a cell of one of them, so the segment crosses neither). w = k − w_caps.
//   - Cells within half a cell of a cap, and cells where |w_caps| may reach
//     0.5, are pending: decided one by one as k − w_caps ≥ 0.5 with the exact
//     w_caps. They are found by halving bricks of 16³ cells until a box is
//     clear: no cap comes near the ball around it, and w_caps at its centre,
//     widened by a bound on its variation over the ball (its gradient is a
//     line integral over the open edges), stays below 0.5 in size. Their k is
//     evaluated once per six-connected group of pending cells (the estimate of
//     w plus w_caps, rounded) and carried from cell to cell by counting the
//     caps that the segment between the two centres crosses, with their
//     orientation; a segment that passes too close to a cap's plane or edge
//     for the count to be certain evaluates k afresh.
//   - Every other cell belongs to a component of still Unclassified cells,
//     which takes one evaluation at its first cell in index order: k is w plus
//     w_caps there, rounded, and the component is inside exactly when k ≥ 1.
//     A closed input has no caps, and each component costs one evaluation.
//   - Finally, outside cells that the grid's exterior (the component of cell 0)
//     cannot reach through outside cells become Inside, as with the flood
//     rule: the proxy has no inner walls. Outside components only meet through
//     pending cells, so without outside pending cells every other outside
//     component is such a pocket, and with the exterior as the only outside
//     component the pockets are found among the pending cells; otherwise the
//     exterior is flooded once more.
// The far-field estimate errs by less than kFarFieldError, which the rounding
// of k absorbs: with w_caps summed exactly, every side is that of the exact w.
//
// Requirements: every index below the vertex count (build_distance_field
// checks them before the band). Failures: none.
//
// The tree is built while the bricks are searched; bricks run in parallel and
// each collects its own pending cells, which are then sorted by index. The
// groups of pending cells are walked one after another in index order, and
// components are filled one after another (each fill runs in parallel) in
// index order. Every evaluation and every crossing count is a function of its
// points alone and a count is taken only where its sign is certain, so the
// states do not depend on the thread count or the walking order. Prints
// nothing (the caller reports the "sdf sign" stage).

#include <span>

#include "base/mesh.h"
#include "volume/sdf.h"

namespace vorrel {

void classify_by_winding(DistanceField& field, std::span<const Vec3> positions, std::span<const Triangle> triangles);

}  // namespace vorrel
