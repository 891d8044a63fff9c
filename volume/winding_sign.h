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
// from (indices checked). No cell is evaluated twice, and most not at all:
//   - Where the input is closed, the winding number is constant in every
//     six-connected component of Unclassified cells (the segment between two
//     face-adjacent centres, both farther than half a diagonal from the
//     surface, cannot cross it), so each component takes the side of its first
//     cell in index order.
//   - Where it has open edges, the grid is cut into bricks of 16³ cells that
//     are halved along every axis until a box is decided: a box's cells take the
//     side of its centre when no triangle comes within the radius ρ of the ball
//     around the centre that holds them and the estimate's error plus the open
//     edges' variation bound over that ball stays below |w − 0.5|; a single
//     cell is decided by its own winding number.
// Every decision is proven by an error bound, so the states are those of the
// exact rule (rounding aside) for any split of the work.
//
// Components are found one after another (each fill runs in parallel); bricks
// run in parallel and write disjoint cells. The states do not depend on the
// thread count. Prints nothing (the caller reports the "sdf sign" stage).

#include <span>

#include "base/mesh.h"
#include "volume/sdf.h"

namespace vorrel {

void classify_by_winding(DistanceField& field, std::span<const Vec3> positions, std::span<const Triangle> triangles);

}  // namespace vorrel
