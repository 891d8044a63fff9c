#pragma once
// Bounding-volume hierarchy over a triangle list for distance queries: a
// binary tree of boxes split at the median face centroid along the longest
// axis (ties broken by face index), four faces per leaf at most.
//
// The build runs on the calling thread; queries are const and may run
// concurrently. Each answer depends only on the triangles and the point.
// Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "surface/face_grid.h"

namespace vorrel {

class TriangleBvh {
 public:
  // Over the faces f with member[f] != 0 (all faces when member is empty).
  // Their corner indices must be in range and their positions finite.
  TriangleBvh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
              std::span<const uint8_t> member);

  // Distance from p to the nearest face; +inf without faces. `hint` (a face
  // index, or any value not below the triangle count) is measured first to
  // prune the search; on return it holds the nearest face. The distance does
  // not depend on the hint.
  double distance(const Vec3& p, uint32_t& hint) const;
  double distance(const Vec3& p) const {
    uint32_t hint = kNoFace;
    return distance(p, hint);
  }

  static constexpr uint32_t kNoFace = 0xFFFFFFFFu;

 private:
  struct Node {
    Box box;
    uint32_t left = 0, right = 0;   // children of an inner node
    uint32_t first = 0, count = 0;  // faces_[first, first + count) of a leaf; count 0 for an inner node
  };
  // Builds the subtree over faces_[begin, end) and returns its root's index.
  uint32_t build(uint32_t begin, uint32_t end, const std::vector<Vec3>& centroids, const std::vector<Box>& boxes);

  std::span<const Vec3> positions_;
  std::span<const Triangle> triangles_;
  std::vector<uint32_t> faces_;
  std::vector<Node> nodes_;
};

}  // namespace vorrel
