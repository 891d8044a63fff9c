/*
 * Builds the list of faces at each vertex in offset-array form, and from it each triangle's
 * neighbour across each of its three edges.
 */
#include "surface/adjacency.h"

#include "base/parallel.h"

namespace vorrel {

FaceIncidence incident_faces(size_t vertex_count, std::span<const Triangle> triangles) {
  FaceIncidence incidence;
  // The count for vertex v goes into slot v + 1 and a prefix sum follows: one triangle (0,1,2)
  // gives counts [0,1,1,1], then offsets [0,1,2,3]. Every index must be below `vertex_count`.
  incidence.offsets.assign(vertex_count + 1, 0);
  for (const Triangle& t : triangles) {
    for (uint32_t v : t) ++incidence.offsets[v + 1];
  }
  for (size_t v = 0; v < vertex_count; ++v) incidence.offsets[v + 1] += incidence.offsets[v];
  incidence.faces.resize(incidence.offsets[vertex_count]);
  // Faces are written in increasing f, so each vertex's list is sorted and a repeated face sits
  // next to itself.
  std::vector<size_t> next(incidence.offsets.begin(), incidence.offsets.end() - 1);
  for (size_t f = 0; f < triangles.size(); ++f) {
    for (uint32_t v : triangles[f]) incidence.faces[next[v]++] = static_cast<uint32_t>(f);
  }
  return incidence;
}

std::array<uint32_t, 3> faces_across(std::span<const Triangle> triangles, const FaceIncidence& incidence, size_t f) {
  std::array<uint32_t, 3> across{kNoFace, kNoFace, kNoFace};
  for (size_t k = 0; k < 3; ++k) {
    // Edge k runs from corner k to corner k + 1.
    const uint32_t a = triangles[f][k], b = triangles[f][(k + 1) % 3];
    // The faces around corner a that also use b; a face using a twice is
    // listed twice and counted once.
    uint32_t other = kNoFace, users = 0, previous = kNoFace;
    for (uint32_t g : incidence.of(a)) {
      if (g == previous) continue;
      previous = g;
      const Triangle& t = triangles[g];
      if (t[0] != b && t[1] != b && t[2] != b) continue;
      ++users;
      if (g != f) other = g;
    }
    // Only an edge used by exactly two distinct faces gets a neighbour; border and non-manifold
    // edges keep kNoFace.
    if (users == 2) across[k] = other;
  }
  return across;
}

std::vector<std::array<uint32_t, 3>> edge_neighbours(std::span<const Triangle> triangles,
                                                     const FaceIncidence& incidence) {
  std::vector<std::array<uint32_t, 3>> across(triangles.size());
  // Each task writes only its own `across[f]` and only reads the shared input.
  parallel_for(0, triangles.size(), [&](size_t f) { across[f] = faces_across(triangles, incidence, f); });
  return across;
}

}  // namespace vorrel
