#pragma once
// The validity guard of the stages that move vertices (smoothing, projection,
// shrink-fit, enclosure push-out, the remesher's relaxation).
//
// Input: one triangle list and two position arrays of the same length, the
// vertices before a stage and after it. The guard edits the "after" array in
// place: it finds the faces the stage left faulty and pulls their vertices
// back along the straight path they just moved, toward their position before
// the stage, in halving steps (½, ¼, ⅛ of the move, then all of it), until no
// faulty face is left that still has a vertex to pull. In the scope
// AroundTurnedFaces, a face flipped against its neighbours with no corner
// left to pull (it stayed while they folded the crease shut) has the corners
// of its edge-neighbours pulled instead.
//
// A face is faulty when
//   - it intersects another face (exact test, surface/intersections.h;
//     faces sharing a vertex or an edge only touch), or
//   - its normal is zero now but was not before the stage, or
//   - its normal turned by more than 90° from its normal before the stage, or
//   - it points away from the sum of its edge-neighbours' normals now but did
//     not before the stage (a fold flipped against its neighbours).
// The degenerate and neighbour tests compare with the "before" state so that a
// fault the stage did not make never moves anything. Only the faces in the
// scope (UntangleScope below), the faces sharing a corner with them and, once
// pulling has started, the faces around pulled vertices are examined; among
// the faces that were not pulled, intersections are looked for only in pairs
// with a face in the scope. Each search for intersections puts the boxes of
// the faces it starts from in a grid and meets every face of the mesh with
// it, in blocks of consecutive faces that are passed over together when
// their common box is far from all of them (one pass over the mesh, no grid
// over all of it); a pair whose free corners lie clearly on one side of the
// other face's plane is passed over, every other pair goes to the exact test.
//
// Requirements: every index below the vertex count (checked first: the first
// bad index is reported without touching the positions); "before" finite. A
// vertex the stage left at an infinite or NaN position, or more than a million
// times the mesh's diagonal from where it was (a diverging stage), is put
// back at its "before" position first and counted as pulled.
// When the mesh before the stage was free of faults the examined faces end
// free of them: in the worst case every vertex is back at its "before" position.
// A fault already present before the stage stays, and the guard still ends
// (a vertex is pulled at most four times).
//
// Where nothing is faulty the positions are left bit-identical. A vertex that
// is pulled ends at before + t · (after − before) for t in {½, ¼, ⅛, 0}.
//
// Parallel: the fault tests run over faces and the pulls over vertices, each
// writing its own slot, and the pair search over fixed blocks of faces, each
// with its own list; faulty faces are gathered in index order, so the result
// is the same for any thread count. Prints nothing; the caller reports
// the returned count.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"

namespace vorrel {

// Which faces are examined for faults.
enum class UntangleScope : uint8_t {
  // The faces whose normal turned by more than about 18° during the stage
  // (folds turn faces) and the faces sharing a corner with them: for
  // smoothing and the stages that pull vertices onto targets (projection,
  // shrink-fit), which can slide the faces next to a fold into each other
  // without turning them (smoothing does so in parts thinner than a cell).
  AroundTurnedFaces,
  // Every face with a corner that moved: for stages that move few vertices
  // and may carry faces sideways into others without turning them. Every
  // intersection such a stage makes has a moved face in it. The neighbours
  // of a still face are not pulled: such a stage moves its vertices on
  // purpose (the enclosure's pushes), and pulling them would undo it.
  MovedFaces,
};

// Returns the number of vertices pulled back (0: positions untouched).
Expected<uint64_t> untangle(std::span<Vec3> positions, std::span<const Vec3> before,
                            std::span<const Triangle> triangles,
                            UntangleScope scope = UntangleScope::AroundTurnedFaces);

}  // namespace vorrel
