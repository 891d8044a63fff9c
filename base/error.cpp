#include "base/error.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/parallel.h"

namespace vorrel {

InternalError index_out_of_range(uint64_t index, uint64_t length) {
  return {fmt::format("index out of range: the index is {} but the length is {}", index, length)};
}

namespace {

// Corners per block of the parallel maximum: fixed, so the blocks do not
// depend on the thread count (the maximum would not either).
constexpr size_t kCornerBlock = size_t{1} << 16;

// The largest corner index, one vectorised pass per block.
uint32_t largest_corner(std::span<const Triangle> triangles) {
  static_assert(sizeof(Triangle) == 3 * sizeof(uint32_t));
  const uint32_t* corners = triangles.empty() ? nullptr : triangles.front().data();
  const size_t count = 3 * triangles.size();
  const size_t blocks = (count + kCornerBlock - 1) / kCornerBlock;
  std::vector<uint32_t> block_max(blocks, 0);
  parallel_for_or_serial(0, blocks, [&](size_t b) {
    uint32_t m = 0;
    for (size_t i = b * kCornerBlock, end = std::min(count, i + kCornerBlock); i < end; ++i) m = std::max(m, corners[i]);
    block_max[b] = m;
  });
  return blocks == 0 ? 0 : *std::max_element(block_max.begin(), block_max.end());
}

}  // namespace

Status check_triangle_indices(std::span<const Triangle> triangles, uint64_t vertex_count) {
  // Valid meshes pass after one parallel maximum; the first bad index is then
  // searched in order, so the report does not depend on the thread count.
  if (triangles.empty() || largest_corner(triangles) < vertex_count) return std::nullopt;
  for (const Triangle& t : triangles) {
    for (uint32_t corner : t) {
      if (corner >= vertex_count) return index_out_of_range(corner, vertex_count);
    }
  }
  return std::nullopt;
}

}  // namespace vorrel
