/*
 * Checks the voxelizer's pieces against hand-worked numbers and plain reference loops: grid_dims
 * sizing and its cell budget, voxelize's Surface, Inside and Outside classification, dilate's
 * face-neighbour growth, and flood_fill_exterior starting from cell 0. Grids are flat vectors
 * indexed x + nx·(y + ny·z), so x varies fastest. The dilation and fill tests build their expected
 * cells with simple per-cell or breadth-first code and compare whole vectors. Some of these
 * comparisons also run under one and many threads, so any dependence on the order of work shows up
 * as a cell mismatch.
 */
#include "volume/voxelize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "tests/cpp/support/test_support.h"
#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

using testing::box_mesh;
using testing::single_and_multi_threaded;

// Reads cell (x, y, z) in the grid's x-fastest layout; there is no bounds check, so callers must
// stay within nx, ny and nz.
CellState at(const VoxelGrid& g, uint64_t x, uint64_t y, uint64_t z) { return g.cells[x + g.nx * (y + g.ny * z)]; }

// One grid_dims input (extent, voxel_res, pad) with the cell counts and cell size it must produce.
struct DimsCase {
  Vec3 extent;
  uint64_t voxel_res, pad;
  uint64_t nx, ny, nz;
  double cell_size;
};

TEST(GridDims, SizesWithinBudgetWithoutWarning) {
  // Worked first case: cell_size is the longest extent over voxel_res, 2/128, so x gets 128 cells,
  // y 64 and z 32, each plus 2·2 padding, giving 132, 68 and 36. A zero, negative or NaN extent
  // still keeps one cell on that axis before padding, as the 5 = 1 + 4 and 13 = 1 + 12 rows show.
  const DimsCase cases[] = {
      {{2, 1, 0.5}, 128, 2, 132, 68, 36, 2.0 / 128},
      {{0, 0, 0}, 128, 2, 5, 5, 5, 1.0},             // a single point
      {{-1, -1, -1}, 128, 2, 5, 5, 5, 1.0},          // no vertices: negative extent
      {{0, 0, 0}, 128, 6, 13, 13, 13, 1.0},          // degenerate with a larger padding
      {{1, 1, 0}, 4, 2, 8, 8, 5, 0.25},              // flat axis keeps one cell plus padding
      {{1, std::nan(""), 1}, 4, 0, 4, 1, 4, 0.25},   // NaN extent counts as 0
      {{1, 1, 1}, 0, 0, 1, 1, 1, 1.0},               // voxel_res 0 behaves as 1
  };
  for (const DimsCase& c : cases) {
    test::FakeConsole console;
    const GridDims d = grid_dims(c.extent, c.voxel_res, c.pad, RunContext{&console.io});
    // The only console write expected from grid_dims is the budget warning, so none may appear for
    // these small grids.
    EXPECT_TRUE(console.writes.empty());
    EXPECT_EQ(d.nx, c.nx);
    EXPECT_EQ(d.ny, c.ny);
    EXPECT_EQ(d.nz, c.nz);
    EXPECT_EQ(d.cell_size, c.cell_size);
  }
}

TEST(GridDims, HalvesResolutionUntilWithinBudget) {
  test::FakeConsole console;
  // 2052³ exceeds the 2³⁰ cell budget, and so does 1028³ after one halving. Only the second
  // halving, to 512 cells plus padding (516³), fits. A single warning reports both the first size
  // and the final one.
  const GridDims d = grid_dims({1, 1, 1}, 2048, 2, RunContext{&console.io});
  EXPECT_EQ(console.writes, std::vector<std::string>{
            "  warning: voxel grid 2052x2052x2052 would exceed 1073741824 cell budget; reduced resolution to "
            "516x516x516\n"});
  EXPECT_EQ(d.nx, 516u);
  EXPECT_EQ(d.cell_size, 1.0 / 512);
}

