#pragma once
// Working structures and small helpers shared by the remesher's phases
// (split, collapse, flip, relax, cleanup) and its two iteration drivers.
//
// The working mesh never deletes a triangle or reuses an index during the
// iterations: removal flags a triangle, creation appends. Derived maps are
// rebuilt from the live triangles at the start of a pass and are not updated
// during it; touched sets keep one pass from editing a region twice. Every
// visiting order is fixed by sorted edge keys and triangle indices, so results
// never depend on hashing or on the thread count. The scans here run in
// parallel blocks whose finds are joined in block order. Prints nothing.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "base/parallel.h"
#include "base/vec3.h"
#include "surface/remesh/maps.h"
#include "surface/remesh/reach.h"

namespace vorrel {

// A set of vertex indices emptied in constant time by moving to a new stamp.
class TouchedSet {
 public:
  void clear();
  void insert(uint32_t v);
  bool contains(uint32_t v) const { return v < stamp_.size() && stamp_[v] == current_; }

 private:
  std::vector<uint32_t> stamp_;
  uint32_t current_ = 1;
};

// Edge (b, c) with its two live triangles t0 and t1 and their opposite
// corners a and g.
struct FlipQuad {
  uint32_t b, c, a, g, t0, t1;
};

// What a flip pass finds out about one map edge before flipping any.
struct FlipPlan {
  enum Kind : uint8_t { kNever, kQuad, kRejudge };
  enum Fold : uint8_t { kUntested, kFolds, kKeeps };
  FlipQuad quad{};
  uint64_t diagonal = 0;  // the new diagonal's map edge if it had a live triangle, else EdgeFaceMap::kNone
  Kind kind = kNever;
  Fold fold = kUntested;
  bool raises_angle = false;  // the flip raises the quad's small smallest angle
};

// One per remesh call; every pass reuses these buffers.
struct RemeshWorkspace {
  EdgeFaceMap edges;
  VertexFaceMap vertex_faces;
  TouchedSet touched;
  std::vector<uint32_t> ring_a, ring_b, noted;
  std::vector<uint32_t> valence;
  std::vector<uint8_t> stale;  // valence entries to recount before use
  std::vector<FlipPlan> flip_plans;
  std::vector<uint8_t> fixed;
  std::vector<double> face_cosines;  // per triangle, smallest_angle_cosine at the start of a flip pass
  std::vector<Vec3> face_normals, normals, relaxed, before_moves;
  FaceReach reach;  // built by the collapse and flip passes
  ReachScratch reach_scratch;
  std::vector<Triangle> added, guarded;
  std::vector<uint32_t> replaced;
};

struct EdgeCandidate {
  double length;
  uint64_t edge;  // index in the EdgeFaceMap the candidates were taken from
};

// Distinct vertices other than v of v's listed triangles that are live now.
void ring(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v, std::vector<uint32_t>& out);

// The size of ring(v), counted without sorting while the ring is short.
uint32_t valence(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v, std::vector<uint32_t>& scratch);

// Builds ws.vertex_faces and ws.edges from the current mesh.
void build_maps(const RemeshMesh& mesh, RemeshWorkspace& ws);

// Both orders are strict total orders (edge indices are distinct and numbered
// in key order, so they break length ties by key): the sorted sequence is
// unique, whatever algorithm and thread count produce it.
void sort_longest_first(std::vector<EdgeCandidate>& candidates);
void sort_shortest_first(std::vector<EdgeCandidate>& candidates);

// The unnormalised normal of every live triangle (removed ones are not read).
void compute_face_normals(const RemeshMesh& mesh, std::vector<Vec3>& face_normals);

// Sum of the normals of v's live triangles, added in increasing triangle
// order and once per corner v takes: the same additions, in the same order,
// as scattering every triangle's normal to its corners in index order.
Vec3 vertex_normal_sum(const VertexFaceMap& vertex_faces, std::span<const Vec3> face_normals, uint32_t v);

// The cosine of t's smallest corner angle, which is the largest of its three
// corner cosines; 1 for a triangle with a zero-length edge. A larger value
// means a smaller angle, so triangles compare without an arc cosine.
double smallest_angle_cosine(std::span<const Vec3> positions, const Triangle& t);

// Collapses and flips may lower a region's smallest angle only while it stays
// at least 25° (this is its cosine); below it they must not make it worse.
// The remesher's triangles then stay well shaped without refusing the edits
// that bring edge lengths to the target.
constexpr double kQualityAngleCosine = 0.9063077870366499;

inline Vec3 face_normal(Vec3 p0, Vec3 p1, Vec3 p2) { return cross(p1 - p0, p2 - p0); }

inline Vec3 face_normal(const RemeshMesh& mesh, const Triangle& t) {
  return face_normal(mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]);
}

