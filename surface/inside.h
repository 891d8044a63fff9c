#pragma once
// Which points a closed triangle mesh encloses, decided exactly: a point on a
// face counts as enclosed; otherwise the point is enclosed when a ray from it
// crosses the faces an odd number of times. The ray runs almost straight up
// (+z, tilted by less than one grid cell) to above the mesh; every crossing is
// decided with exact orientation signs, and a ray that passes exactly through
// an edge or a corner is replaced by the next ray of a fixed list, so the
// answer never depends on rounding. The mesh should be closed: for an open
// mesh the parity depends on the ray.
//
// Faces may be labelled with components; a query can then ask about one
// component alone or about all of them at once. Faces with a repeated corner
// index are ignored.
//
// Queries are const and may run concurrently; each answer depends only on
// the mesh and the point. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "surface/face_grid.h"

namespace vorrel {

class InsideTest {
 public:
  // `component_of_face` is empty (one component, 0) or has one label per face.
  // Every corner index must be below positions.size() and positions finite.
  InsideTest(std::span<const Vec3> positions, std::span<const Triangle> triangles,
             std::span<const uint32_t> component_of_face);
  // The grid refers to the object's own arrays.
  InsideTest(const InsideTest&) = delete;
  InsideTest& operator=(const InsideTest&) = delete;

  // All faces together enclose p (odd crossings, or p on a face).
  bool contains(const Vec3& p) const;

  // The faces labelled `component` enclose p.
  bool encloses(const Vec3& p, uint32_t component) const;

  // The components that enclose p, ascending.
  std::vector<uint32_t> enclosing_components(const Vec3& p) const;

 private:
  static constexpr uint32_t kAnyComponent = 0xFFFFFFFFu;
  // Crossed (or touched, when p lies on them) faces' components along ray
  // `attempt`, restricted to `only` unless it is kAnyComponent; false when the
  // ray passes through an edge or a corner.
  bool cast(const Vec3& p, int attempt, uint32_t only, std::vector<uint32_t>& crossed,
            std::vector<uint32_t>& touched) const;
  std::vector<uint32_t> query(const Vec3& p, uint32_t only) const;
  uint32_t component(uint32_t face) const { return labels_.empty() ? 0 : labels_[face]; }

  std::span<const Vec3> positions_;
  std::span<const Triangle> triangles_;
  std::span<const uint32_t> labels_;
  std::vector<Box> boxes_;       // true bounding boxes
  std::vector<Box> footprints_;  // boxes flattened to z = 0: the grid holds columns
  std::vector<uint8_t> usable_;
  double tilt_ = 0.0;  // horizontal run of a ray, below one column width
  double top_ = 0.0;   // height every ray ends at, above the mesh
  FaceGrid columns_;   // over footprints_; built last
};

}  // namespace vorrel
