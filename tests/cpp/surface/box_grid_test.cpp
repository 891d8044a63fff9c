#include "surface/box_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"

namespace vorrel {
namespace {

// Boxes of mixed sizes scattered over a thin slab, a few of them long, so
// that boxes span several cells and cell layers.
std::vector<Box> scattered_boxes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> along(0.0, 10.0), across(0.0, 0.5), size(0.01, 0.3);
  std::vector<Box> boxes;
  for (size_t i = 0; i < count; ++i) {
    const Vec3 lo{along(random), along(random), across(random)};
    const double stretch = i % 97 == 0 ? 12.0 : 1.0;
    boxes.push_back({lo, lo + Vec3{size(random) * stretch, size(random), size(random) * stretch}});
  }
  return boxes;
}

std::vector<uint32_t> reported(const BoxGrid& grid, const Box& query, std::span<const Box> boxes) {
  std::vector<uint32_t> items;
  grid.for_each_overlapping(query, boxes, [&](uint32_t item) { items.push_back(item); });
  return items;
}

std::vector<uint32_t> overlapping(const Box& query, std::span<const Box> boxes) {
  std::vector<uint32_t> items;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes_overlap(query, boxes[i])) items.push_back(static_cast<uint32_t>(i));
  }
  return items;
}

// Each overlapping box is reported exactly once: over the whole set, and
// with a focus for queries taken from the focus boxes themselves.
TEST(BoxGrid, ReportsEveryOverlappingBoxOnce) {
  const std::vector<Box> boxes = scattered_boxes(3000, 7);
  std::vector<uint32_t> focus;
  for (uint32_t i = 0; i < boxes.size(); i += 211) focus.push_back(i);
  struct Case {
    std::string name;
    double cell;
    std::vector<uint32_t> focus;
  };
  const std::vector<Case> cases = {
      {"all boxes, small cells", 0.05, {}},
      {"all boxes, cells wider than most boxes", 1.0, {}},
      {"focus", 0.1, focus},
  };
  for (const Case& c : cases) {
    const BoxGrid grid = BoxGrid::build(boxes, c.cell, c.focus);
    const std::vector<uint32_t> queries = c.focus.empty() ? std::vector<uint32_t>{0, 5, 97, 194, 1500, 2999} : c.focus;
    for (uint32_t q : queries) {
      std::vector<uint32_t> got = reported(grid, boxes[q], boxes);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, overlapping(boxes[q], boxes)) << c.name << ", query " << q;
    }
  }
}

// A focus far smaller than the set lists only boxes near it (within two
// requested cells of the focus boxes): a query far away sees none of the
// many boxes there.
TEST(BoxGrid, FocusLeavesDistantBoxesOut) {
  const std::vector<Box> boxes = scattered_boxes(2000, 11);
  const uint32_t focus = 3;
  const double cell = 0.1;
  const BoxGrid grid = BoxGrid::build(boxes, cell, std::vector<uint32_t>{focus});
  const Vec3 reach{2.0 * cell, 2.0 * cell, 2.0 * cell};
  const Box near_focus{boxes[focus].lo - reach, boxes[focus].hi + reach};
  const Box far = boxes[focus].lo.x < 5.0 ? Box{{6.0, 0.0, 0.0}, {10.0, 10.0, 0.5}} : Box{{0.0, 0.0, 0.0}, {4.0, 10.0, 0.5}};
  ASSERT_GT(overlapping(far, boxes).size(), 100u);
  size_t seen = 0;
  grid.for_each_near(far, [&](uint32_t item) {
    ++seen;
    EXPECT_TRUE(boxes_overlap(boxes[item], near_focus)) << "box " << item;
  });
  EXPECT_LT(seen, 20u);
}

// The items come in the same order for any thread count (the buckets are
// filled by slabs of cell layers in parallel).
TEST(BoxGrid, QueriesVisitTheSameOrderForAnyThreadCount) {
  const std::vector<Box> boxes = scattered_boxes(20000, 3);
  auto visits = [&](size_t threads) {
    ThreadCap cap(threads);
    const BoxGrid grid = BoxGrid::build(boxes, 0.05);
    std::vector<uint32_t> order;
    for (uint32_t q = 0; q < boxes.size(); q += 101) grid.for_each_near(boxes[q], [&](uint32_t i) { order.push_back(i); });
    return order;
  };
  const std::vector<uint32_t> one = visits(1);
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(visits(2), one);
  EXPECT_EQ(visits(4), one);
}

}  // namespace
}  // namespace vorrel
