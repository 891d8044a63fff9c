#include "surface/box_grid.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace vorrel {

int32_t BoxGrid::cell_of(double coordinate, int axis) const {
  const double u = std::floor((coordinate - min_[axis]) / cell_);
  // Written so that NaN lands in cell 0 rather than in an undefined cast.
  if (!(u > 0.0)) return 0;
  return static_cast<int32_t>(std::min(u, static_cast<double>(n_[axis] - 1)));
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
    // At most 1025 cells per axis by the rule above; an extent that overflows
    // to infinity (coordinates near ±1e308) or a NaN gives one cell.
    const double span = extent[axis] / grid.cell_;
    grid.n_[axis] = span >= 1.0 ? static_cast<int64_t>(std::floor(std::min(span, 1024.0))) + 1 : 1;
  }
  grid.min_ = all.lo;
  std::vector<size_t> counts(static_cast<size_t>(grid.n_[0] * grid.n_[1] * grid.n_[2]) + 1, 0);
  // Each box's cell range, found once, in parallel.
  struct Range {
    int32_t lo[3], hi[3];
  };
  std::vector<Range> ranges(boxes.size());
  parallel_for_or_serial(0, boxes.size(), [&](size_t i) {
    for (int axis = 0; axis < 3; ++axis) {
      ranges[i].lo[axis] = grid.cell_of(boxes[i].lo[axis], axis);
      ranges[i].hi[axis] = grid.cell_of(boxes[i].hi[axis], axis);
    }
  });
  auto for_cells = [&](const Range& r, auto&& fn) {
    for (int64_t z = r.lo[2]; z <= r.hi[2]; ++z) {
      for (int64_t y = r.lo[1]; y <= r.hi[1]; ++y) {
        for (int64_t x = r.lo[0]; x <= r.hi[0]; ++x) fn(static_cast<size_t>(x + grid.n_[0] * (y + grid.n_[1] * z)));
      }
    }
  };
  std::vector<uint8_t> listed(boxes.size(), 1);
  if (!focus.empty()) {
    std::vector<uint8_t> near(counts.size() - 1, 0);
    // The cells around the focus boxes, and the range they span: a box
    // outside that range is passed over without visiting its cells.
    Range span{};
    for (int axis = 0; axis < 3; ++axis) {
      span.lo[axis] = static_cast<int32_t>(grid.n_[axis]);
      span.hi[axis] = -1;
    }
    for (uint32_t i : focus) {
      Range r = ranges[i];
      for (int axis = 0; axis < 3; ++axis) {
        r.lo[axis] = std::max(r.lo[axis] - 1, 0);
        r.hi[axis] = static_cast<int32_t>(std::min<int64_t>(r.hi[axis] + 1, grid.n_[axis] - 1));
        span.lo[axis] = std::min(span.lo[axis], r.lo[axis]);
        span.hi[axis] = std::max(span.hi[axis], r.hi[axis]);
      }
      for_cells(r, [&](size_t c) { near[c] = 1; });
    }
    parallel_for_or_serial(0, boxes.size(), [&](size_t i) {
      const Range& r = ranges[i];
      bool touches = true;
      for (int axis = 0; axis < 3; ++axis) {
        touches = touches && r.hi[axis] >= span.lo[axis] && r.lo[axis] <= span.hi[axis];
      }
      if (touches) {
        touches = false;
        for_cells(r, [&](size_t c) { touches = touches || near[c]; });
      }
      listed[i] = touches;
    });
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (listed[i]) for_cells(ranges[i], [&](size_t c) { ++counts[c + 1]; });
  }
  for (size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
  grid.items_.resize(counts.back());
  std::vector<size_t> next(counts.begin(), counts.end() - 1);
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (listed[i]) for_cells(ranges[i], [&](size_t c) { grid.items_[next[c]++] = static_cast<uint32_t>(i); });
  }
  grid.starts_ = std::move(counts);
  return grid;
}

}  // namespace vorrel
