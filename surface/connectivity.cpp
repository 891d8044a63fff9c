#include "surface/connectivity.h"

#include <algorithm>

#include "base/parallel.h"

namespace vorrel {
namespace {

void insert_unique(uint32_t* ring, size_t& size, uint32_t u) {
  if (std::find(ring, ring + size, u) == ring + size) ring[size++] = u;
}

// Replays, for vertex v only, the six ring insertions of each triangle in
// triangle order; other vertices' insertions cannot affect v's ring, so every
// ring can be built independently.
size_t fill_ring(uint32_t v, std::span<const uint32_t> incident, std::span<const Triangle> triangles,
                 uint32_t* ring) {
  size_t size = 0;
  for (size_t i = 0; i < incident.size(); ++i) {
    if (i > 0 && incident[i] == incident[i - 1]) continue;
    auto [a, b, c] = triangles[incident[i]];
    if (a == v) insert_unique(ring, size, b);
    if (b == v) insert_unique(ring, size, a);
    if (b == v) insert_unique(ring, size, c);
    if (c == v) insert_unique(ring, size, b);
    if (c == v) insert_unique(ring, size, a);
    if (a == v) insert_unique(ring, size, c);
  }
  return size;
}

void fill_incidence(FaceIncidence& incidence, size_t vertex_count, std::span<const Triangle> triangles,
                    std::span<const uint8_t> removed, std::vector<size_t>& cursor, size_t max_ranges) {
  const auto kept = [&](size_t f) { return removed.empty() || removed[f] == 0; };
  const auto emit = [&](uint32_t f, auto&& put) {
    for (uint32_t v : triangles[f]) put(v, f);
  };
  fill_face_buckets(triangles.size(), kept, vertex_count, emit, incidence.offsets, cursor, incidence.faces,
                    max_ranges);
}

}  // namespace

// The stages that build the incidence once per call hold it beside large
// meshes; one range keeps their scratch at one cursor per vertex.
FaceIncidence incident_faces(size_t vertex_count, std::span<const Triangle> triangles) {
  FaceIncidence incidence;
  std::vector<size_t> cursor;
  fill_incidence(incidence, vertex_count, triangles, {}, cursor, 1);
  return incidence;
}

void fill_incident_faces(FaceIncidence& incidence, size_t vertex_count, std::span<const Triangle> triangles,
                         std::span<const uint8_t> removed, std::vector<size_t>& cursor) {
  fill_incidence(incidence, vertex_count, triangles, removed, cursor, 8);
}

std::array<uint32_t, 3> faces_across(std::span<const Triangle> triangles, const FaceIncidence& incidence, size_t f) {
  std::array<uint32_t, 3> across{kNoFace, kNoFace, kNoFace};
  for (size_t k = 0; k < 3; ++k) {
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
    if (users == 2) across[k] = other;
  }
  return across;
}

std::vector<std::array<uint32_t, 3>> edge_neighbours(std::span<const Triangle> triangles,
                                                     const FaceIncidence& incidence) {
  std::vector<std::array<uint32_t, 3>> across(triangles.size());
  parallel_for(0, triangles.size(), [&](size_t f) { across[f] = faces_across(triangles, incidence, f); });
  return across;
}

VertexRings one_rings(size_t vertex_count, std::span<const Triangle> triangles) {
  const FaceIncidence incidence = incident_faces(vertex_count, triangles);
  // Each incidence adds at most two neighbours: rings are filled in place with
  // that capacity and then packed.
  std::vector<uint32_t> slots(2 * incidence.faces.size());
  std::vector<size_t> sizes(vertex_count);
  parallel_for(0, vertex_count, [&](size_t v) {
    sizes[v] = fill_ring(static_cast<uint32_t>(v), incidence.of(v), triangles, slots.data() + 2 * incidence.offsets[v]);
  });
  VertexRings rings;
  rings.offsets.assign(vertex_count + 1, 0);
  for (size_t v = 0; v < vertex_count; ++v) rings.offsets[v + 1] = rings.offsets[v] + sizes[v];
  rings.vertices.resize(rings.offsets[vertex_count]);
  parallel_for(0, vertex_count, [&](size_t v) {
    const uint32_t* ring = slots.data() + 2 * incidence.offsets[v];
    std::copy(ring, ring + sizes[v], rings.vertices.begin() + static_cast<std::ptrdiff_t>(rings.offsets[v]));
  });
  return rings;
}

}  // namespace vorrel
