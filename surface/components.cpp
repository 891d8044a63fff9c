/*
 * Joins the corners of every triangle in a union-find over vertex indices, then walks the faces in
 * order and gives each new root the next label, so labels follow each component's first face.
 */
#include "surface/components.h"

#include <algorithm>
#include <numeric>

namespace vorrel {
namespace {

// Path halving: each step points v at its grandparent, which shortens later searches.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

}  // namespace

FaceComponents face_components(std::span<const Triangle> triangles, size_t vertex_count) {
  std::vector<uint32_t> parent(vertex_count);
  std::iota(parent.begin(), parent.end(), 0u);
  for (const Triangle& t : triangles) {
    for (int k = 1; k < 3; ++k) {
      const uint32_t a = find_root(parent, t[0]), b = find_root(parent, t[k]);
      // The larger root joins the smaller, so a root is always the smallest vertex of its set.
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  constexpr uint32_t kUnlabelled = 0xFFFFFFFFu;
  std::vector<uint32_t> label_of_root(vertex_count, kUnlabelled);
  FaceComponents result;
  result.of_face.resize(triangles.size());
  for (size_t f = 0; f < triangles.size(); ++f) {
    uint32_t& label = label_of_root[find_root(parent, triangles[f][0])];
    if (label == kUnlabelled) label = result.count++;
    result.of_face[f] = label;
  }
  return result;
}

}  // namespace vorrel
