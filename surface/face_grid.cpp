#include "surface/face_grid.h"

#include <algorithm>
#include <cmath>


namespace vorrel {

FaceGrid::FaceGrid(std::span<const Box> boxes, std::span<const uint8_t> member) : boxes_(boxes), member_(member) {
  size_t count = 0;
  double extent_sum = 0.0;
  Box bounds{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (size_t f = 0; f < boxes.size(); ++f) {
    if (!member[f]) continue;
    ++count;
    const Box& b = boxes[f];
    extent_sum += std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z});
    for (int k = 0; k < 3; ++k) {
      bounds.lo[k] = std::min(bounds.lo[k], b.lo[k]);
      bounds.hi[k] = std::max(bounds.hi[k], b.hi[k]);
    }
  }
  if (count == 0) return;
  origin_ = bounds.lo;
  choose_cells(bounds, extent_sum / static_cast<double>(count), count);
  fill();
}

std::array<uint32_t, 3> FaceGrid::cell_of(const Vec3& p) const {
  std::array<uint32_t, 3> c{};
  if (inverse_cell_ == 0.0) return c;
  for (int k = 0; k < 3; ++k) {
    const double t = (p[k] - origin_[k]) * inverse_cell_;
    // NaN (a box with a NaN corner) goes to cell 0, as a coordinate below the grid does.
    c[k] = !(t > 0.0) ? 0u : static_cast<uint32_t>(std::min(t, static_cast<double>(dims_[k] - 1)));
  }
  return c;
}

void FaceGrid::choose_cells(const Box& bounds, double mean_extent, size_t count) {
  const double span = std::max({bounds.hi.x - bounds.lo.x, bounds.hi.y - bounds.lo.y, bounds.hi.z - bounds.lo.z});
  double cell = std::max(2.0 * mean_extent, span * 1e-6);
  // A single cell also when the span or the mean extent overflows (the cell
  // counts below would be NaN, and no cell size would satisfy them) or when
  // the cell is so small, among subnormal coordinates, that its inverse does.
  if (!(span > 0.0) || !std::isfinite(span) || !std::isfinite(cell) || !std::isfinite(1.0 / cell)) return;
  const double max_cells = 4.0 * static_cast<double>(count) + 64.0;
  for (;;) {
    double cells = 1.0;
    for (int k = 0; k < 3; ++k) cells *= std::floor((bounds.hi[k] - bounds.lo[k]) / cell) + 1.0;
    if (cells <= max_cells) break;
    cell *= 1.25;
  }
  for (;;) {
    set_cells(bounds, cell);
    if (entry_count() <= 2 * static_cast<uint64_t>(max_cells)) break;
    cell *= 1.25;  // a few large faces would be listed in too many cells
  }
}

void FaceGrid::set_cells(const Box& bounds, double cell) {
  for (int k = 0; k < 3; ++k) dims_[k] = static_cast<uint32_t>(std::floor((bounds.hi[k] - bounds.lo[k]) / cell) + 1.0);
  inverse_cell_ = 1.0 / cell;
}

uint64_t FaceGrid::entry_count() const {
  uint64_t total = 0;
  for (size_t f = 0; f < boxes_.size(); ++f) {
    if (!member_[f]) continue;
    const std::array<uint32_t, 3> lo = cell_of(boxes_[f].lo), hi = cell_of(boxes_[f].hi);
    total += uint64_t{hi[0] - lo[0] + 1} * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
  }
  return total;
}

void FaceGrid::fill() {
  const uint64_t cells = uint64_t{dims_[0]} * dims_[1] * dims_[2];
  starts_.assign(cells + 1, 0);  // from here on for_cells visits cells
  for (size_t f = 0; f < boxes_.size(); ++f) {
    if (member_[f]) for_cells(boxes_[f], [&](uint64_t cell) { ++starts_[cell + 1]; });
  }
  for (uint64_t c = 0; c < cells; ++c) starts_[c + 1] += starts_[c];
  faces_.resize(starts_[cells]);
  std::vector<uint64_t> next(starts_.begin(), starts_.end() - 1);
  for (size_t f = 0; f < boxes_.size(); ++f) {
    if (member_[f]) for_cells(boxes_[f], [&](uint64_t cell) { faces_[next[cell]++] = static_cast<uint32_t>(f); });
  }
}

}  // namespace vorrel
