#pragma once
// The faces within reach of a remesher edit, and the local validity test every
// collapse and flip must pass before it is made.
//
// FaceReach lists the live faces of the working mesh by the cells of a
// uniform grid their bounding boxes touch: at the start of a pass in one array
// ordered by cell (built by counting, so it does not depend on the thread
// count), and as the pass edits the mesh in an array per cell that has any: a face that is
// created or whose corner moved is listed again there under its current box.
// Each entry carries its box in single precision rounded outward (and is
// listed by the cells of that box), so a query reads a cell's boxes side by
// side; an entry meeting the query is taken only in the cell that holds the
// low corner of the two boxes' common part, so no face is found twice by one
// entry. Each listing of a face has a number: entries of an older listing
// (old boxes) and of removed faces are skipped.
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
// goes to the exact test; before it, an exact certificate looks for a plane
// through an edge of either face that separates the two. One grid query
// covers the whole edit. The answer depends only on the set of faces near the
// added ones, never on the grid's cell size or the order entries are visited
// in. Prints nothing.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/mesh.h"
#include "base/vec3.h"
#include "surface/box.h"
#include "surface/remesh/maps.h"

namespace vorrel {

// Scratch of the queries, kept between calls: the faces found.
struct ReachScratch {
  std::vector<uint32_t> near, excluded;
};

class FaceReach {
 public:
  // Lists every live face; the cell edge follows the mean face box.
  void build(const RemeshMesh& mesh);
  // Lists face t under its current box.
  void insert(const RemeshMesh& mesh, uint32_t t);
  // Fills scratch.near with the distinct live faces whose boxes, as last
  // listed and rounded outward to single precision, touch `box`, other than
  // the `excluded` ones, in increasing order. Every face whose corner moved
  // must have been listed again.
  void near(const RemeshMesh& mesh, const Box& box, std::span<const uint32_t> excluded,
            ReachScratch& scratch) const;
  const Box& box(uint32_t t) const { return boxes_[t]; }

 private:
  // A face's box in single precision, rounded outward: it contains the
  // double box, so testing it first never loses a face.
  struct Entry {
    float lo[3], hi[3];
    uint32_t face;
    uint32_t listing;  // the face's listing number when the entry was made
  };
  // The entry for face t's current box, made current.
  Entry listed_entry(uint32_t t);
  static constexpr uint32_t kNoEntry = 0xffffffffu;  // a cell without added entries

  struct CellRange {
    int64_t lo[3], hi[3];
  };
  int64_t cell_of(double coordinate, int axis) const;
  CellRange cells_of(const float lo[3], const float hi[3]) const;
  template <class Fn>
  void for_cells(const CellRange& range, Fn&& fn) const;

  std::vector<Box> boxes_;          // per face, as last listed
  std::vector<uint32_t> listings_;  // per face, the number of its current listing
  Vec3 origin_{};
  double inverse_cell_ = 1.0;
  int64_t n_[3] = {1, 1, 1};
  std::vector<uint64_t> starts_;   // per cell, into entries_; one more than the cells
  std::vector<Entry> entries_;     // the live faces at the build, cell by cell
  std::vector<uint32_t> added_in_;             // per cell, its array in added_ or kNoEntry
  std::vector<std::vector<Entry>> added_;      // entries made after the build; the first used_ in use
  size_t used_ = 0;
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
