#include "surface/remesh/collapse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorrel {
namespace {

// Edges of the built maps under the rule's collapse threshold, shortest first.
std::vector<EdgeCandidate> mapped_collapse_candidates(const RemeshMesh& mesh, const RemeshWorkspace& ws,
                                                      const LengthRule& rule, std::span<const double> curvature) {
  std::vector<EdgeCandidate> candidates = mapped_edges_where(mesh, ws, [&](uint32_t a, uint32_t b, double length) {
    return a != b && length < rule.collapse_below(curvature, a, b);
  });
  sort_shortest_first(candidates);
  return candidates;
}

// Collapse would turn a surrounding triangle of a or b over (outside the
// edge's own triangles) when one of them is moved to m.
bool collapse_folds_over(const RemeshMesh& mesh, const RemeshWorkspace& ws, uint32_t a, uint32_t b,
                         std::span<const uint32_t> edge_faces, Vec3 m) {
  for (uint32_t end : {a, b}) {
    for (uint32_t t : ws.vertex_faces.faces(end)) {
      if (!mesh.is_live(t) || contains(edge_faces, t)) continue;
      const Triangle& tri = mesh.triangles[t];
      Vec3 moved[3];
      for (int i = 0; i < 3; ++i) moved[i] = (tri[i] == a || tri[i] == b) ? m : mesh.positions[tri[i]];
      if (dot(face_normal(mesh, tri), face_normal(moved[0], moved[1], moved[2])) < 0.0) return true;
    }
  }
  return false;
}

uint64_t shared_count(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y) {
  uint64_t count = 0;
  for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    if (x[i] < y[j]) {
      ++i;
    } else if (y[j] < x[i]) {
      ++j;
    } else {
      ++count, ++i, ++j;
    }
  }
  return count;
}

// With a already moved to the midpoint (its old position `old_a`), whether
// the faces around a and b, b renamed to a, keep the region's smallest angle
// (see kQualityAngleCosine) and pass the local validity test. The angle test is
// the cheaper one and refuses most of what would fail, so it goes first.
bool collapse_is_valid(RemeshMesh& mesh, RemeshWorkspace& ws, uint32_t a, uint32_t b,
                       std::span<const uint32_t> edge_faces, Vec3 old_a) {
  ws.added.clear();
  ws.replaced.clear();
  for (uint32_t end : {a, b}) {
    for (uint32_t t : ws.vertex_faces.faces(end)) {
      if (!mesh.is_live(t)) continue;
      ws.replaced.push_back(t);
      if (contains(edge_faces, t)) continue;
      Triangle tri = mesh.triangles[t];
      for (uint32_t& c : tri) {
        if (c == b) c = a;
      }
      ws.added.push_back(tri);
    }
  }
  std::sort(ws.replaced.begin(), ws.replaced.end());
  ws.replaced.erase(std::unique(ws.replaced.begin(), ws.replaced.end()), ws.replaced.end());

  double after = kQualityAngleCosine;
  for (const Triangle& t : ws.added) after = std::max(after, smallest_angle_cosine(mesh.positions, t));
  if (after > kQualityAngleCosine) {
    const Vec3 moved = mesh.positions[a];
    mesh.positions[a] = old_a;
    double before = kQualityAngleCosine;
    for (uint32_t t : ws.replaced) before = std::max(before, smallest_angle_cosine(mesh.positions, mesh.triangles[t]));
    mesh.positions[a] = moved;
    if (after > before) return false;
  }
  return edit_is_valid(mesh, ws.reach, ws.added, ws.replaced, ws.reach_scratch);
}

void touch_live_corners(const RemeshMesh& mesh, RemeshWorkspace& ws, uint32_t v) {
  for (uint32_t t : ws.vertex_faces.faces(v)) {
    if (!mesh.is_live(t)) continue;
    for (uint32_t c : mesh.triangles[t]) ws.touched.insert(c);
  }
}

}  // namespace

