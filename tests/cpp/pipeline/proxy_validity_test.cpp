// Proxies that the moving stages used to tangle: each fixture made
// self-intersecting or collapsed faces before the validity guard ran after
// smoothing, projection and shrink-fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "io/dispatch.h"
#include "pipeline/proxy.h"
#include "surface/intersections.h"
#include "tests/cpp/support/test_files.h"

namespace vorrel {
namespace {

// A block 16 × 8 × 8 with a slot `width` wide and 5 deep cut into its top,
// turned off the grid axes so the slot walls cut the cells obliquely.
Mesh turned_slotted_block(double width) {
  const double a = 8.0 - width / 2.0, b = 8.0 + width / 2.0;
  const std::vector<std::array<double, 2>> outline{{0, 0}, {16, 0}, {16, 8}, {b, 8}, {b, 3}, {a, 3}, {a, 8}, {0, 8}};
  const std::vector<Triangle> cap{{1, 2, 3}, {1, 3, 4}, {0, 1, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 7}};
  const auto n = static_cast<uint32_t>(outline.size());
  Mesh mesh;
  for (double y : {0.0, 8.0}) {
    for (const auto& [x, z] : outline) mesh.positions.push_back({x, y, z});
  }
  for (const Triangle& t : cap) {
    mesh.indices.push_back({t[0], t[2], t[1]});
    mesh.indices.push_back({t[0] + n, t[1] + n, t[2] + n});
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    mesh.indices.push_back({i, j, j + n});
    mesh.indices.push_back({i, j + n, i + n});
  }
  // Rotations of 0.3, 0.2 and 0.1 radians about x, y and z.
  auto rotate = [](Vec3 p, int axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    Vec3 r = p;
    r[u] = c * p[u] - s * p[v];
    r[v] = s * p[u] + c * p[v];
    return r;
  };
  for (Vec3& p : mesh.positions) p = rotate(rotate(rotate(p, 0, 0.3), 1, 0.2), 2, 0.1);
  return mesh;
}

// A unit sphere of 20 · 4^levels triangles: far more vertices than a coarse
// voxel proxy has, so shrink-fit sends several proxy vertices to each one.
Mesh icosphere(int levels) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  Mesh m;
  m.positions = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                 {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  m.indices = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (Vec3& p : m.positions) p = p / norm(p);
  for (int level = 0; level < levels; ++level) {
    std::vector<Triangle> finer;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
    for (const Triangle& tri : m.indices) {
      uint32_t mid[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = tri[k], b = tri[(k + 1) % 3];
        auto [it, added] = midpoints.try_emplace({std::min(a, b), std::max(a, b)},
                                                 static_cast<uint32_t>(m.positions.size()));
        if (added) {
          const Vec3 p = m.positions[a] + m.positions[b];
          m.positions.push_back(p / norm(p));
        }
        mid[k] = it->second;
      }
      finer.push_back({tri[0], mid[0], mid[2]});
      finer.push_back({mid[0], tri[1], mid[1]});
      finer.push_back({mid[2], mid[1], tri[2]});
      finer.push_back({mid[0], mid[1], mid[2]});
    }
    m.indices = std::move(finer);
  }
  return m;
}

void expect_valid(const Mesh& proxy) {
  ASSERT_FALSE(proxy.indices.empty());
  EXPECT_TRUE(find_self_intersections(proxy.positions, proxy.indices).empty());
  size_t degenerate = 0;
  for (const Triangle& t : proxy.indices) {
    const Vec3 n = cross(proxy.positions[t[1]] - proxy.positions[t[0]], proxy.positions[t[2]] - proxy.positions[t[0]]);
    degenerate += norm(n) == 0.0;
  }
  EXPECT_EQ(degenerate, 0u);
}

TEST(ProxyValidity, SlotThreeCellsWideDoesNotFold) {
  const Mesh block = turned_slotted_block(3.0);
  ProxySettings settings;
  settings.voxel_res = 16;
  settings.smooth = 0;
  Expected<Mesh> proxy = build_proxy(block.positions, block.indices, settings);
  ASSERT_TRUE(proxy.ok());
  expect_valid(*proxy);
}

TEST(ProxyValidity, ShrinkFitDoesNotCollapseOntoSharedInputVertices) {
  const Mesh sphere = icosphere(3);
  ProxySettings settings;
  settings.voxel_res = 16;
  settings.use_sdf = false;
  Expected<Mesh> proxy = build_proxy(sphere.positions, sphere.indices, settings);
  ASSERT_TRUE(proxy.ok());
  expect_valid(*proxy);
}

// The teapot's sharp rims fold under the projection of the coarse preset.
TEST(ProxyValidity, SharpRimsOfAScanDoNotFold) {
  const std::string data = test::sample_data_dir();
  if (data.empty()) GTEST_SKIP() << "sample data not checked out";
  auto teapot = io::load_mesh_file(data + "/obj/teapot.obj");
  ASSERT_TRUE(teapot.ok());
  ProxySettings settings;
  settings.voxel_res = 64;
  settings.smooth = 3;
  Expected<Mesh> proxy = build_proxy(teapot.value().positions, teapot.value().indices, settings);
  ASSERT_TRUE(proxy.ok());
  expect_valid(*proxy);
}

}  // namespace
}  // namespace vorrel