TEST(GridDims, OverflowingProductIsHalvedWithOneWarning) {
  test::FakeConsole console;
  // With 2⁶² cells per axis, the product nx·ny·nz overflows uint64. The test still expects 516³
  // and exactly one warning, so the wrapped product has to count as over budget.
  const GridDims d = grid_dims({1, 1, 1}, uint64_t{1} << 62, 2, RunContext{&console.io});
  ASSERT_EQ(console.writes.size(), 1u);
  const std::string& out = console.writes[0];
  EXPECT_NE(out.find("would exceed 1073741824 cell budget; reduced resolution to 516x516x516"), std::string::npos)
      << out;
  EXPECT_EQ(d.nx * d.ny * d.nz, 516ull * 516 * 516);
}

TEST(Voxelize, ClosedCubeGivesShellInsideAndOutside) {
  const Mesh cube = box_mesh(0.0, 1.0);
  // Resolution 8 over a unit cube gives cell size 0.125 and 8 + 2·2 = 12 cells per axis, with the
  // origin two cells below the mesh at −0.25.
  auto grid = voxelize(cube.positions, cube.indices, 8);
  ASSERT_TRUE(grid.ok());
  ASSERT_EQ(grid->nx, 12u);
  EXPECT_EQ(grid->cell_size, 0.125);
  EXPECT_EQ(grid->origin, (Vec3{-0.25, -0.25, -0.25}));
  // Faces at x = 0 and x = 1 fall into cells 2 and 10.
  EXPECT_EQ(at(*grid, 2, 6, 6), CellState::Surface);
  EXPECT_EQ(at(*grid, 10, 6, 6), CellState::Surface);
  // Cells 3 to 9 lie strictly between the walls, which gives the 7³ Inside count checked below;
  // cell 1 lies in the padding.
  EXPECT_EQ(at(*grid, 6, 6, 6), CellState::Inside);
  EXPECT_EQ(at(*grid, 1, 6, 6), CellState::Outside);
  EXPECT_EQ(at(*grid, 11, 11, 11), CellState::Outside);
  EXPECT_EQ(std::count(grid->cells.begin(), grid->cells.end(), CellState::Inside), 7 * 7 * 7);
  // Every cell must end as Surface, Inside or Outside.
  EXPECT_EQ(std::count(grid->cells.begin(), grid->cells.end(), CellState::Unclassified), 0);
}

TEST(Voxelize, ExtraPaddingWidensTheFrame) {
  const Mesh cube = box_mesh(0.0, 1.0);
  // The extra 3 cells add to the default padding of 2 per side: 8 + 2·5 = 18 cells and origin
  // −5·0.125 = −0.625. The Inside count is unchanged.
  auto grid = voxelize(cube.positions, cube.indices, 8, 3);
  ASSERT_TRUE(grid.ok());
  EXPECT_EQ(grid->nx, 18u);
  EXPECT_EQ(grid->origin, (Vec3{-0.625, -0.625, -0.625}));
  EXPECT_EQ(std::count(grid->cells.begin(), grid->cells.end(), CellState::Inside), 7 * 7 * 7);
}

TEST(Voxelize, OpenBoxLetsTheFloodFillIn) {
  const Mesh box = box_mesh(0.0, 1.0, /*skip_top=*/true);
  auto grid = voxelize(box.positions, box.indices, 8);
  ASSERT_TRUE(grid.ok());
  // Without its top face, the exterior fill reaches the box's inside through the hole, so no cell
  // is Inside.
  EXPECT_EQ(std::count(grid->cells.begin(), grid->cells.end(), CellState::Inside), 0);
  EXPECT_EQ(at(*grid, 6, 6, 6), CellState::Outside);
}

TEST(Voxelize, EmptyInputGivesDegenerateOutsideGrid) {
  // No vertices gives a negative extent, which sizes to one cell plus 2 padding per axis: 5³ = 125
  // cells of size 1, all Outside.
  auto grid = voxelize({}, {}, 128);
  ASSERT_TRUE(grid.ok());
  EXPECT_EQ(grid->nx * grid->ny * grid->nz, 125u);
  EXPECT_EQ(grid->cell_size, 1.0);
  EXPECT_TRUE(std::all_of(grid->cells.begin(), grid->cells.end(), [](CellState s) { return s == CellState::Outside; }));
}