namespace {

// collapse_edge with a moved to `at` rather than the midpoint.
bool collapse_edge_at(RemeshMesh& mesh, RemeshWorkspace& ws, uint32_t a, uint32_t b, CollapseTo to) {
  if (a == b) return false;
  const uint64_t e = ws.edges.find(a, b);
  if (e == EdgeFaceMap::kNone) return false;
  const std::span<const uint32_t> edge_faces = ws.edges.faces(e);
  if (live_face_count(mesh, edge_faces) < 2) return false;
  ring(mesh, ws.vertex_faces, a, ws.ring_a);
  ring(mesh, ws.vertex_faces, b, ws.ring_b);
  if (shared_count(ws.ring_a, ws.ring_b) != 2) return false;
  Vec3 m = (mesh.positions[a] + mesh.positions[b]) / 2.0;
  if (to == CollapseTo::kSharperEnd) {
    m = angle_deficit(mesh, ws.vertex_faces, a) >= angle_deficit(mesh, ws.vertex_faces, b) ? mesh.positions[a]
                                                                                           : mesh.positions[b];
  }
  if (collapse_folds_over(mesh, ws, a, b, edge_faces, m)) return false;

  const Vec3 kept = mesh.positions[a];
  mesh.positions[a] = m;
  if (!collapse_is_valid(mesh, ws, a, b, edge_faces, kept)) {
    mesh.positions[a] = kept;
    return false;
  }
  for (uint32_t t : edge_faces) mesh.removed[t] = 1;
  for (uint32_t t : ws.vertex_faces.faces(b)) {
    if (!mesh.is_live(t)) continue;
    Triangle& tri = mesh.triangles[t];
    for (uint32_t& c : tri) {
      if (c == b) c = a;
    }
    if (repeats_corner(tri)) mesh.removed[t] = 1;
  }
  for (uint32_t t : ws.replaced) {
    if (mesh.is_live(t)) ws.reach.insert(mesh, t);
  }
  return true;
}

}  // namespace

bool collapse_edge(RemeshMesh& mesh, RemeshWorkspace& ws, uint32_t a, uint32_t b) {
  return collapse_edge_at(mesh, ws, a, b, CollapseTo::kMidpoint);
}

namespace {

// Collapses the candidates taken from ws.edges in order, skipping any whose
// region an earlier collapse of the pass touched, until `limit` collapses;
// builds ws.reach and keeps it listing the mesh. Returns the number of
// collapses.
uint64_t collapse_in_order(RemeshMesh& mesh, RemeshWorkspace& ws, const std::vector<EdgeCandidate>& candidates,
                           uint64_t limit, CollapseTo to = CollapseTo::kMidpoint) {
  ws.reach.build(mesh);
  ws.touched.clear();
  uint64_t collapses = 0;
  for (const EdgeCandidate& candidate : candidates) {
    if (collapses == limit) break;
    const uint32_t a = ws.edges.lo(candidate.edge), b = ws.edges.hi(candidate.edge);
    if (ws.touched.contains(a) || ws.touched.contains(b)) continue;
    if (!collapse_edge_at(mesh, ws, a, b, to)) continue;
    ws.touched.insert(a);
    ws.touched.insert(b);
    touch_live_corners(mesh, ws, a);
    touch_live_corners(mesh, ws, b);
    ++collapses;
  }
  return collapses;
}

}  // namespace

std::vector<EdgeCandidate> collapse_candidates(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule,
                                               std::span<const double> curvature) {
  build_maps(mesh, ws);
  return mapped_collapse_candidates(mesh, ws, rule, curvature);
}

uint64_t collapse_pass(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule) {
  const std::vector<double> curvature = build_maps_and_curvature(mesh, ws, rule);
  return collapse_in_order(mesh, ws, mapped_collapse_candidates(mesh, ws, rule, curvature),
                           std::numeric_limits<uint64_t>::max());
}

uint64_t collapse_sliver_edges(RemeshMesh& mesh, RemeshWorkspace& ws, double below) {
  const double above_cosine = std::cos(below);
  build_maps(mesh, ws);
  std::vector<EdgeCandidate> candidates;
  append_where(0, mesh.triangles.size(), candidates, [&](size_t f) -> std::optional<EdgeCandidate> {
    const Triangle& t = mesh.triangles[f];
    if (!mesh.is_live(static_cast<uint32_t>(f)) || repeats_corner(t) || !(smallest_angle_cosine(mesh.positions, t) > above_cosine)) {
      return {};
    }
    int shortest = 0;
    double length = edge_length(mesh, t[0], t[1]);
    for (int i = 1; i < 3; ++i) {
      const double l = edge_length(mesh, t[i], t[(i + 1) % 3]);
      if (l < length) length = l, shortest = i;
    }
    return EdgeCandidate{length, ws.edges.find(t[shortest], t[(shortest + 1) % 3])};
  });
  sort_shortest_first(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const EdgeCandidate& x, const EdgeCandidate& y) { return x.edge == y.edge; }),
                   candidates.end());
  // Both ends lie on the surface a later stage projected them to; the one
  // with the larger angle deficit is the sharper feature and stays put.
  return collapse_in_order(mesh, ws, candidates, std::numeric_limits<uint64_t>::max(), CollapseTo::kSharperEnd);
}

uint64_t collapse_shortest(RemeshMesh& mesh, RemeshWorkspace& ws, uint64_t limit) {
  // Every edge of finite length is under an infinite threshold.
  const LengthRule every{.base = std::numeric_limits<double>::infinity()};
  uint64_t total = 0;
  while (total < limit) {
    build_maps(mesh, ws);
    const uint64_t collapses =
        collapse_in_order(mesh, ws, mapped_collapse_candidates(mesh, ws, every, {}), limit - total);
    if (collapses == 0) break;
    total += collapses;
  }
  return total;
}

}  // namespace vorrel
