#include "surface/box_grid.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"

namespace vorrel {

namespace {

struct Range {
  int32_t lo[3], hi[3];
};

// Slabs of cell layers filled in parallel; fixed so the work split never
// depends on the pool.
constexpr size_t kSlabs = 64;

Box bounds_of(size_t count, absl::FunctionRef<Box(size_t)> box_of) {
  Box all = box_of(0);
  for (size_t k = 1; k < count; ++k) {
    const Box box = box_of(k);
    for (int axis = 0; axis < 3; ++axis) {
      all.lo[axis] = std::min(all.lo[axis], box.lo[axis]);
      all.hi[axis] = std::max(all.hi[axis], box.hi[axis]);
    }
  }
  return all;
}

}  // namespace

BoxGrid BoxGrid::build(std::span<const Box> boxes, double cell, size_t max_cells) {
  return build(boxes.size(), [&](size_t k) { return boxes[k]; }, cell, max_cells);
}

// The boxes' cell ranges are found again in each pass rather than kept, and
// the cells' starts double as fill cursors: for a mesh of millions of faces
// either copy would cost more than the grid itself.
BoxGrid BoxGrid::build(size_t count, absl::FunctionRef<Box(size_t)> box_of, double cell, size_t max_cells) {
  BoxGrid grid;
  if (count == 0) return grid;
  const Box all = bounds_of(count, box_of);
  const Vec3 extent = all.hi - all.lo;
  // At most about 4 cells per box: a sparse surface in a large bounding box
  // would otherwise make the empty cells dominate time and memory.
  const double budget =
      max_cells != 0 ? static_cast<double>(max_cells) : 4.0 * static_cast<double>(count) + 1.0;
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
  const auto range_of = [&](size_t k) {
    const Box box = box_of(k);
    Range r;
    for (int axis = 0; axis < 3; ++axis) {
      r.lo[axis] = grid.cell_of(box.lo[axis], axis);
      r.hi[axis] = grid.cell_of(box.hi[axis], axis);
    }
    return r;
  };
  auto for_cells = [&](const Range& r, auto&& fn) {
    for (int64_t z = r.lo[2]; z <= r.hi[2]; ++z) {
      for (int64_t y = r.lo[1]; y <= r.hi[1]; ++y) {
        for (int64_t x = r.lo[0]; x <= r.hi[0]; ++x) fn(static_cast<size_t>(x + grid.n_[0] * (y + grid.n_[1] * z)));
      }
    }
  };
  // Filled by slabs of cell layers along z, in parallel: each slab owns the
  // cells of its layers and takes its boxes in increasing order, so every
  // cell lists its boxes in increasing order for any thread count.
  const size_t layers = static_cast<size_t>(grid.n_[2]);
  const size_t slabs = std::min<size_t>(layers, kSlabs);
  auto slab_of = [&](int32_t z) { return static_cast<size_t>(z) * slabs / layers; };
  std::vector<size_t> slab_starts(slabs + 1, 0);
  for (size_t k = 0; k < count; ++k) {
    const Range r = range_of(k);
    for (size_t s = slab_of(r.lo[2]); s <= slab_of(r.hi[2]); ++s) ++slab_starts[s + 1];
  }
  for (size_t s = 1; s <= slabs; ++s) slab_starts[s] += slab_starts[s - 1];
  std::vector<uint32_t> slab_boxes(slab_starts.back());
  {
    std::vector<size_t> next(slab_starts.begin(), slab_starts.end() - 1);
    for (size_t k = 0; k < count; ++k) {
      const Range r = range_of(k);
      for (size_t s = slab_of(r.lo[2]); s <= slab_of(r.hi[2]); ++s) {
        slab_boxes[next[s]++] = static_cast<uint32_t>(k);
      }
    }
  }
  const size_t layer_cells = static_cast<size_t>(grid.n_[0] * grid.n_[1]);
  // The slab's first layer and one past its last: the layers z with
  // slab_of(z) = s.
  auto slab_layers = [&](size_t s) {
    auto first_of = [&](size_t t) { return static_cast<int32_t>((t * layers + slabs - 1) / slabs); };
    return std::pair<int32_t, int32_t>{first_of(s), first_of(s + 1)};
  };
  auto for_slab_cells = [&](size_t s, auto&& fn) {
    const auto [first, end] = slab_layers(s);
    for (size_t i = slab_starts[s]; i < slab_starts[s + 1]; ++i) {
      const Range full = range_of(slab_boxes[i]);
      Range r = full;
      r.lo[2] = std::max(r.lo[2], first);
      r.hi[2] = std::min(r.hi[2], end - 1);
      for_cells(r, [&](size_t c) { fn(c, slab_boxes[i], full); });
    }
  };
  parallel_for(0, slabs, [&](size_t s) { for_slab_cells(s, [&](size_t c, uint32_t, const Range&) { ++counts[c + 1]; }); });
  // Prefix sums within each slab's cells, then the slabs' totals carried over.
  std::vector<size_t> slab_total(slabs + 1, 0);
  parallel_for(0, slabs, [&](size_t s) {
    const auto [first, end] = slab_layers(s);
    const size_t lo = static_cast<size_t>(first) * layer_cells + 1, hi = static_cast<size_t>(end) * layer_cells;
    for (size_t c = lo + 1; c <= hi; ++c) counts[c] += counts[c - 1];
    slab_total[s + 1] = hi >= lo ? counts[hi] : 0;
  });
  for (size_t s = 1; s <= slabs; ++s) slab_total[s] += slab_total[s - 1];
  parallel_for(0, slabs, [&](size_t s) {
    const auto [first, end] = slab_layers(s);
    const size_t lo = static_cast<size_t>(first) * layer_cells + 1, hi = static_cast<size_t>(end) * layer_cells;
    for (size_t c = lo; c <= hi; ++c) counts[c] += slab_total[s];
  });
  grid.items_.resize(counts.back());
  // counts[c] serves as cell c's cursor and ends at cell c + 1's start; the
  // starts are then shifted back by one cell.
  parallel_for(0, slabs, [&](size_t s) {
    for_slab_cells(s, [&](size_t c, uint32_t k, const Range& r) {
      grid.items_[counts[c]++] = {k, {r.lo[0], r.lo[1], r.lo[2]}};
    });
  });
  std::copy_backward(counts.begin(), counts.end() - 2, counts.end() - 1);
  counts[0] = 0;
  grid.starts_ = std::move(counts);
  return grid;
}

}  // namespace vorrel
