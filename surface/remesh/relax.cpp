#include "surface/remesh/relax.h"

#include <atomic>

namespace vorrel {
namespace {

// Edges of fewer than two live triangles fix both their ends; several edges
// may mark one vertex, each storing the same 1.
void mark_boundary_vertices(const RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.fixed.resize(mesh.positions.size());
  parallel_for(0, ws.fixed.size(), [&](size_t v) { ws.fixed[v] = 0; });
  parallel_for(0, ws.edges.size(), [&](size_t e) {
    const uint32_t lo = ws.edges.lo(e), hi = ws.edges.hi(e);
    if (lo == hi || live_face_count(mesh, ws.edges.faces(e)) >= 2) return;
    std::atomic_ref<uint8_t>(ws.fixed[lo]).store(1, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(ws.fixed[hi]).store(1, std::memory_order_relaxed);
  });
}

// v moved by `weight` towards the centre of its ring, along the tangent
// plane of its normal; v itself when its ring is empty.
Vec3 umbrella_step(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, std::span<const Vec3> face_normals,
                   uint32_t v, double weight, std::vector<uint32_t>& neighbours) {
  ring(mesh, vertex_faces, v, neighbours);
  if (neighbours.empty()) return mesh.positions[v];
  Vec3 centre{};
  for (uint32_t w : neighbours) centre += mesh.positions[w];
  centre = centre / static_cast<double>(neighbours.size());
  const Vec3 d = weight * (centre - mesh.positions[v]);
  Vec3 n = vertex_normal_sum(vertex_faces, face_normals, v);
  const double length = norm(n);
  if (length > 1e-12) n = n / length;
  return mesh.positions[v] + d - n * dot(n, d);
}

}  // namespace

void relax_tangential(RemeshMesh& mesh, RemeshWorkspace& ws, double weight) {
  build_maps(mesh, ws);
  mark_boundary_vertices(mesh, ws);
  compute_face_normals(mesh, ws.face_normals);
  const size_t indexable = indexable_vertex_count(mesh);
  ws.relaxed.resize(mesh.positions.size());
  // Each step reads the positions from before the pass only.
  parallel_for_chunks(0, mesh.positions.size(), [&](size_t first, size_t last) {
    std::vector<uint32_t> neighbours;
    for (size_t v = first; v < last; ++v) {
      ws.relaxed[v] = v < indexable && !ws.fixed[v]
                          ? umbrella_step(mesh, ws.vertex_faces, ws.face_normals, static_cast<uint32_t>(v), weight,
                                          neighbours)
                          : mesh.positions[v];
    }
  });
  mesh.positions.swap(ws.relaxed);
}

}  // namespace vorrel
