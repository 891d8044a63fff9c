#include "surface/box_grid.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace vorrel {

int64_t BoxGrid::cell_of(double coordinate, int axis) const {
  const double u = std::floor((coordinate - min_[axis]) / cell_);
  // Written so that NaN lands in cell 0 rather than in an undefined cast.
  if (!(u > 0.0)) return 0;
  return static_cast<int64_t>(std::min(u, static_cast<double>(n_[axis] - 1)));
}

BoxGrid BoxGrid::build(std::span<const Box> boxes, double cell, std::span<const uint32_t> focus) {
  BoxGrid grid;
  if (boxes.empty()) return grid;
  Box all = boxes[0];
  for (const Box& b : boxes) {
    for (int axis = 0; axis < 3; ++axis) {
      all.lo[axis] = std::min(all.lo[axis], b.lo[axis]);
      all.hi[axis] = std::max(all.hi[axis], b.hi[axis]);
    }
  }
  const Vec3 extent = all.hi - all.lo;
  // At most about 4 cells per box: a sparse surface in a large bounding box
  // would otherwise make the empty cells dominate time and memory.
  const double budget = 4.0 * static_cast<double>(boxes.size()) + 1.0;
  const double volume = std::max(extent.x, 1e-300) * std::max(extent.y, 1e-300) * std::max(extent.z, 1e-300);
  grid.cell_ = std::max({cell, std::cbrt(volume / budget), std::max({extent.x, extent.y, extent.z}) / 1024.0});
  for (int axis = 0; axis < 3; ++axis) {
    grid.n_[axis] = static_cast<int64_t>(std::floor(extent[axis] / grid.cell_)) + 1;
  }
  grid.min_ = all.lo;
  std::vector<size_t> counts(static_cast<size_t>(grid.n_[0] * grid.n_[1] * grid.n_[2]) + 1, 0);
  auto for_cells = [&](const Box& b, auto&& fn) {
    const int64_t x0 = grid.cell_of(b.lo.x, 0), x1 = grid.cell_of(b.hi.x, 0);
    const int64_t y0 = grid.cell_of(b.lo.y, 1), y1 = grid.cell_of(b.hi.y, 1);
    const int64_t z0 = grid.cell_of(b.lo.z, 2), z1 = grid.cell_of(b.hi.z, 2);
    for (int64_t z = z0; z <= z1; ++z) {
      for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) fn(static_cast<size_t>(x + grid.n_[0] * (y + grid.n_[1] * z)));
      }
    }
  };
  std::vector<uint8_t> listed(boxes.size(), 1);
  if (!focus.empty()) {
    std::vector<uint8_t> near(counts.size() - 1, 0);
    const Vec3 pad{grid.cell_, grid.cell_, grid.cell_};
    for (uint32_t i : focus) for_cells(Box{boxes[i].lo - pad, boxes[i].hi + pad}, [&](size_t c) { near[c] = 1; });
    parallel_for_or_serial(0, boxes.size(), [&](size_t i) {
      bool touches = false;
      for_cells(boxes[i], [&](size_t c) { touches = touches || near[c]; });
      listed[i] = touches;
    });
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (listed[i]) for_cells(boxes[i], [&](size_t c) { ++counts[c + 1]; });
  }
  for (size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
  grid.items_.resize(counts.back());
  std::vector<size_t> next(counts.begin(), counts.end() - 1);
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (listed[i]) for_cells(boxes[i], [&](size_t c) { grid.items_[next[c]++] = static_cast<uint32_t>(i); });
  }
  grid.starts_ = std::move(counts);
  return grid;
}

}  // namespace vorrel
