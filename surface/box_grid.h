#pragma once
// A uniform grid over axis-aligned boxes (typically one per face), for the
// proximity queries of the validity guard and the enclosure push-out.
//
// Every box is listed in each cell it overlaps, in increasing box order, so a
// query visits the same items in the same order for any thread count. The
// grid is built by counting (no sort) and is read-only
// afterwards, so queries may run in parallel. Prints nothing.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "base/vec3.h"
#include "surface/box.h"

namespace vorrel {

class BoxGrid {
 public:
  // Cells of edge `cell` (world units, > 0), grown when the grid would have
  // more than about 4 cells per listed box. Boxes must be finite. With
  // `focus` given (box indices), the grid covers only the boxes that overlap
  // the focus boxes' bounds grown by 2 · `cell`, and of those lists only the
  // ones that share a cell with a focus box or with a cell next to one:
  // queries whose cells are such cells see everything, queries elsewhere may
  // miss boxes. Finding these boxes is one parallel pass of box tests.
  static BoxGrid build(std::span<const Box> boxes, double cell, std::span<const uint32_t> focus = {});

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

  int32_t cell_of(double coordinate, int axis) const;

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
