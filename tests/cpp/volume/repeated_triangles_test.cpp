#include "volume/repeated_triangles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

std::vector<uint32_t> distinct_of(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  auto distinct = distinct_triangles(positions, triangles);
  EXPECT_TRUE(distinct.ok());
  return distinct.ok() ? *distinct : std::vector<uint32_t>{};
}

// Which triangles count as repeats: equal coordinates in equal corner order,
// compared bit for bit, whichever vertices hold them.
TEST(DistinctTriangles, RepeatsAreEqualCornersInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},    {0, 0, 0},  {1, 0, 0},
                                       {-0.0, 0, 0}, {nan, 0, 0}, {nan, 0, 0}, {0, 0, 1}};
  struct Case {
    const char* what;
    std::vector<Triangle> triangles;
    std::vector<uint32_t> distinct;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"same indices", {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {0}},
      {"other vertices at the same coordinates", {{0, 1, 2}, {3, 4, 2}}, {0}},
      {"the same corners rotated", {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}, {0, 1, 2}},
      {"the same corners mirrored", {{0, 1, 2}, {0, 2, 1}}, {0, 1}},
      {"minus zero against zero", {{0, 1, 2}, {5, 1, 2}}, {0, 1}},
      {"NaN corners with the same bits", {{6, 1, 2}, {7, 1, 2}}, {0}},
      {"zero-area repeats", {{0, 0, 0}, {3, 3, 0}, {1, 1, 8}, {4, 4, 8}}, {0, 2}},
      {"the first of the later repeats", {{8, 1, 2}, {0, 1, 2}, {8, 1, 2}, {3, 4, 2}, {0, 1, 8}}, {0, 1, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(distinct_of(positions, c.triangles), c.distinct) << c.what;
}

// Many triangles drawn from few vertices, so that every triangle has dozens
// of repeats and the table's probe chains are long, against a sorted map.
TEST(DistinctTriangles, AgreesWithAMapForAnyThreadCount) {
  std::mt19937 rng(7);
  std::vector<Vec3> positions;
  for (int i = 0; i < 6; ++i) positions.push_back({static_cast<double>(i % 3), static_cast<double>(i / 3), 0});
  std::vector<Triangle> triangles(60000);
  const auto vertex = [&] { return static_cast<uint32_t>(rng() % 6u); };
  for (Triangle& t : triangles) t = {vertex(), vertex(), vertex()};
  std::map<std::array<uint64_t, 9>, uint32_t> first;
  std::vector<uint32_t> expected;
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    std::array<uint64_t, 9> bits;
    for (int k = 0; k < 3; ++k) {
      for (int axis = 0; axis < 3; ++axis) bits[3 * k + axis] = std::bit_cast<uint64_t>(positions[triangles[t][k]][axis]);
    }
    if (first.emplace(bits, t).second) expected.push_back(t);
  }
  ASSERT_EQ(expected.size(), 216u);
  const auto [single, multi] = testing::single_and_multi_threaded([&] { return distinct_of(positions, triangles); });
  EXPECT_EQ(single, expected);
  EXPECT_EQ(multi, expected);
}

TEST(DistinctTriangles, StopsWhenCancelled) {
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Triangle> triangles(1000, Triangle{0, 1, 2});
  std::atomic<bool> cancel{true};
  RunContext context;
  context.cancel = &cancel;
  auto distinct = distinct_triangles(positions, triangles, context);
  ASSERT_FALSE(distinct.ok());
  EXPECT_EQ(distinct.error().message, cancelled_error().message);
}

}  // namespace
}  // namespace vorrel
