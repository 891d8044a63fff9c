#pragma once
// Uniform grid over the bounding boxes of a triangle list: the broad phase of
// the exact intersection and inside queries. Cells are about as wide
// as the mean box of the member faces, coarsened until there are at most four
// cells per face (plus a few), so empty cells cost little memory. A face is
// listed in every cell its box touches, in ascending face order per cell.
//
// Building sorts (cell, face) entries in parallel by a total order, so the
// grid is the same for any thread count. Queries are const and may run
// concurrently. Prints nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "surface/box.h"

namespace vorrel {

class FaceGrid {
 public:
  // Grid over the faces f with member[f] != 0; boxes must be finite for them.
  FaceGrid(std::span<const Box> boxes, std::span<const uint8_t> member);

  // The cell holding p, clamped to the grid.
  std::array<uint32_t, 3> cell_of(const Vec3& p) const;
  uint64_t linear(const std::array<uint32_t, 3>& cell) const {
    return (static_cast<uint64_t>(cell[2]) * dims_[1] + cell[1]) * dims_[0] + cell[0];
  }
  uint64_t cell_count() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // The member faces whose boxes touch the cell, ascending.
  std::span<const uint32_t> faces_in(uint64_t cell) const {
    if (starts_.empty()) return {};
    return std::span<const uint32_t>(faces_).subspan(starts_[cell], starts_[cell + 1] - starts_[cell]);
  }
  // fn(linear cell) for every cell the box touches (none when the grid has no member).
  template <class Fn>
  void for_cells(const Box& box, Fn&& fn) const {
    if (starts_.empty()) return;
    const std::array<uint32_t, 3> lo = cell_of(box.lo), hi = cell_of(box.hi);
    for (uint32_t z = lo[2]; z <= hi[2]; ++z) {
      for (uint32_t y = lo[1]; y <= hi[1]; ++y) {
        for (uint32_t x = lo[0]; x <= hi[0]; ++x) fn(linear({x, y, z}));
      }
    }
  }

 private:
  void choose_cells(const Box& bounds, double mean_extent, size_t count);
  void set_cells(const Box& bounds, double cell);
  uint64_t entry_count() const;  // cell listings of all members with the current cells
  void fill();

  std::span<const Box> boxes_;
  std::span<const uint8_t> member_;
  Vec3 origin_;
  double inverse_cell_ = 0.0;  // 0 for a single cell
  std::array<uint32_t, 3> dims_{1, 1, 1};
  std::vector<uint64_t> starts_;  // per cell, into faces_; empty without members
  std::vector<uint32_t> faces_;
};

}  // namespace vorrel
