#pragma once
// The connectivity of a triangle list that the surface stages share: the
// faces around each vertex, the face across each edge, and each vertex's ring
// of neighbours (smoothing, the validity guard, the enclosure push-out). All
// are built from the indices alone, in linear time; indices must be below the
// vertex count (the callers check them). The parallel parts write one entry
// per vertex or face, so the tables are the same for any thread count.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"

namespace vorrel {

inline constexpr uint32_t kNoFace = 0xFFFFFFFFu;

// The faces using each vertex, in increasing order: vertex v's faces are
// faces[offsets[v] … offsets[v + 1]). A face is listed once per corner.
struct FaceIncidence {
  std::vector<size_t> offsets;
  std::vector<uint32_t> faces;

  std::span<const uint32_t> of(size_t v) const { return {faces.data() + offsets[v], faces.data() + offsets[v + 1]}; }
};

FaceIncidence incident_faces(size_t vertex_count, std::span<const Triangle> triangles);

// The face across each edge of face f (corner k to corner k + 1) when exactly
// two faces use that edge, else kNoFace.
std::array<uint32_t, 3> faces_across(std::span<const Triangle> triangles, const FaceIncidence& incidence, size_t f);

// Per face, the face across each of its edges (corner k to corner k + 1) when
// exactly two faces use that edge, else kNoFace. Parallel over faces, each
// writing its own entry. `incidence` is incident_faces of the same triangles.
std::vector<std::array<uint32_t, 3>> edge_neighbours(std::span<const Triangle> triangles,
                                                     const FaceIncidence& incidence);

// Each vertex's neighbours, vertex v's being vertices[offsets[v] … offsets[v + 1]),
// without repeats, in a fixed order: the incident triangles in increasing
// order, and within triangle (a, b, c) the neighbours b, c of a; a, c of b;
// b, a of c. Sums over a ring therefore do not depend on how the rings were
// built. Parallel over vertices.
struct VertexRings {
  std::vector<size_t> offsets;
  std::vector<uint32_t> vertices;

  std::span<const uint32_t> of(size_t v) const {
    return {vertices.data() + offsets[v], vertices.data() + offsets[v + 1]};
  }
};

VertexRings one_rings(size_t vertex_count, std::span<const Triangle> triangles);

}  // namespace vorrel
