#pragma once
// The faces within reach of a remesher edit, and the local validity test every
// collapse and flip must pass before it is made.
//
// FaceReach lists the live faces of the working mesh by the cells of a uniform
// grid their bounding boxes touch: at the start of a pass in a box grid
// (surface/box_grid.h, built by counting, so the lists do not depend on the
// thread count), and as the pass edits the mesh in a map of the same cells: a
// face that is created or whose corner moved is listed again there under its
// current box. Stale entries (removed faces, old boxes) are skipped
// by the queries, which check liveness and the current box of every face
// they find.
//
// An edit is valid when none of the faces it adds (with the corner positions
// as they will be) repeats a corner or is flat, intersects a live face it
// does not replace or another added face (exact test, surface/intersections.h:
// faces sharing a corner or an edge count only when they meet elsewhere or
// fold flat onto each other), folds back across an edge by more than 120°
// against its neighbour there, points away from the sum of its
// edge-neighbours' unit normals, or gives an edge a third face or two faces
// running the same way along it. Cheap tests come first: topology, then the
// floating-point "clearly apart" shortcut, and only a pair it cannot settle
// goes to the exact test. One grid query covers the whole edit. The answer
// depends only on the set of faces near the added ones, never on the grid's
// cell size or the order entries are visited in. Prints nothing.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/mesh.h"
#include "base/vec3.h"
#include "surface/box.h"
#include "surface/box_grid.h"
#include "surface/remesh/maps.h"

namespace vorrel {

// Scratch of the queries, kept between calls: the faces found, and a stamp
// per face that marks the ones a query has seen.
struct ReachScratch {
  std::vector<uint32_t> near, seen;
  uint32_t stamp = 0;
};

class FaceReach {
 public:
  // Lists every live face; the cell edge follows the mean face box.
  void build(const RemeshMesh& mesh);
  // Lists face t under its current box.
  void insert(const RemeshMesh& mesh, uint32_t t);
  // Fills scratch.near with the distinct live faces whose boxes, as last
  // listed, touch `box`, other than the `excluded` ones, each once (in an
  // order that depends only on the lists, not on threads). Every face whose
  // corner moved must have been listed again.
  void near(const RemeshMesh& mesh, const Box& box, std::span<const uint32_t> excluded,
            ReachScratch& scratch) const;
  const Box& box(uint32_t t) const { return boxes_[t]; }

 private:
  uint64_t key(int64_t x, int64_t y, int64_t z) const;
  std::pair<int64_t, int64_t> cell_range(double lo, double hi) const;
  template <class Fn>
  void for_cells(const Box& box, Fn&& fn) const;

  double inverse_cell_ = 1.0;
  std::vector<Box> boxes_;  // per face, as last listed
  BoxGrid grid_;            // the live faces at the build, as items of listed_
  std::vector<uint32_t> listed_;
  std::vector<Box> listed_boxes_;
  absl::flat_hash_map<uint64_t, std::vector<uint32_t>> added_;  // entries made after the build
};

// Two distinct faces may coexist: they do not intersect, and across a shared
// edge they neither fold back by more than 120° nor run the same way.
bool faces_compatible(std::span<const Vec3> positions, const Triangle& a, const Triangle& b);

// Whether the faces `added` can join the live faces other than those in
// `replaced` (indices below the mesh's triangle count) by the rules above, with corners read from
// mesh.positions.
bool edit_is_valid(const RemeshMesh& mesh, const FaceReach& reach, std::span<const Triangle> added,
                   std::span<const uint32_t> replaced, ReachScratch& scratch);

}  // namespace vorrel
