/*
 * Bounding volume hierarchy over the chosen faces of a triangle mesh (all of them when `member` is
 * empty), answering unsigned nearest-distance queries. The constructor gathers face centroids and
 * boxes. It then recursively splits `faces_` at the median centroid along the widest axis until a
 * range holds at most kLeafFaces faces. `distance` walks the tree with an explicit stack, visiting
 * the nearer child first and pruning boxes no closer than the best squared distance found so far.
 */
#include "surface/triangle_bvh.h"

#include <algorithm>
#include <cmath>

#include "volume/sdf.h"

namespace vorrel {
namespace {

constexpr uint32_t kLeafFaces = 4;

double squared_distance_to_box(const Box& b, const Vec3& p) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = p[k] < b.lo[k] ? b.lo[k] - p[k] : (p[k] > b.hi[k] ? p[k] - b.hi[k] : 0.0);
    sum += d * d;
  }
  return sum;
}

Box merged(const Box& a, const Box& b) {
  Box m;
  for (int k = 0; k < 3; ++k) {
    m.lo[k] = std::min(a.lo[k], b.lo[k]);
    m.hi[k] = std::max(a.hi[k], b.hi[k]);
  }
  return m;
}

}  // namespace

TriangleBvh::TriangleBvh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                         std::span<const uint8_t> member)
    : positions_(positions), triangles_(triangles) {
  std::vector<Vec3> centroids(triangles.size());
  std::vector<Box> boxes(triangles.size());
  for (size_t f = 0; f < triangles.size(); ++f) {
    if (!member.empty() && !member[f]) continue;
    const Triangle& t = triangles[f];
    centroids[f] = (positions[t[0]] + positions[t[1]] + positions[t[2]]) / 3.0;
    boxes[f] = triangle_box(positions[t[0]], positions[t[1]], positions[t[2]]);
    faces_.push_back(static_cast<uint32_t>(f));
  }
  if (faces_.empty()) return;
  // Only a capacity hint; build still appends as many nodes as it needs.
  nodes_.reserve(2 * faces_.size() / kLeafFaces + 2);
  build(0, static_cast<uint32_t>(faces_.size()), centroids, boxes);
}

uint32_t TriangleBvh::build(uint32_t begin, uint32_t end, const std::vector<Vec3>& centroids,
                           const std::vector<Box>& boxes) {
  // The node is appended before its children, so the root is node 0, where distance starts.
  const uint32_t index = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({});
  // Leaf: a contiguous range of `faces_`; distance treats count > 0 as a leaf.
  if (end - begin <= kLeafFaces) {
    Box box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (uint32_t i = begin; i < end; ++i) box = merged(box, boxes[faces_[i]]);
    nodes_[index].box = box;
    nodes_[index].first = begin;
    nodes_[index].count = end - begin;
    return index;
  }
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t i = begin; i < end; ++i) {
    const Vec3& c = centroids[faces_[i]];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  // Axis with the largest centroid extent; on a tie the lower axis is kept.
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  }
  // Median partition, ties broken by face index so the tree is the same on every run. Example: 10
  // faces split 5 and 5, then each 5 splits 2 and 3, all leaves.
  const uint32_t middle = begin + (end - begin) / 2;
  std::nth_element(faces_.begin() + begin, faces_.begin() + middle, faces_.begin() + end, [&](uint32_t a, uint32_t b) {
    const double ca = centroids[a][axis], cb = centroids[b][axis];
    return ca != cb ? ca < cb : a < b;
  });
  const uint32_t left = build(begin, middle, centroids, boxes);
  const uint32_t right = build(middle, end, centroids, boxes);
  nodes_[index].left = left;
  nodes_[index].right = right;
  nodes_[index].box = merged(nodes_[left].box, nodes_[right].box);
  return index;
}

double TriangleBvh::distance(const Vec3& p, uint32_t& hint) const {
  if (nodes_.empty()) return INFINITY;
  double best = INFINITY;  // squared
  auto measure = [&](uint32_t f) {
    const Triangle& t = triangles_[f];
    const double d = norm_squared(closest_point_on_triangle(p, positions_[t[0]], positions_[t[1]], positions_[t[2]]) - p);
    if (d < best) {
      best = d;
      hint = f;
    }
  };
  // A valid hint is measured first, so best starts small and prunes more boxes; an out-of-range
  // hint is skipped. On return, hint holds the nearest face found.
  if (hint < triangles_.size()) measure(hint);
  // Each popped interior node pushes its two children, so the stack holds at most one pending
  // sibling per level plus the node being expanded.
  uint32_t stack[64];
  int depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const Node& node = nodes_[stack[--depth]];
    // Boxes at or beyond the best squared distance cannot hold a strictly nearer face.
    if (squared_distance_to_box(node.box, p) >= best) continue;
    if (node.count > 0) {
      for (uint32_t i = node.first; i < node.first + node.count; ++i) measure(faces_[i]);
      continue;
    }
    // Nearer child last, so it is visited first.
    const double dl = squared_distance_to_box(nodes_[node.left].box, p);
    const double dr = squared_distance_to_box(nodes_[node.right].box, p);
    if (dl < dr) {
      stack[depth++] = node.right;
      stack[depth++] = node.left;
    } else {
      stack[depth++] = node.left;
      stack[depth++] = node.right;
    }
  }
  // Only the final result takes a square root; all comparisons above use squared distances.
  return std::sqrt(best);
}

}  // namespace vorrel
