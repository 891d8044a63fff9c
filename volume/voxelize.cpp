/*
 * Voxelizes a triangle mesh into a padded grid of cell states. It checks the indices, sizes the
 * grid from the bounding box, and refuses a grid beyond the cell budget or beyond obtainable
 * memory before allocating anything. It then rasterizes each distinct triangle in parallel as
 * Surface, runs the exterior flood fill and marks the interior. Rasterization only ever stores
 * Surface, so neither the triangle order nor the thread count changes the grid. `dilate` later
 * grows the solid cells pass by pass.
 */
#include "volume/voxelize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/progress.h"
#include "volume/repeated_triangles.h"

namespace vorrel {
namespace {

constexpr uint64_t kVoxelizePad = 2;

// Cell coordinate of a sample, truncated towards zero to a saturated 32-bit value.
int32_t truncated_cell(double coordinate) {
  // NaN maps to -1, so the caller's negative test skips the sample.
  if (std::isnan(coordinate)) return -1;
  // Saturating keeps the cast defined; the caller's bounds tests then reject these values.
  if (coordinate >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (coordinate <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(coordinate);
}

uint64_t samples_along(double length, double step) {
  // Gives at least one interval even for a zero, NaN or infinite ratio. For example, a 1-cell edge
  // with a 0.4-cell step gives ceil(2.5) = 3 intervals, so 4 samples.
  const double ratio = std::ceil(length / step);
  if (!(ratio >= 1.0) || !std::isfinite(ratio)) return 1;
  return static_cast<uint64_t>(ratio);
}

// Marks the cells holding the sample lattice of triangle (a, b, c); sample
// spacing along both edges from a is at most 0.4 cells.
void rasterize_triangle(Vec3 a, Vec3 b, Vec3 c, const VoxelGrid& frame, CellState* cells) {
  const Vec3 e1 = b - a, e2 = c - a;
  const double step = 0.4 * frame.cell_size;
  const uint64_t nu = samples_along(norm(e1), step);
  const uint64_t nw = samples_along(norm(e2), step);
  const double h = frame.cell_size;
  for (uint64_t i = 0; i <= nu; ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(nu);
    const Vec3 along_u = a + e1 * u;
    for (uint64_t j = 0; j <= nw; ++j) {
      const double w = static_cast<double>(j) / static_cast<double>(nw);
      // Samples with u + w > 1 lie outside the triangle, and w only grows along the row, so the
      // rest of the row is skipped.
      if (u + w > 1.0) break;
      const Vec3 p = along_u + e2 * w;
      const int32_t x = truncated_cell((p.x - frame.origin.x) / h);
      const int32_t y = truncated_cell((p.y - frame.origin.y) / h);
      const int32_t z = truncated_cell((p.z - frame.origin.z) / h);
      if (x < 0 || y < 0 || z < 0) continue;
      const uint64_t ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y), uz = static_cast<uint64_t>(z);
      if (ux >= frame.nx || uy >= frame.ny || uz >= frame.nz) continue;
      // Several triangles may mark one cell at once; relaxed atomic stores of the same value make
      // their order irrelevant.
      std::atomic_ref<CellState>(cells[ux + frame.nx * (uy + frame.ny * uz)])
          .store(CellState::Surface, std::memory_order_relaxed);
    }
  }
}

}  // namespace

Expected<VoxelGrid> voxelize(std::span<const Vec3> positions, std::span<const Triangle> triangles, uint64_t voxel_res,
                             uint64_t extra_pad, const RunContext& context) {
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  // Saturating, so a huge extra_pad cannot wrap the padding.
  const uint64_t pad = saturating_add(kVoxelizePad, extra_pad);
  const Bounds box = bounding_box(positions);
  const GridDims dims = grid_dims(box.max - box.min, voxel_res, pad, context);
  VORREL_CHECK(check_cell_budget(dims));
  VoxelGrid grid;
  grid.nx = dims.nx;
  grid.ny = dims.ny;
  grid.nz = dims.nz;
  grid.cell_size = dims.cell_size;
  grid.origin = padded_origin(box.min, pad, dims.cell_size);
  const uint64_t cells = dims.nx * dims.ny * dims.nz;
  const std::string what = fmt::format("a voxel grid of {}x{}x{} cells at {} bytes per cell", dims.nx, dims.ny,
                                       dims.nz, kVoxelPeakBytesPerCell);
  // The 2 bytes per cell cover the states and the dilation's scratch copy.
  VORREL_CHECK(check_obtainable(what, cells * kVoxelPeakBytesPerCell));
  VORREL_CHECK(allocate_filled(grid.cells, cells, CellState::Unclassified, "the voxel grid's cells"));

  // A triangle that repeats an earlier one would mark the same cells again.
  VORREL_TRY(const std::vector<uint32_t> distinct, distinct_triangles(positions, triangles, context));
  {
    auto stage = StageProgress::start("voxelize", 0, *context.io);
    CellState* cells = grid.cells.data();
    parallel_for(0, distinct.size(), [&](size_t i) {
      // A cancelled task returns early, and the check after the loop reports the cancellation.
      if (context.cancelled()) return;
      const Triangle& tri = triangles[distinct[i]];
      rasterize_triangle(positions[tri[0]], positions[tri[1]], positions[tri[2]], grid, cells);
    });
  }
  {
    VORREL_CHECK(check_cancelled(context));
    auto stage = StageProgress::start("flood-fill exterior", 0, *context.io);
    flood_fill_exterior(grid.cells, grid.nx, grid.ny, grid.nz);
  }
  // Runs after the flood, so it can tell unreached cells from those the flood reached.
  mark_interior(grid.cells);
  return grid;
}

Status dilate(VoxelGrid& grid, uint64_t passes) {
  std::vector<CellState> scratch;
  // A non-solid cell that sees a solid neighbour becomes Inside; solid cells keep their state.
  return run_cell_passes(grid.cells, scratch, grid.nx, grid.ny, grid.nz, passes, is_solid,
                         [](CellState self, bool hit) { return hit & !is_solid(self) ? CellState::Inside : self; });
}

}  // namespace vorrel
