#include "surface/adjacency.h"

#include <utility>

#include "base/parallel.h"
#include "base/undirected_edge.h"

namespace vorrel {

FaceIncidence incident_faces(size_t vertex_count, std::span<const Triangle> triangles) {
  FaceIncidence incidence;
  incidence.offsets.assign(vertex_count + 1, 0);
  for (const Triangle& t : triangles) {
    for (uint32_t v : t) ++incidence.offsets[v + 1];
  }
  for (size_t v = 0; v < vertex_count; ++v) incidence.offsets[v + 1] += incidence.offsets[v];
  incidence.faces.resize(incidence.offsets[vertex_count]);
  std::vector<size_t> next(incidence.offsets.begin(), incidence.offsets.end() - 1);
  for (size_t f = 0; f < triangles.size(); ++f) {
    for (uint32_t v : triangles[f]) incidence.faces[next[v]++] = static_cast<uint32_t>(f);
  }
  return incidence;
}

std::vector<std::array<uint32_t, 3>> edge_neighbours(std::span<const Triangle> triangles) {
  // One entry per face side: (edge, 3·face + corner); sorting groups the
  // sides of each edge.
  std::vector<std::pair<UndirectedEdge, uint32_t>> sides(3 * triangles.size());
  parallel_for(0, triangles.size(), [&](size_t f) {
    for (size_t k = 0; k < 3; ++k) {
      sides[3 * f + k] = {make_undirected_edge(triangles[f][k], triangles[f][(k + 1) % 3]),
                          static_cast<uint32_t>(3 * f + k)};
    }
  });
  parallel_sort(sides.begin(), sides.end(), [](const auto& a, const auto& b) { return a < b; });
  std::vector<std::array<uint32_t, 3>> across(triangles.size(), {kNoFace, kNoFace, kNoFace});
  for (size_t i = 0; i < sides.size();) {
    size_t j = i;
    while (j < sides.size() && sides[j].first == sides[i].first) ++j;
    if (j - i == 2) {
      const uint32_t a = sides[i].second, b = sides[i + 1].second;
      across[a / 3][a % 3] = b / 3;
      across[b / 3][b % 3] = a / 3;
    }
    i = j;
  }
  return across;
}

}  // namespace vorrel