TEST(Voxelize, TriangleIndexOutOfRangeIsAnInternalError) {
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The second triangle names vertex 3 while only 3 positions exist, so voxelize must return an
  // error rather than read past the array.
  const std::vector<Triangle> triangles = {{0, 1, 2}, {0, 3, 2}};
  auto grid = voxelize(positions, triangles, 8);
  ASSERT_FALSE(grid.ok());
  EXPECT_EQ(grid.error().message, index_out_of_range(3, 3).message);
}

TEST(Voxelize, PaddingBeyondTheBudgetIsAnInternalError) {
  const Mesh cube = box_mesh(0.0, 1.0);
  test::FakeConsole console;
  // Halving the resolution cannot shrink a 2⁶² padding, so instead of warning, voxelize returns an
  // error that names the budget.
  auto grid = voxelize(cube.positions, cube.indices, 8, uint64_t{1} << 62, RunContext{&console.io});
  ASSERT_FALSE(grid.ok());
  EXPECT_NE(grid.error().message.find("exceeds the 1073741824 cell budget"), std::string::npos);
}

TEST(Voxelize, IdenticalForOneAndManyThreads) {
  const Mesh sphere = testing::sphere_mesh({0.1, 0.2, 0.3}, 1.0, 24, 48);
  // The sphere is voxelized once with one thread and once with many; the two cell vectors must
  // match exactly.
  auto [one, many] = single_and_multi_threaded([&] { return voxelize(sphere.positions, sphere.indices, 64); });
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_EQ(one->cells, many->cells);
  EXPECT_GT(std::count(one->cells.begin(), one->cells.end(), CellState::Inside), 0);
}

// A 7³ Outside grid with one Surface cell at its centre (3, 3, 3), index 3 + 7·(3 + 7·3) = 171,
// far enough from the border for three passes of growth.
VoxelGrid single_solid_cell() {
  VoxelGrid g;
  g.nx = g.ny = g.nz = 7;
  g.cells.assign(343, CellState::Outside);
  g.cells[3 + 7 * (3 + 7 * 3)] = CellState::Surface;
  return g;
}

TEST(Dilate, GrowsAlongFaceNeighboursOnly) {
  VoxelGrid g = single_solid_cell();
  // Zero passes must leave the grid unchanged.
  dilate(g, 0);
  EXPECT_EQ(g.cells, single_solid_cell().cells);

  // One pass marks the six face neighbours Inside and keeps the Surface cell as it is; the
  // diagonal neighbour (2, 2, 3) stays Outside.
  dilate(g, 1);
  EXPECT_EQ(at(g, 3, 3, 3), CellState::Surface);
  EXPECT_EQ(at(g, 2, 3, 3), CellState::Inside);
  EXPECT_EQ(at(g, 3, 3, 4), CellState::Inside);
  EXPECT_EQ(at(g, 2, 2, 3), CellState::Outside);
  EXPECT_EQ(std::count(g.cells.begin(), g.cells.end(), CellState::Inside), 6);

  dilate(g, 2);  // octahedron of radius 3: 1 + 6 + 18 + 38 cells
  // The shell at face distance r holds 4r² + 2 cells, so r ≤ 3 gives 63. Cell (0, 3, 3) is at
  // distance 3 and is in; cell (1, 1, 3) is at distance 4 and is out.
  EXPECT_EQ(std::count_if(g.cells.begin(), g.cells.end(), is_solid), 63);
  EXPECT_EQ(at(g, 0, 3, 3), CellState::Inside);
  EXPECT_EQ(at(g, 1, 1, 3), CellState::Outside);
}

