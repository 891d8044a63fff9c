#include "surface/remesh/cleanup.h"

#include <limits>

#include <fmt/format.h>
#include "base/progress.h"

namespace vorrel {
namespace {

uint64_t remove_inverted(RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.vertex_faces.build(mesh);
  compute_face_normals(mesh, ws.face_normals);
  ws.normals.resize(mesh.positions.size());
  parallel_map(ws.normals,
               [&](size_t v) { return vertex_normal_sum(ws.vertex_faces, ws.face_normals, static_cast<uint32_t>(v)); });
  // The normals are summed before any removal, and a test reads no other
  // triangle's flag, so the tests are independent.
  const uint64_t live_before = mesh.live_count();
  parallel_for(0, mesh.triangles.size(), [&](size_t t) {
    if (!mesh.is_live(static_cast<uint32_t>(t))) return;
    const Triangle& tri = mesh.triangles[t];
    const Vec3 corners = ws.normals[tri[0]] + ws.normals[tri[1]] + ws.normals[tri[2]];
    if (dot(ws.face_normals[t], corners) < 0.0) mesh.removed[t] = 1;
  });
  return live_before - mesh.live_count();
}

uint64_t remove_surplus_non_manifold(RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.edges.build(mesh);
  uint64_t count = 0;
  for (uint64_t e = 0; e < ws.edges.size(); ++e) {
    uint64_t kept = 0;
    for (uint32_t t : ws.edges.faces(e)) {
      if (!mesh.is_live(t)) continue;
      if (++kept > 2) {
        mesh.removed[t] = 1;
        ++count;
      }
    }
  }
  return count;
}

void remove_degenerate(RemeshMesh& mesh) {
  parallel_for(0, mesh.triangles.size(), [&](size_t t) {
    if (!mesh.is_live(static_cast<uint32_t>(t))) return;
    const Triangle& tri = mesh.triangles[t];
    if (repeats_corner(tri) || norm_squared(face_normal(mesh, tri)) < 1e-20) mesh.removed[t] = 1;
  });
}

}  // namespace

Mesh cleanup_remesh(RemeshMesh& mesh, RemeshWorkspace& ws, const RunContext& context) {
  remove_degenerate(mesh);
  uint64_t count = remove_inverted(mesh, ws);
  count += remove_surplus_non_manifold(mesh, ws);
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
    for (uint32_t c : mesh.triangles[t]) renumber[c] = 0;
    mesh.triangles[kept_triangles++] = mesh.triangles[t];
  }
  mesh.triangles.resize(kept_triangles);
  uint32_t kept_vertices = 0;
  for (size_t v = 0; v < renumber.size(); ++v) {
    if (renumber[v] == kUnused) continue;
    renumber[v] = kept_vertices;
    mesh.positions[kept_vertices++] = mesh.positions[v];
  }
  mesh.positions.resize(kept_vertices);
  for (Triangle& tri : mesh.triangles) {
    for (uint32_t& c : tri) c = renumber[c];
  }
  mesh.removed.assign(kept_triangles, 0);
}

}  // namespace vorrel
