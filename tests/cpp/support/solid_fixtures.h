#pragma once
// Small closed solids for the audit, inside and stray-shell tests.

#include <cstdint>

#include "base/mesh.h"

namespace vorrel::test {

// Appends the closed, outward box [lo, hi] (8 vertices, 12 faces).
inline void add_box(Mesh& mesh, Vec3 lo, Vec3 hi) {
  const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
  for (int i = 0; i < 8; ++i) {
    mesh.positions.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  }
  const Triangle faces[12] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (Triangle t : faces) mesh.indices.push_back({t[0] + base, t[1] + base, t[2] + base});
}

inline void add_cube(Mesh& mesh, double lo, double hi) { add_box(mesh, {lo, lo, lo}, {hi, hi, hi}); }

// Appends the closed, outward tetrahedron with corners alternating on the cube [−s, s]³.
inline void add_tetrahedron(Mesh& mesh, double s) {
  const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
  mesh.positions.insert(mesh.positions.end(), {{s, s, s}, {-s, -s, s}, {-s, s, -s}, {s, -s, -s}});
  for (Triangle t : {Triangle{0, 2, 1}, Triangle{0, 1, 3}, Triangle{0, 3, 2}, Triangle{1, 2, 3}}) {
    mesh.indices.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
}

}  // namespace vorrel::test