// Dilation by plain per-cell neighbour tests, bounds checked on every axis.
std::vector<CellState> reference_dilate(std::vector<CellState> cells, uint64_t nx, uint64_t ny, uint64_t nz,
                                        int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass reads only the previous cells and writes into a copy, so growth is one face step
    // per pass whatever the loop order.
    std::vector<CellState> next = cells;
    for (uint64_t z = 0; z < nz; ++z)
      for (uint64_t y = 0; y < ny; ++y)
        for (uint64_t x = 0; x < nx; ++x) {
          const uint64_t i = x + nx * (y + ny * z);
          // Each neighbour test is guarded by its own axis bound, so a cell at the end of a row
          // never reaches the first cell of the next row through i ± 1.
          const bool touches = (x > 0 && is_solid(cells[i - 1])) || (x + 1 < nx && is_solid(cells[i + 1])) ||
                               (y > 0 && is_solid(cells[i - nx])) || (y + 1 < ny && is_solid(cells[i + nx])) ||
                               (z > 0 && is_solid(cells[i - nx * ny])) || (z + 1 < nz && is_solid(cells[i + nx * ny]));
          if (!is_solid(cells[i]) && touches) next[i] = CellState::Inside;
        }
    cells = next;
  }
  return cells;
}

TEST(Dilate, MatchesPerCellReferenceUpToTheGridBorder) {
  // The sizes include one-cell axes and long thin grids, where border cells make up most of each
  // grid.
  const uint64_t dims[][3] = {{1, 1, 1}, {1, 6, 1}, {2, 3, 4}, {9, 7, 5}, {37, 3, 2}};
  std::mt19937 random(3);
  // Outside is drawn with weight 4 in 7 and each other state with weight 1.
  const CellState states[] = {CellState::Outside, CellState::Outside, CellState::Outside, CellState::Outside,
                              CellState::Unclassified, CellState::Surface, CellState::Inside};
  for (const auto& d : dims) {
    VoxelGrid g;
    g.nx = d[0], g.ny = d[1], g.nz = d[2];
    g.cells.resize(d[0] * d[1] * d[2]);
    for (CellState& s : g.cells) s = states[random() % 7];
    const std::vector<CellState> expected = reference_dilate(g.cells, d[0], d[1], d[2], 2);
    ASSERT_FALSE(dilate(g, 2));
    EXPECT_EQ(g.cells, expected) << d[0] << "x" << d[1] << "x" << d[2];
  }
}

TEST(FloodFillExterior, StopsAtWallsAndNeedsAnUnclassifiedCorner) {
  // A 5³ grid with a closed shell around the centre cell.
  std::vector<CellState> cells(125, CellState::Unclassified);
  for (int d = 0; d < 6; ++d) {
    // d walks the six directions, using axis d/2 with sign −1 for even d and +1 for odd d, to
    // place Surface on the six face neighbours of (2, 2, 2).
    const int axis = d / 2, sign = d % 2 ? 1 : -1;
    int c[3] = {2, 2, 2};
    c[axis] += sign;
    cells[c[0] + 5 * (c[1] + 5 * c[2])] = CellState::Surface;
  }
  std::vector<CellState> blocked = cells;
  // With corner cell 0 walled, no cell turns Outside, since the fill starts only from an
  // Unclassified cell 0.
  blocked[0] = CellState::Surface;
  flood_fill_exterior(blocked, 5, 5, 5);
  EXPECT_EQ(std::count(blocked.begin(), blocked.end(), CellState::Outside), 0);

  flood_fill_exterior(cells, 5, 5, 5);
  // The centre is closed off on all six faces, so it stays Unclassified. The edge and corner gaps
  // around it do not leak, because the fill moves across faces only: 125 − 6 walls − 1 centre =
  // 118 Outside.
  EXPECT_EQ(cells[2 + 5 * (2 + 5 * 2)], CellState::Unclassified);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), CellState::Outside), 125 - 6 - 1);
}

// Plain breadth-first reference for the exterior fill.
std::vector<CellState> reference_fill(std::vector<CellState> cells, uint64_t nx, uint64_t ny, uint64_t nz) {
  // Nothing is filled unless cell 0 is Unclassified, matching the blocked-corner case above.
  if (cells[0] != CellState::Unclassified) return cells;
  std::deque<uint64_t> queue{0};
  // Cells are marked Outside when queued, so each cell enters the queue at most once.
  cells[0] = CellState::Outside;
  while (!queue.empty()) {
    const uint64_t i = queue.front();
    queue.pop_front();
    // Recovers x, y and z from the flat index so that each of the six visits can check its axis
    // bound before stepping.
    const uint64_t x = i % nx, y = i / nx % ny, z = i / (nx * ny);
    const auto visit = [&](bool inside, uint64_t j) {
      if (!inside || cells[j] != CellState::Unclassified) return;
      cells[j] = CellState::Outside;
      queue.push_back(j);
    };
    visit(x > 0, i - 1);
    visit(x + 1 < nx, i + 1);
    visit(y > 0, i - nx);
    visit(y + 1 < ny, i + nx);
    visit(z > 0, i - nx * ny);
    visit(z + 1 < nz, i + nx * ny);
  }
  return cells;
}