inline double edge_length(const RemeshMesh& mesh, uint32_t a, uint32_t b) {
  return norm(mesh.positions[a] - mesh.positions[b]);
}

// Vertices a uint32 corner can name; any beyond are unused and left alone.
inline uint32_t indexable_vertex_count(const RemeshMesh& mesh) {
  return static_cast<uint32_t>(std::min<size_t>(mesh.positions.size(), std::numeric_limits<uint32_t>::max()));
}

inline bool repeats_corner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

inline bool contains(std::span<const uint32_t> list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The corner of t that is neither a nor b; none when every corner is a or b.
inline std::optional<uint32_t> third_corner(const Triangle& t, uint32_t a, uint32_t b) {
  for (uint32_t c : t) {
    if (c != a && c != b) return c;
  }
  return std::nullopt;
}

// Whether t runs along the edge from a to b (rather than from b to a).
inline bool runs_from(const Triangle& t, uint32_t a, uint32_t b) {
  for (int i = 0; i < 3; ++i) {
    if (t[i] == a && t[(i + 1) % 3] == b) return true;
  }
  return false;
}

inline uint64_t live_face_count(const RemeshMesh& mesh, std::span<const uint32_t> faces) {
  return static_cast<uint64_t>(std::count_if(faces.begin(), faces.end(), [&](uint32_t t) { return mesh.is_live(t); }));
}

inline uint32_t append_vertex(RemeshMesh& mesh, Vec3 p) {
  mesh.positions.push_back(p);
  return static_cast<uint32_t>(mesh.positions.size() - 1);
}

inline void append_triangle(RemeshMesh& mesh, Triangle t) {
  mesh.triangles.push_back(t);
  mesh.removed.push_back(0);
}

// Indices scanned per task by append_where.
constexpr size_t kScanBlock = 4096;

// Appends to `out` the values pick(i) has for i in [begin, end), in index
// order: blocks are scanned in parallel and their finds appended in block order.
template <class T, class Pick>
void append_where(size_t begin, size_t end, std::vector<T>& out, Pick&& pick) {
  if (begin >= end) return;
  const size_t blocks = (end - begin + kScanBlock - 1) / kScanBlock;
  const std::vector<std::vector<T>> found = parallel_collect<std::vector<T>>(blocks, [&](size_t block) {
    std::vector<T> kept;
    for (size_t i = begin + block * kScanBlock; i < std::min(end, begin + (block + 1) * kScanBlock); ++i) {
      if (std::optional<T> value = pick(i)) kept.push_back(*value);
    }
    return kept;
  });
  for (const std::vector<T>& block : found) out.insert(out.end(), block.begin(), block.end());
}

// Returns the edges of ws.edges (in key order) whose endpoints and length
// satisfy `keep`.
template <class Keep>
std::vector<EdgeCandidate> mapped_edges_where(const RemeshMesh& mesh, const RemeshWorkspace& ws, Keep&& keep) {
  std::vector<EdgeCandidate> candidates;
  append_where(0, ws.edges.size(), candidates, [&](size_t e) -> std::optional<EdgeCandidate> {
    const uint32_t a = ws.edges.lo(e), b = ws.edges.hi(e);
    const double length = edge_length(mesh, a, b);
    if (!keep(a, b, length)) return {};
    return EdgeCandidate{length, e};
  });
  return candidates;
}

}  // namespace vorrel
