#include "surface/remesh/relax.h"

#include <atomic>
#include <cmath>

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

// The centroid of v's live triangles' centroids weighted by their areas
// (each triangle once); the mean of its ring when they have no area. Moving
// toward it evens out the triangle sizes and opens up small angles, which the
// plain ring mean does not do on a graded mesh.
Vec3 relaxation_centre(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, std::span<const Vec3> face_normals,
                       uint32_t v, std::vector<uint32_t>& neighbours) {
  const std::span<const uint32_t> faces = vertex_faces.faces(v);
  Vec3 weighted{};
  double area = 0.0;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (i > 0 && faces[i] == faces[i - 1]) continue;
    const Triangle& t = mesh.triangles[faces[i]];
    const double a = norm(face_normals[faces[i]]);
    weighted += a * (mesh.positions[t[0]] + mesh.positions[t[1]] + mesh.positions[t[2]]) / 3.0;
    area += a;
  }
  if (area > 0.0 && std::isfinite(area)) return weighted / area;
  Vec3 centre{};
  for (uint32_t w : neighbours) centre += mesh.positions[w];
  return centre / static_cast<double>(neighbours.size());
}

// v moved by `weight` towards its relaxation centre, along the tangent plane
// of its normal; v itself when its ring is empty.
Vec3 umbrella_step(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, std::span<const Vec3> face_normals,
                   uint32_t v, double weight, std::vector<uint32_t>& neighbours) {
  ring(mesh, vertex_faces, v, neighbours);
  if (neighbours.empty()) return mesh.positions[v];
  const Vec3 centre = relaxation_centre(mesh, vertex_faces, face_normals, v, neighbours);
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
