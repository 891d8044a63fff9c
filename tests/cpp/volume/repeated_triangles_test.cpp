#include "volume/repeated_triangles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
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
// of repeats and the table's probe chains are long, against a sorted map. The
// triangles span several of the chunks filtered by their indices, and every
// position is held by two vertices, so repeats with other indices are found
// across chunks.
TEST(DistinctTriangles, AgreesWithAMapForAnyThreadCount) {
  std::mt19937 rng(7);
  std::vector<Vec3> positions;
  for (int i = 0; i < 12; ++i) positions.push_back({static_cast<double>(i % 3), static_cast<double>(i % 6 / 3), 0});
  std::vector<Triangle> triangles(60000);
  const auto vertex = [&] { return static_cast<uint32_t>(rng() % 12u); };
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

// The index filter alone: tiled copies of an index array, longer than several
// of its first chunks, shrink to the first copy; a list without repeats and one
// whose repeats are only of coordinates (other vertices) stay whole.
TEST(WithoutIndexRepeats, DropsOnlyLaterCopiesOfTheSameIndices) {
  std::mt19937 rng(3);
  std::vector<Triangle> unit(1000);
  for (uint32_t i = 0; i < unit.size(); ++i) unit[i] = {i, i + 1 + static_cast<uint32_t>(rng() % 50), i + 60};
  std::vector<Triangle> tiled;
  for (int copy = 0; copy < 70; ++copy) tiled.insert(tiled.end(), unit.begin(), unit.end());
  std::vector<uint32_t> first_copy(unit.size());
  std::iota(first_copy.begin(), first_copy.end(), 0u);
  std::vector<Triangle> shifted;  // every copy on other vertices
  for (uint32_t copy = 0; copy < 70; ++copy) {
    for (const Triangle& t : unit) shifted.push_back({t[0] + 2000 * copy, t[1] + 2000 * copy, t[2] + 2000 * copy});
  }
  std::vector<uint32_t> all(shifted.size());
  std::iota(all.begin(), all.end(), 0u);
  const auto [single, multi] = testing::single_and_multi_threaded([&] {
    auto from_tiled = without_index_repeats(tiled);
    auto from_shifted = without_index_repeats(shifted);
    EXPECT_TRUE(from_tiled.ok() && from_shifted.ok());
    return std::array{*from_tiled, *from_shifted};
  });
  for (const auto& result : {single, multi}) {
    EXPECT_EQ(result[0], first_copy);
    EXPECT_EQ(result[1], all);
  }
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
