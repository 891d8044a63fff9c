/*
 * Finishes the remesh in a fixed order: triangles that repeat a corner are marked first, so the
 * surplus scan that follows skips them and they never take one of an edge's two kept slots. The
 * scan then rebuilds the edge map and keeps at most two live triangles per edge. compact() then
 * drops removed triangles and unreferenced vertices, and the arrays are moved into the returned
 * Mesh.
 */
#include "surface/remesh/cleanup.h"

#include <limits>

#include <fmt/format.h>
#include "base/progress.h"

namespace vorrel {
namespace {

uint64_t remove_surplus_non_manifold(RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.edges.build(mesh);
  uint64_t count = 0;
  for (uint64_t e = 0; e < ws.edges.size(); ++e) {
    uint64_t kept = 0;
    for (uint32_t t : ws.edges.faces(e)) {
      if (!mesh.is_live(t)) continue;
      // The first two live triangles in the order ws.edges lists them stay; with four live ones
      // t3, t5, t8, t9, it removes t8 and t9. A triangle removed here is no longer live when a
      // later edge is counted.
      if (++kept > 2) {
        mesh.removed[t] = 1;
        ++count;
      }
    }
  }
  return count;
}

// A triangle repeating a corner covers no area and no edge of the surface
// needs it, so removing it never opens the surface; a flat triangle with three
// distinct corners does close its edges and stays.
void remove_repeated_corners(RemeshMesh& mesh) {
  parallel_for(0, mesh.triangles.size(), [&](size_t t) {
    if (mesh.is_live(static_cast<uint32_t>(t)) && repeats_corner(mesh.triangles[t])) mesh.removed[t] = 1;
  });
}

}  // namespace

Mesh cleanup_remesh(RemeshMesh& mesh, RemeshWorkspace& ws, const RunContext& context) {
  remove_repeated_corners(mesh);
  const uint64_t count = remove_surplus_non_manifold(mesh, ws);
  if (count > 0) write_console(fmt::format("    Cleanup: removed {} bad triangles\n", count), *context.io);
  compact(mesh);
  return Mesh{std::move(mesh.positions), std::move(mesh.triangles)};
}

void compact(RemeshMesh& mesh) {
  constexpr uint32_t kUnused = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> renumber(mesh.positions.size(), kUnused);
  size_t kept_triangles = 0;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (!mesh.is_live(static_cast<uint32_t>(t))) continue;
    // Marks each vertex a live triangle uses; the real numbers come in the next loop.
    for (uint32_t c : mesh.triangles[t]) renumber[c] = 0;
    // kept_triangles never passes t, so shifting down in place keeps the triangles in order.
    mesh.triangles[kept_triangles++] = mesh.triangles[t];
  }
  mesh.triangles.resize(kept_triangles);
  uint32_t kept_vertices = 0;
  for (size_t v = 0; v < renumber.size(); ++v) {
    if (renumber[v] == kUnused) continue;
    // With vertex 1 unreferenced among 0..3, the map is 0→0, 2→1, 3→2.
    renumber[v] = kept_vertices;
    mesh.positions[kept_vertices++] = mesh.positions[v];
  }
  mesh.positions.resize(kept_vertices);
  for (Triangle& tri : mesh.triangles) {
    for (uint32_t& c : tri) c = renumber[c];
  }
  // Every remaining triangle is live, so the flags are all cleared.
  mesh.removed.assign(kept_triangles, 0);
}

}  // namespace vorrel
