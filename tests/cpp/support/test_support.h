#pragma once
// Fixtures shared by the C++ tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/mesh.h"
#include "base/progress.h"

namespace vorrel::test {

// A clock the test moves by hand and a sink that records every write call.
struct FakeConsole {
  ProgressIo::Clock::time_point time{std::chrono::seconds(1000)};
  std::vector<std::string> writes;
  ProgressIo io{[](void* c) { return static_cast<FakeConsole*>(c)->time; },
                [](void* c, std::string_view line) { static_cast<FakeConsole*>(c)->writes.emplace_back(line); },
                this};
};

// A closed torus of rings × segments vertices with a deterministic wobble,
// so that smoothing and nearest-point queries have uneven work to do.
inline Mesh wobbly_torus(uint32_t rings, uint32_t segments) {
  const double pi = 3.14159265358979323846;
  Mesh mesh;
  for (uint32_t i = 0; i < rings; ++i) {
    for (uint32_t j = 0; j < segments; ++j) {
      double a = 2 * pi * i / rings;
      double b = 2 * pi * j / segments;
      double r = 0.5 + 0.05 * std::sin(7.0 * i + 3.0 * j);
      mesh.positions.push_back({(1 + r * std::cos(b)) * std::cos(a), (1 + r * std::cos(b)) * std::sin(a), r * std::sin(b)});
    }
  }
  auto at = [&](uint32_t i, uint32_t j) { return (i % rings) * segments + j % segments; };
  for (uint32_t i = 0; i < rings; ++i) {
    for (uint32_t j = 0; j < segments; ++j) {
      mesh.indices.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.indices.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// A closed box [lo, hi] of 8 corners (corner x + 2y + 4z for x, y, z in
// {0, 1}) and 12 outward triangles.
inline Mesh closed_box(Vec3 lo, Vec3 hi) {
  Mesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.positions.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  }
  mesh.indices = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
                  {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
  return mesh;
}

// The triangles of b appended to a, b's indices shifted past a's vertices.
inline Mesh joined(Mesh a, const Mesh& b) {
  const auto shift = static_cast<uint32_t>(a.positions.size());
  a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
  for (const Triangle& t : b.indices) a.indices.push_back({t[0] + shift, t[1] + shift, t[2] + shift});
  return a;
}

}  // namespace vorrel::test
