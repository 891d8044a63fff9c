/*
 * Implements the shared remesher helpers: a vertex set emptied by advancing a stamp, neighbour
 * rings and valences read from the vertex-face map, map building, the two candidate orders,
 * per-face and per-vertex normals, and the smallest-angle cosine. Ring and valence skip triangles
 * that are no longer live, because the maps are not updated during a pass.
 */
#include "surface/remesh/workspace.h"

#include <cmath>

namespace vorrel {
namespace {

// Up to this many neighbours a linear search dedupes faster than sorting.
constexpr uint32_t kShortRing = 32;

}  // namespace

void TouchedSet::clear() {
  // When the stamp wraps to zero, old entries could match a reused stamp, so every slot is reset
  // and counting restarts at 1; zero is never current, so reset slots never count.
  if (++current_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0u);
    current_ = 1;
  }
}

void TouchedSet::insert(uint32_t v) {
  // Growing to at least double the size keeps repeated inserts of new vertices cheap; new slots
  // hold 0, never the current stamp.
  if (v >= stamp_.size()) stamp_.resize(std::max<size_t>(v + size_t{1}, stamp_.size() * 2), 0u);
  stamp_[v] = current_;
}

void ring(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v, std::vector<uint32_t>& out) {
  out.clear();
  for (uint32_t t : vertex_faces.faces(v)) {
    if (!mesh.is_live(t)) continue;
    for (uint32_t c : mesh.triangles[t]) {
      if (c != v) out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

uint32_t valence(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v, std::vector<uint32_t>& scratch) {
  uint32_t seen[kShortRing];
  uint32_t count = 0;
  for (uint32_t t : vertex_faces.faces(v)) {
    if (!mesh.is_live(t)) continue;
    for (uint32_t c : mesh.triangles[t]) {
      if (c == v || std::find(seen, seen + count, c) != seen + count) continue;
      // A 33rd distinct neighbour overflows `seen`, so the count falls back to the sorted ring.
      if (count == kShortRing) {
        ring(mesh, vertex_faces, v, scratch);
        return static_cast<uint32_t>(scratch.size());
      }
      seen[count++] = c;
    }
  }
  return count;
}

void build_maps(const RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.vertex_faces.build(mesh);
  ws.edges.build(mesh);
}

void sort_longest_first(std::vector<EdgeCandidate>& candidates) {
  parallel_sort(candidates.begin(), candidates.end(), [](const EdgeCandidate& x, const EdgeCandidate& y) {
    return x.length != y.length ? x.length > y.length : x.edge < y.edge;
  });
}

void sort_shortest_first(std::vector<EdgeCandidate>& candidates) {
  parallel_sort(candidates.begin(), candidates.end(), [](const EdgeCandidate& x, const EdgeCandidate& y) {
    return x.length != y.length ? x.length < y.length : x.edge < y.edge;
  });
}

void compute_face_normals(const RemeshMesh& mesh, std::vector<Vec3>& face_normals) {
  face_normals.resize(mesh.triangles.size());
  parallel_for(0, mesh.triangles.size(), [&](size_t t) {
    if (mesh.is_live(static_cast<uint32_t>(t))) face_normals[t] = face_normal(mesh, mesh.triangles[t]);
  });
}

Vec3 vertex_normal_sum(const VertexFaceMap& vertex_faces, std::span<const Vec3> face_normals, uint32_t v) {
  Vec3 sum{};
  for (uint32_t t : vertex_faces.faces(v)) sum += face_normals[t];
  return sum;
}

double smallest_angle_cosine(std::span<const Vec3> positions, const Triangle& t) {
  double largest = -1.0;
  for (int i = 0; i < 3; ++i) {
    const Vec3 p = positions[t[i]];
    const Vec3 e = positions[t[(i + 1) % 3]] - p, f = positions[t[(i + 2) % 3]] - p;
    const double lengths = norm(e) * norm(f);
    // A zero-length or NaN edge gives no angle; 1 reports it as the worst.
    if (!(lengths > 0.0)) return 1.0;
    largest = std::max(largest, dot(e, f) / lengths);
  }
  // Rounding can push a cosine just past 1.
  return std::min(largest, 1.0);
}

}  // namespace vorrel
