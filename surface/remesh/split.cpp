#include "surface/remesh/split.h"

#include <cmath>
#include <limits>
#include <optional>

namespace vorrel {
namespace {

// A non-finite length would split forever without getting shorter.
bool splits_at(const LengthRule& rule, std::span<const double> curvature, uint32_t a, uint32_t b, double length) {
  return std::isfinite(length) && length > rule.split_above(curvature, a, b);
}

// Edges of the built maps over the rule's split threshold, longest first.
std::vector<EdgeCandidate> mapped_split_candidates(const RemeshMesh& mesh, const RemeshWorkspace& ws,
                                                   const LengthRule& rule, std::span<const double> curvature) {
  std::vector<EdgeCandidate> candidates = mapped_edges_where(
      mesh, ws, [&](uint32_t a, uint32_t b, double length) { return splits_at(rule, curvature, a, b, length); });
  sort_longest_first(candidates);
  return candidates;
}

// Splits the candidates taken from ws.edges in order, skipping any whose
// region an earlier split of the pass touched; returns the number of splits.
// Stops after `limit` splits.
uint64_t split_pass(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule, std::span<const double> curvature,
                    const std::vector<EdgeCandidate>& candidates,
                    uint64_t limit = std::numeric_limits<uint64_t>::max()) {
  ws.touched.clear();
  uint64_t splits = 0;
  for (const EdgeCandidate& candidate : candidates) {
    if (splits == limit) break;
    const uint32_t a = ws.edges.lo(candidate.edge), b = ws.edges.hi(candidate.edge);
    if (ws.touched.contains(a) || ws.touched.contains(b)) continue;
    const std::span<const uint32_t> faces = ws.edges.faces(candidate.edge);
    if (live_face_count(mesh, faces) == 0) continue;
    if (!(edge_length(mesh, a, b) > rule.split_above(curvature, a, b))) continue;
    if (mesh.positions.size() >= std::numeric_limits<uint32_t>::max()) break;  // no index left for a new vertex
    ws.noted.clear();
    for (uint32_t t : faces) {
      if (!mesh.is_live(t)) continue;
      if (auto e = third_corner(mesh.triangles[t], a, b)) ws.noted.push_back(*e);
    }
    // Only triangles repeating a or b are left: splitting would change nothing
    // and the phase would never end.
    if (ws.noted.empty()) continue;
    split_edge(mesh, ws.edges, candidate.edge);
    ws.touched.insert(a);
    ws.touched.insert(b);
    for (uint32_t v : ws.noted) ws.touched.insert(v);
    ++splits;
  }
  return splits;
}

// The curvature field changes with every split, so each pass reads the whole mesh.
uint64_t adaptive_split_phase(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule) {
  uint64_t total = 0;
  while (true) {
    const std::vector<double> curvature = build_maps_and_curvature(mesh, ws, rule);
    const uint64_t splits = split_pass(mesh, ws, rule, curvature, mapped_split_candidates(mesh, ws, rule, curvature));
    if (splits == 0) return total;
    total += splits;
  }
}

bool has_split_edge(const RemeshMesh& mesh, const LengthRule& rule, const Triangle& t) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t a = t[i], b = t[(i + 1) % 3];
    if (splits_at(rule, {}, a, b, edge_length(mesh, a, b))) return true;
  }
  return false;
}

// Keeps `listed` equal to the live triangles with an edge over the threshold,
// in index order: drops the removed ones and adds those appended from index
// `first_new` on. Vertices do not move during the split phase, so a kept
// triangle never changes its answer.
void update_split_triangles(const RemeshMesh& mesh, const LengthRule& rule, size_t first_new,
                            std::vector<uint32_t>& listed) {
  std::erase_if(listed, [&](uint32_t t) { return !mesh.is_live(t); });
  append_where(first_new, mesh.triangles.size(), listed, [&](size_t t) -> std::optional<uint32_t> {
    if (!mesh.is_live(static_cast<uint32_t>(t)) || !has_split_edge(mesh, rule, mesh.triangles[t])) return {};
    return static_cast<uint32_t>(t);
  });
}

// Every live triangle with a split edge is listed, so mapping only the listed
// triangles yields the same candidates, in the same order and with the same
// face lists, as mapping the whole mesh; a pass then costs the size of the
// region still being refined, not of the mesh.
uint64_t uniform_split_phase(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule) {
  std::vector<uint32_t> listed;
  size_t first_new = 0;
  uint64_t total = 0;
  while (true) {
    update_split_triangles(mesh, rule, first_new, listed);
    first_new = mesh.triangles.size();
    ws.edges.build_from(mesh, listed);
    std::vector<EdgeCandidate> candidates = mapped_edges_where(
        mesh, ws, [&](uint32_t a, uint32_t b, double length) { return splits_at(rule, {}, a, b, length); });
    sort_longest_first(candidates);
    const uint64_t splits = split_pass(mesh, ws, rule, {}, candidates);
    if (splits == 0) return total;
    total += splits;
  }
}

}  // namespace

void split_edge(RemeshMesh& mesh, const EdgeFaceMap& edges, uint64_t e) {
  const uint32_t a = edges.lo(e), b = edges.hi(e);
  const uint32_t m = append_vertex(mesh, (mesh.positions[a] + mesh.positions[b]) / 2.0);
  for (uint32_t t : edges.faces(e)) {
    if (!mesh.is_live(t)) continue;
    const Triangle tri = mesh.triangles[t];
    // A triangle repeating a or b has no opposite corner; it is left for the cleanup.
    const std::optional<uint32_t> opposite = third_corner(tri, a, b);
    if (!opposite) continue;
    const uint32_t u = runs_from(tri, a, b) ? a : b;
    const uint32_t v = u == a ? b : a;
    mesh.removed[t] = 1;
    append_triangle(mesh, {u, m, *opposite});
    append_triangle(mesh, {m, v, *opposite});
  }
}

std::vector<EdgeCandidate> split_candidates(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule,
                                            std::span<const double> curvature) {
  build_maps(mesh, ws);
  return mapped_split_candidates(mesh, ws, rule, curvature);
}

uint64_t split_phase(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule) {
  return rule.adaptive ? adaptive_split_phase(mesh, ws, rule) : uniform_split_phase(mesh, ws, rule);
}

uint64_t split_longest(RemeshMesh& mesh, RemeshWorkspace& ws, uint64_t limit) {
  // A zero base length puts every edge of positive length over the threshold.
  const LengthRule every{.base = 0.0};
  uint64_t total = 0;
  while (total < limit) {
    build_maps(mesh, ws);
    const uint64_t splits = split_pass(mesh, ws, every, {}, mapped_split_candidates(mesh, ws, every, {}), limit - total);
    if (splits == 0) break;
    total += splits;
  }
  return total;
}

}  // namespace vorrel
