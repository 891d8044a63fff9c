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

// Each overlapping box is reported exactly once, whether cells are smaller or
// larger than most boxes or made coarse by a small cell budget.
TEST(BoxGrid, ReportsEveryOverlappingBoxOnce) {
  const std::vector<Box> boxes = scattered_boxes(3000, 7);
  struct Case {
    std::string name;
    double cell;
    size_t max_cells;
  };
  const std::vector<Case> cases = {
      {"small cells", 0.05, 0},
      {"cells wider than most boxes", 1.0, 0},
      {"small cells, a budget of 27 cells", 0.05, 27},
      {"small cells, a budget of a million cells", 0.05, 1000000},
  };
  for (const Case& c : cases) {
    const BoxGrid grid = BoxGrid::build(boxes, c.cell, c.max_cells);
    for (uint32_t q : {0u, 5u, 97u, 194u, 1500u, 2999u}) {
      std::vector<uint32_t> got = reported(grid, boxes[q], boxes);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, overlapping(boxes[q], boxes)) << c.name << ", query " << q;
    }
  }
}

// any_overlapping agrees with a plain search, also for queries that only
// touch a box, lie in an empty cell of the grid, or lie outside it.
TEST(BoxGrid, AnyOverlappingAgreesWithAPlainSearch) {
  const std::vector<Box> boxes = {{{0, 0, 0}, {1, 1, 1}}, {{4, 4, 0}, {5, 5, 1}}, {{0, 4, 0}, {0.5, 4.5, 0.5}}};
  const BoxGrid grid = BoxGrid::build(boxes, 0.5);
  const std::vector<Box> queries = {
      {{0.5, 0.5, 0.5}, {0.6, 0.6, 0.6}},  // inside a box
      {{1.0, 1.0, 1.0}, {2.0, 2.0, 2.0}},  // touching a corner
      {{2.0, 2.0, 0.0}, {3.0, 3.0, 1.0}},  // an empty cell between the boxes
      {{0.6, 4.6, 0.6}, {0.9, 4.9, 0.9}},  // a cell with a box that it misses
      {{9.0, 9.0, 9.0}, {10.0, 10.0, 10.0}},  // beyond the grid
      {{-1.0, -1.0, -1.0}, {6.0, 6.0, 2.0}},  // over everything
  };
  for (size_t q = 0; q < queries.size(); ++q) {
    EXPECT_EQ(grid.any_overlapping(queries[q], boxes), !overlapping(queries[q], boxes).empty()) << "query " << q;
  }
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

// A grid built from a box function lists the same boxes in the same order as
// one built from the stored boxes, and each cell's list is increasing (the
// cell starts are shifted back after the fill).
TEST(BoxGrid, BoxFunctionBuildsTheSameGrid) {
  const std::vector<Box> boxes = scattered_boxes(5000, 11);
  for (const size_t max_cells : {size_t{0}, size_t{27}}) {
    const BoxGrid stored = BoxGrid::build(boxes, 0.05, max_cells);
    const BoxGrid computed = BoxGrid::build(boxes.size(), [&](size_t k) { return boxes[k]; }, 0.05, max_cells);
    for (uint32_t q = 0; q < boxes.size(); q += 37) {
      std::vector<uint32_t> a, b;
      stored.for_each_near(boxes[q], [&](uint32_t i) { a.push_back(i); });
      computed.for_each_near(boxes[q], [&](uint32_t i) { b.push_back(i); });
      EXPECT_EQ(a, b) << "query " << q << ", budget " << max_cells;
      std::vector<uint32_t> got = reported(computed, boxes[q], boxes);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, overlapping(boxes[q], boxes)) << "query " << q << ", budget " << max_cells;
    }
    // A point query meets one cell: its boxes come in increasing order.
    for (uint32_t q = 0; q < boxes.size(); q += 53) {
      std::vector<uint32_t> cell;
      computed.for_each_near({boxes[q].lo, boxes[q].lo}, [&](uint32_t i) { cell.push_back(i); });
      EXPECT_TRUE(std::is_sorted(cell.begin(), cell.end())) << "query " << q;
      EXPECT_NE(std::find(cell.begin(), cell.end(), q), cell.end()) << "query " << q;
    }
  }
}

}  // namespace
}  // namespace vorrel