// Walls everywhere except a corridor that winds through every y row of every
// z slice, slice after slice: the fill has to follow it cell by cell.
std::vector<CellState> serpentine(uint64_t nx, uint64_t ny, uint64_t nz) {
  std::vector<CellState> cells(nx * ny * nz, CellState::Surface);
  // Even z slices hold the corridor. Every even row is open end to end, and the odd row between
  // two open rows is open at one end only, alternating between x = nx − 1 and x = 0, so the path
  // zigzags. Odd slices stay wall except one cell in row ny − 1 that joins slice z to slice z + 2.
  for (uint64_t z = 0; z < nz; z += 2) {
    for (uint64_t y = 0; y < ny; y += 2) {
      for (uint64_t x = 0; x < nx; ++x) cells[x + nx * (y + ny * z)] = CellState::Unclassified;
      const uint64_t turn = (y / 2) % 2 ? 0 : nx - 1;
      if (y + 2 < ny) cells[turn + nx * (y + 1 + ny * z)] = CellState::Unclassified;
    }
    if (z + 2 < nz) cells[nx * (ny - 1 + ny * (z + 1)) + ((ny / 2) % 2 ? 0 : nx - 1)] = CellState::Unclassified;
  }
  return cells;
}

TEST(FloodFillExterior, MatchesBreadthFirstReferenceForOneAndManyThreads) {
  struct Case {
    uint64_t nx, ny, nz;
    unsigned wall_percent;  // of random walls; 101 for the serpentine corridor
  };
  const Case cases[] = {{1, 1, 1, 0},   {9, 1, 1, 0},   {1, 1, 9, 20},  {40, 30, 20, 0},
                        {40, 30, 20, 25}, {33, 17, 29, 45}, {64, 48, 40, 30}, {21, 21, 21, 101},
                        {1, 129, 129, 101}};  // one-cell spans: thousands of steps on the calling thread
  std::mt19937 random(7);
  for (const Case& c : cases) {
    std::vector<CellState> cells(c.nx * c.ny * c.nz, CellState::Unclassified);
    // 101 is above any value random() % 100 can give, so it selects the serpentine corridor
    // instead of random walls.
    if (c.wall_percent > 100) {
      cells = serpentine(c.nx, c.ny, c.nz);
    } else {
      for (CellState& s : cells) s = random() % 100 < c.wall_percent ? CellState::Surface : CellState::Unclassified;
    }
    // Cell 0 is forced open so that both fills have a start even when a wall was drawn there.
    cells[0] = CellState::Unclassified;
    const std::vector<CellState> expected = reference_fill(cells, c.nx, c.ny, c.nz);
    auto [one, many] = single_and_multi_threaded([&] {
      std::vector<CellState> filled = cells;
      flood_fill_exterior(filled, c.nx, c.ny, c.nz);
      return filled;
    });
    EXPECT_EQ(one, expected) << c.nx << "x" << c.ny << "x" << c.nz << " walls " << c.wall_percent;
    EXPECT_EQ(many, expected) << c.nx << "x" << c.ny << "x" << c.nz << " walls " << c.wall_percent;
  }
  // With nx = 1 every row is a single cell, so all open cells form one path. The fill must reach
  // every one of them, leaving none Unclassified.
  std::vector<CellState> corridor = serpentine(1, 129, 129);
  flood_fill_exterior(corridor, 1, 129, 129);
  EXPECT_EQ(std::count(corridor.begin(), corridor.end(), CellState::Unclassified), 0);
}

}  // namespace
}  // namespace vorrel
