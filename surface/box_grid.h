#pragma once
// A uniform grid over axis-aligned boxes (typically one per face), for the
// proximity queries of the validity guard and the enclosure push-out.
//
// Every box is listed in each cell it overlaps, in increasing box order, so a
// query visits the same items in the same order for any thread count. The
// grid is built by counting (no sort) and is read-only
// afterwards, so queries may run in parallel. Prints nothing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "base/mesh.h"
#include "base/vec3.h"
#include "surface/box.h"

namespace vorrel {

class BoxGrid {
 public:
  // Cells of edge `cell` (world units, > 0), grown when the grid would have
  // more than `max_cells` cells (0: about 4 per box; a caller that sends far
  // more queries than it lists boxes may afford more, so that a cell holds
  // fewer boxes). Boxes must be finite.
  static BoxGrid build(std::span<const Box> boxes, double cell, size_t max_cells = 0);

  // The same over `count` boxes given by box_of(k), which is called a few
  // times per box: a caller that can compute its boxes cheaply (faces of a
  // large mesh) need not hold them all while the grid is built.
  static BoxGrid build(size_t count, absl::FunctionRef<Box(size_t)> box_of, double cell, size_t max_cells = 0);

  // fn(item) for every box listed in a cell that overlaps `query`; an item
  // spanning several such cells is reported once per cell.
  template <class Fn>
  void for_each_near(const Box& query, Fn&& fn) const {
    for_each_cell(query, [&](size_t c, const int32_t*, const int32_t*) {
      for (size_t i = starts_[c]; i < starts_[c + 1]; ++i) fn(items_[i].box);
    });
  }

  // fn(item) for every listed box that overlaps `query` (closed boxes;
  // `boxes` are those the grid was built from), once each: from the cell
  // that holds the low corner of the two boxes' common part. Within a cell
  // in increasing order.
  template <class Fn>
  void for_each_overlapping(const Box& query, std::span<const Box> boxes, Fn&& fn) const {
    for_each_cell(query, [&](size_t c, const int32_t* at, const int32_t* lo) {
      for (size_t i = starts_[c]; i < starts_[c + 1]; ++i) {
        const Item& item = items_[i];
        // The common part's low corner lies in this cell on an axis where it
        // is not beyond the cell's low side. Checked first: it needs no box.
        if ((at[0] == lo[0] || item.low[0] == at[0]) && (at[1] == lo[1] || item.low[1] == at[1]) &&
            (at[2] == lo[2] || item.low[2] == at[2]) && boxes_overlap(query, boxes[item.box])) {
          fn(item.box);
        }
      }
    });
  }

  // Whether any listed box overlaps `query` (closed boxes): a cheap way to
  // pass over a whole group of queries at once with their common bounds.
  bool any_overlapping(const Box& query, std::span<const Box> boxes) const {
    int32_t lo[3] = {}, hi[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = cell_of(query.lo[axis], axis);
      hi[axis] = cell_of(query.hi[axis], axis);
    }
    for (int64_t z = lo[2]; z <= hi[2]; ++z) {
      for (int64_t y = lo[1]; y <= hi[1]; ++y) {
        for (int64_t x = lo[0]; x <= hi[0]; ++x) {
          const size_t c = static_cast<size_t>(x + n_[0] * (y + n_[1] * z));
          for (size_t i = starts_[c]; i < starts_[c + 1]; ++i) {
            if (boxes_overlap(query, boxes[items_[i].box])) return true;
          }
        }
      }
    }
    return false;
  }

  double cell_size() const { return cell_; }

  // The cell holding x (clamped to the grid): nearby points share cells, so
  // queries taken in this order touch memory in a coherent way.
  size_t cell_index(Vec3 x) const {
    const int64_t z = cell_of(x.z, 2);
    return static_cast<size_t>(cell_of(x.x, 0) + n_[0] * (cell_of(x.y, 1) + n_[1] * z));
  }

 private:
  // fn(cell index, cell coordinates, lowest cell coordinates) for every cell
  // that overlaps `query`, x fastest.
  template <class Fn>
  void for_each_cell(const Box& query, Fn&& fn) const {
    int32_t lo[3] = {}, hi[3] = {};
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = cell_of(query.lo[axis], axis);
      hi[axis] = cell_of(query.hi[axis], axis);
    }
    int32_t at[3] = {};
    for (at[2] = lo[2]; at[2] <= hi[2]; ++at[2]) {
      for (at[1] = lo[1]; at[1] <= hi[1]; ++at[1]) {
        for (at[0] = lo[0]; at[0] <= hi[0]; ++at[0]) {
          fn(static_cast<size_t>(at[0] + n_[0] * (at[1] + n_[1] * static_cast<int64_t>(at[2]))), at, lo);
        }
      }
    }
  }

  // Inline: queries call it six times per box.
  int32_t cell_of(double coordinate, int axis) const {
    const double u = std::floor((coordinate - min_[axis]) / cell_);
    // Written so that NaN lands in cell 0 rather than in an undefined cast.
    if (!(u > 0.0)) return 0;
    return static_cast<int32_t>(std::min(u, static_cast<double>(n_[axis] - 1)));
  }

  Vec3 min_;
  double cell_ = 1.0;
  int64_t n_[3] = {1, 1, 1};
  std::vector<size_t> starts_{0, 0};
  // A listed box with the cell of its low corner, so that the once-only rule
  // of for_each_overlapping compares integers instead of finding cells.
  struct Item {
    uint32_t box;
    int32_t low[3];
  };
  std::vector<Item> items_;
};

}  // namespace vorrel
