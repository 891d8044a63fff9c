#pragma once
// Binary voxelization of a triangle mesh (the legacy volume path) and the
// solid dilation that closes its gaps.
//
// Input: positions and triangles, and the grid resolution along the longest
// extent. Output: a grid whose cells are Surface where a triangle passes,
// Outside where the exterior flood fill reaches and Inside elsewhere.
//
// Requirements: every index below the vertex count (checked first).
//
// Failures: an internal error naming the first index out of range; an
// allocation failure when the grid and its dilation scratch, or the table of
// repeated triangles, cannot be obtained (refused before anything is
// allocated); the cancellation error between the passes once the context is
// cancelled.
//
// Parallel: rasterization runs over triangles and only ever marks cells
// Surface, and the dilation and the fill work pass by pass from the previous
// pass (volume/grid.h), so the grid is the same for any thread count. A
// triangle that repeats an earlier one (repeated_triangles.h) is not
// rasterized again.
//
// Prints: the "voxelize" and "flood-fill exterior" stage lines, and the
// grid's warning when it reduces the resolution, on the context's console.

#include <cstdint>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"
#include "volume/grid.h"

namespace vorrel {

// Peak bytes per cell of the binary path: the cell states and the dilation's
// scratch copy of them.
inline constexpr uint64_t kVoxelPeakBytesPerCell = 2;

// Binary voxelization with 2 + `extra_pad` empty cells around the bounding box.
// Fails with an internal error when a triangle index is not below the vertex
// count, and with an allocation failure when the grid and its dilation scratch
// cannot be obtained, or with the cancellation error between its passes when
// `context` is cancelled. Its lines go to `context.io`.
Expected<VoxelGrid> voxelize(std::span<const Vec3> positions, std::span<const Triangle> triangles, uint64_t voxel_res,
                             uint64_t extra_pad = 0, const RunContext& context = RunContext{});

// Grows the solid region by one cell along the six axis directions per pass.
// Fails, leaving the grid unchanged, when the scratch buffer cannot be allocated.
Status dilate(VoxelGrid& grid, uint64_t passes);

}  // namespace vorrel
