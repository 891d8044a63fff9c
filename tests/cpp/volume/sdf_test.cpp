#include "volume/sdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "volume/marching_cubes.h"
#include "tests/cpp/support/test_support.h"
#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

using testing::box_mesh;
using testing::single_and_multi_threaded;

constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t index_of(const DistanceField& f, uint64_t x, uint64_t y, uint64_t z) { return x + f.nx * (y + f.ny * z); }

// The band's packed entries of every cell, in cell order.
std::vector<uint64_t> band_entries(const DistanceField& f) {
  std::vector<uint64_t> entries;
  for (uint64_t z = 0; z < f.nz; ++z)
    for (uint64_t y = 0; y < f.ny; ++y)
      for (uint64_t x = 0; x < f.nx; ++x) entries.push_back(f.band.entry(x, y, z));
  return entries;
}

Vec3 centre_of(const DistanceField& f, double x, double y, double z) {
  return f.origin + Vec3{x + 0.5, y + 0.5, z + 0.5} * f.cell_size;
}

DistanceField unit_cube_field(uint64_t close, double band) {
  const Mesh cube = box_mesh(0.0, 1.0);
  auto field = build_distance_field(cube.positions, cube.indices, {.voxel_res = 8, .close = close, .band = band});
  EXPECT_TRUE(field.ok());
  return std::move(field.value());
}

struct ClosestCase {
  Vec3 p, expected;
};

TEST(ClosestPointOnTriangle, EveryVoronoiRegion) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  const ClosestCase cases[] = {
      {{-1, -1, 1}, a},                 // vertex a
      {{2, -0.5, 0}, b},                // vertex b
      {{0.5, -1, 0}, {0.5, 0, 0}},      // edge ab
      {{-0.5, 2, 0}, c},                // vertex c
      {{-1, 0.5, 3}, {0, 0.5, 0}},      // edge ac
      {{1, 1, 0}, {0.5, 0.5, 0}},       // edge bc
      {{0.25, 0.25, 5}, {0.25, 0.25, 0}},  // interior: orthogonal projection
  };
  for (const ClosestCase& k : cases) {
    const Vec3 q = closest_point_on_triangle(k.p, a, b, c);
    EXPECT_NEAR(norm(q - k.expected), 0.0, 1e-15) << k.p.x << " " << k.p.y << " " << k.p.z;
  }
}

struct EdtCase {
  std::vector<double> f, expected;
};

TEST(Edt1d, LowerEnvelopeOfParabolas) {
  const double nan = std::nan("");
  const EdtCase cases[] = {
      {{kInf, 0, kInf, kInf}, {1, 0, 1, 4}},
      {{kInf, kInf, kInf}, {kInf, kInf, kInf}},
      {{7}, {7}},
      {{0, kInf, kInf, 0}, {0, 1, 1, 0}},
      {{4, 0, 4}, {1, 0, 1}},
      {{0, 1, 4, kInf, kInf, kInf}, {0, 1, 2, 5, 8, 13}},  // the third seed is not kept
      {{nan, 0, nan}, {1, 0, 1}},                          // NaN samples are absent
      {{}, {}},
  };
  EdtScratch scratch;
  for (const EdtCase& c : cases) {
    std::vector<double> out(c.f.size(), -1.0);
    edt_1d(c.f, out, scratch);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Edt1d, MatchesBruteForceOnRandomLines) {
  std::mt19937 random(11);
  EdtScratch scratch;
  for (int line = 0; line < 200; ++line) {
    std::vector<double> f(1 + random() % 40);
    for (double& sample : f) sample = random() % 3 == 0 ? double(random() % 50) : kInf;
    std::vector<double> out(f.size()), expected(f.size(), kInf);
    for (size_t q = 0; q < f.size(); ++q) {
      for (size_t p = 0; p < f.size(); ++p) {
        const double offset = double(q) - double(p);
        expected[q] = std::min(expected[q], offset * offset + f[p]);
      }
    }
    if (f.size() == 1) expected = f;
    edt_1d(f, out, scratch);
    EXPECT_EQ(out, expected) << line;
  }
}

TEST(BuildDistanceField, ClosedCubeBandSignAndValues) {
  const DistanceField f = unit_cube_field(0, 2.0);
  // pad = ceil(2) + 2 = 4 cells around 8: cell centres at -0.5 + 0.125·(i + 0.5).
  ASSERT_EQ(f.nx, 16u);
  EXPECT_EQ(f.cell_size, 0.125);
  EXPECT_EQ(f.origin, (Vec3{-0.5, -0.5, -0.5}));
  EXPECT_EQ(f.band_cells, 2.0);
  const float H = static_cast<float>(f.half_diagonal), B = 0.25f;

  struct Expect {
    uint64_t x;
    CellState state;
    float value;
  };
  const Expect along_x[] = {
      {1, CellState::Outside, B},                   // 0.3125 from the cube: beyond the band
      {2, CellState::Outside, 0.1875f},             // in the band, beyond half a diagonal
      {3, CellState::Surface, 0.0625f},             // within half a diagonal outside
      {4, CellState::Surface, 0.0625f},             // within half a diagonal inside
      {5, CellState::Inside, (H + H) - 0.1875f},    // inside, in the band
      {8, CellState::Inside, (H + H) - B},          // inside, beyond the band
  };
  for (const Expect& e : along_x) {
    const uint64_t i = index_of(f, e.x, 8, 8);
    EXPECT_EQ(state_at(f, e.x, 8, 8), e.state) << e.x;
    EXPECT_EQ(value_at(f, e.x, 8, 8), e.value) << e.x;
  }
  // (0, .5625, .5625) lies on the -x face triangle {2, 4, 6}, index 9.
  EXPECT_EQ(f.band.triangle(2, 8, 8), 9u);
  EXPECT_EQ(f.band.distance(2, 8, 8), 0.1875f);
  EXPECT_EQ(f.band.triangle(1, 8, 8), kNoTriangle);
  EXPECT_EQ(f.band.distance(1, 8, 8), std::numeric_limits<float>::infinity());
  EXPECT_FALSE(f.far_field_done);
}

TEST(BuildDistanceField, PaddingFollowsClosingBandAndExtraPadding) {
  const Mesh cube = box_mesh(0.0, 1.0);
  struct PadCase {
    uint64_t close;
    double band;
    uint64_t extra, pad;
  };
  const PadCase cases[] = {{0, 2.0, 0, 4}, {1, 2.6, 0, 6}, {2, -1.0, 0, 4}, {0, std::nan(""), 3, 5}, {0, 4.0, 2, 8}};
  for (const PadCase& c : cases) {
    auto f = build_distance_field(cube.positions, cube.indices,
                                  {.voxel_res = 8, .close = c.close, .band = c.band, .extra_pad = c.extra});
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->nx, 8 + 2 * c.pad) << c.close << " " << c.band << " " << c.extra;
    EXPECT_EQ(f->origin.x, -0.125 * double(c.pad));
    EXPECT_EQ(f->band_cells, c.band > 1.0 ? c.band : 1.0);
  }
}

TEST(BuildDistanceField, ClosingBeyondTheBudgetIsAnInternalError) {
  const Mesh cube = box_mesh(0.0, 1.0);
  for (uint64_t close : {uint64_t{1} << 20, ~uint64_t{0}}) {
    test::FakeConsole console;
    auto f = build_distance_field(cube.positions, cube.indices, {.voxel_res = 8, .close = close, .band = 2.0},
                                  RunContext{&console.io});
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.error().message.find("exceeds the 1073741824 cell budget"), std::string::npos);
  }
}

// Distance from p to the solid unit cube (0 inside).
double distance_to_unit_cube(Vec3 p) {
  Vec3 outside;
  for (int axis = 0; axis < 3; ++axis) outside[axis] = std::max({0.0, -p[axis], p[axis] - 1.0});
  return norm(outside);
}

TEST(BuildDistanceField, IsoLevelOfOneCellWrapsTheCubeAtAboutOneCell) {
  const Mesh cube = box_mesh(0.0, 1.0);
  auto f = build_distance_field(cube.positions, cube.indices, {.voxel_res = 16, .close = 0, .band = 2.0});
  ASSERT_TRUE(f.ok());
  const double h = f->cell_size;
  compute_far_field(*f, h);
  const Mesh proxy = extract_iso_surface(*f, h);
  EXPECT_TRUE(testing::is_closed_and_oriented(proxy));
  for (const Vec3& p : proxy.positions) {
    const double d = distance_to_unit_cube(p) / h;
    EXPECT_GT(d, 0.7);
    EXPECT_LT(d, 1.35);
  }
}

TEST(BuildDistanceField, ClosingErodesOnlyTheOuterAddedLayer) {
  const DistanceField f = unit_cube_field(1, 2.0);
  // pad = 1 + 2 + 2 = 5: centres at -0.625 + 0.125·(i + 0.5); the faces' surface cells are 4 and 5.
  ASSERT_EQ(f.nx, 18u);
  EXPECT_EQ(state_at(f, 3, 9, 9), CellState::Outside);  // dilated outward, eroded back
  EXPECT_EQ(state_at(f, 4, 9, 9), CellState::Surface);
  EXPECT_EQ(state_at(f, 6, 9, 9), CellState::Surface);  // dilated inward, kept
  EXPECT_EQ(state_at(f, 7, 9, 9), CellState::Inside);
}

TEST(BuildDistanceField, OpenBoxIsHollowWithoutClosingAndSolidWithIt) {
  const Mesh box = box_mesh(0.0, 1.0, /*skip_top=*/true);
  auto open = build_distance_field(box.positions, box.indices, {.voxel_res = 8, .close = 0, .band = 2.0});
  ASSERT_TRUE(open.ok());
  const std::vector<CellState> open_states = testing::dense_states(*open);
  EXPECT_EQ(std::count(open_states.begin(), open_states.end(), CellState::Inside), 0);

  auto closed = build_distance_field(box.positions, box.indices, {.voxel_res = 8, .close = 5, .band = 2.0});
  ASSERT_TRUE(closed.ok());
  const uint64_t mid = closed->nx / 2;
  EXPECT_TRUE(is_solid(state_at(*closed, mid, mid, mid)));
  const std::vector<CellState> closed_states = testing::dense_states(*closed);
  EXPECT_EQ(std::count(closed_states.begin(), closed_states.end(), CellState::Unclassified), 0);
  compute_far_field(*closed, closed->cell_size);
  const Mesh proxy = extract_iso_surface(*closed, closed->cell_size);
  EXPECT_TRUE(testing::is_closed_and_oriented(proxy));
  EXPECT_GT(testing::signed_volume(proxy), 1.0);
}

TEST(BuildDistanceField, CellCentreOnATriangleAndTiesKeepTheSmallerIndex) {
  // The second, tiny triangle lowers the box by half a cell so that z = 0 runs
  // through cell centres (h = 0.25, pad 4: centres at -1.125 + 0.25·(k + 0.5)).
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                       {0, 0, -0.125}, {0.01, 0, -0.125}, {0, 0.01, -0.125}};
  const std::vector<Triangle> triangles = {{0, 1, 2}, {3, 4, 5}, {0, 1, 2}};
  auto f = build_distance_field(positions, triangles, {.voxel_res = 4, .close = 0, .band = 2.0});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(centre_of(*f, 4, 4, 4), (Vec3{0.125, 0.125, 0.0}));
  EXPECT_EQ(f->band.distance(4, 4, 4), 0.0f);
  EXPECT_EQ(state_at(*f, 4, 4, 4), CellState::Surface);
  for (const uint64_t entry : band_entries(*f)) EXPECT_NE(static_cast<uint32_t>(entry), 2u);
}

// Every cell against every triangle: the smallest float32 distance within the
// band and, among equal distances, the smallest index; Surface within half a
// diagonal.
void expect_band_matches_every_triangle(const Mesh& mesh, uint64_t voxel_res, double band) {
  auto built = build_distance_field(mesh.positions, mesh.indices, {.voxel_res = voxel_res, .close = 0, .band = band});
  ASSERT_TRUE(built.ok());
  const DistanceField& f = *built;
  const double reach = f.band_cells * f.cell_size;
  for (uint64_t z = 0; z < f.nz; ++z)
    for (uint64_t y = 0; y < f.ny; ++y)
      for (uint64_t x = 0; x < f.nx; ++x) {
        const Vec3 p = centre_of(f, double(x), double(y), double(z));
        float best = std::numeric_limits<float>::infinity();
        uint32_t nearest = kNoTriangle;
        bool surface = false;
        for (uint32_t t = 0; t < mesh.indices.size(); ++t) {
          const Triangle& tri = mesh.indices[t];
          const double d = norm(p - closest_point_on_triangle(p, mesh.positions[tri[0]], mesh.positions[tri[1]],
                                                              mesh.positions[tri[2]]));
          if (!(d <= reach)) continue;
          surface = surface || d <= f.half_diagonal;
          if (static_cast<float>(d) < best) best = static_cast<float>(d), nearest = t;
        }
        const uint64_t i = index_of(f, x, y, z);
        ASSERT_EQ(f.band.distance(x, y, z), best) << x << " " << y << " " << z;
        ASSERT_EQ(f.band.triangle(x, y, z), nearest) << x << " " << y << " " << z;
        ASSERT_EQ(state_at(f, x, y, z) == CellState::Surface, surface) << x << " " << y << " " << z;
      }
}

// A fine sphere makes many triangles compete for each cell.
TEST(BuildDistanceField, BandMatchesEveryCellAgainstEveryTriangle) {
  expect_band_matches_every_triangle(testing::sphere_mesh({0.05, 0.1, -0.15}, 1.0, 16, 32), 14, 2.0);
}

// Triangles with two equal corners are rasterized around their segment only:
// points, corners repeated in each position, long slivers across the grid,
// on their own and lying on the edges of a sphere, so that they tie with it.
TEST(BuildDistanceField, CollapsedTrianglesMatchEveryCellAgainstEveryTriangle) {
  Mesh mesh = testing::sphere_mesh({0.05, 0.1, -0.15}, 1.0, 6, 10);
  const uint32_t n = static_cast<uint32_t>(mesh.positions.size());
  mesh.positions.push_back({-1.3, -0.9, 0.7});
  mesh.positions.push_back({1.2, 1.1, -1.0});
  mesh.positions.push_back({1.2, 1.1, -1.0});  // the same point, another vertex
  const std::vector<Triangle> collapsed = {
      {n, n, n},         {n, n, n + 1},     {n, n + 1, n + 1}, {n, n + 1, n},     {n + 1, n, n},
      {n, n + 1, n + 2}, {n + 2, n, n + 1}, {0, 0, 1},         {1, 2, 2},         {3, 4, 3},
      {5, 5, 5},         {6, 6, 0},         {n, 7, 7},         {8, n + 1, n + 1},
  };
  // Before and after the sphere's triangles, so that they win ties and lose them.
  mesh.indices.insert(mesh.indices.begin(), collapsed.begin(), collapsed.begin() + 7);
  mesh.indices.insert(mesh.indices.end(), collapsed.begin() + 7, collapsed.end());
  expect_band_matches_every_triangle(mesh, 12, 2.0);
  expect_band_matches_every_triangle(mesh, 9, 3.5);
}

// Triangles with three distinct corners on one line are rasterized around
// their longest edge only: the middle corner in each position, corners at
// weights that round off the line, long ones across the grid, and ones along
// the sphere's edges (which tie with the sphere's triangles), before and after
// the sphere's triangles.
TEST(BuildDistanceField, CollinearTrianglesMatchEveryCellAgainstEveryTriangle) {
  Mesh mesh = testing::sphere_mesh({0.05, 0.1, -0.15}, 1.0, 6, 10);
  const std::vector<Triangle> sphere = mesh.indices;
  const auto add = [&](Vec3 p) {
    mesh.positions.push_back(p);
    return static_cast<uint32_t>(mesh.positions.size() - 1);
  };
  std::vector<Triangle> collinear;
  const Vec3 from{-1.3, -0.9, 0.7}, to{1.2, 1.1, -1.0};
  for (const double w : {0.5, 0.3, 1.0 / 3.0, 0.9999999}) {
    const uint32_t a = add(from), m = add(from + (to - from) * w), b = add(to);
    collinear.insert(collinear.end(), {{a, m, b}, {m, a, b}, {a, b, m}, {b, m, a}});
  }
  for (size_t t = 0; t < sphere.size(); t += 7) {  // along one edge of every seventh sphere triangle
    const Vec3 p = mesh.positions[sphere[t][0]], q = mesh.positions[sphere[t][1]];
    collinear.push_back({sphere[t][0], add(p + (q - p) * 0.25), sphere[t][1]});
    collinear.push_back({add(p + (q - p) * 0.75), sphere[t][1], sphere[t][0]});
  }
  mesh.indices.insert(mesh.indices.begin(), collinear.begin(), collinear.begin() + 10);
  mesh.indices.insert(mesh.indices.end(), collinear.begin() + 10, collinear.end());
  expect_band_matches_every_triangle(mesh, 12, 2.0);
  expect_band_matches_every_triangle(mesh, 9, 3.5);
}

TEST(BuildDistanceField, TriangleIndexOutOfRangeIsAnInternalError) {
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto f = build_distance_field(positions, std::vector<Triangle>{{0, 1, 7}}, {.voxel_res = 8, .close = 0, .band = 2.0});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message, index_out_of_range(7, 3).message);
}

TEST(BuildDistanceField, IdenticalForOneAndManyThreads) {
  const Mesh sphere = testing::sphere_mesh({0.3, -0.2, 0.1}, 1.0, 24, 48);
  auto [one, many] = single_and_multi_threaded([&] {
    auto f = build_distance_field(sphere.positions, sphere.indices, {.voxel_res = 48, .close = 1, .band = 2.6});
    compute_far_field(*f, 2.0 * f->cell_size);
    return f;
  });
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_EQ(testing::dense_states(*one), testing::dense_states(*many));
  EXPECT_EQ(band_entries(*one), band_entries(*many));
  EXPECT_TRUE(testing::dense_values(*one) == testing::dense_values(*many));
  EXPECT_TRUE(one->far_field_done);

  // Distances and states do not depend on the order of the triangles either.
  Mesh reversed = sphere;
  std::reverse(reversed.indices.begin(), reversed.indices.end());
  auto other = build_distance_field(reversed.positions, reversed.indices, {.voxel_res = 48, .close = 1, .band = 2.6});
  ASSERT_TRUE(other.ok());
  std::vector<uint64_t> reversed_entries = band_entries(*other), entries = band_entries(*one);
  for (std::vector<uint64_t>* distances : {&reversed_entries, &entries}) {
    for (uint64_t& entry : *distances) entry >>= 32;  // the triangle indices are reversed too
  }
  EXPECT_EQ(reversed_entries, entries);
  EXPECT_EQ(testing::dense_states(*other), testing::dense_states(*one));
}

// States kept by brick read back cell by cell as they were built: bricks of
// one state keep no cells, a brick with one differing cell keeps them all, and
// the bricks cut by the grid's border (19 = 2·8 + 3 cells) count only their
// cells inside it.
TEST(KeepStatesByBrick, ReadsBackEveryCellAndStoresOnlyMixedBricks) {
  DistanceField f;
  f.nx = 19, f.ny = 9, f.nz = 17;
  f.build_states.assign(f.nx * f.ny * f.nz, CellState::Outside);
  const auto set = [&](uint64_t x, uint64_t y, uint64_t z, CellState s) { f.build_states[index_of(f, x, y, z)] = s; };
  for (uint64_t z = 8; z < 16; ++z)
    for (uint64_t y = 0; y < 8; ++y)
      for (uint64_t x = 8; x < 16; ++x) set(x, y, z, CellState::Inside);  // a whole brick Inside
  set(3, 4, 5, CellState::Surface);    // one differing cell
  set(18, 8, 16, CellState::Inside);   // the last cell, in a brick cut on every axis
  const std::vector<CellState> built = f.build_states;
  ASSERT_FALSE(keep_states_by_brick(f));
  EXPECT_TRUE(f.build_states.empty());
  f.band.layout = BrickLayout::covering(f.nx, f.ny, f.nz);
  ASSERT_EQ(f.states.slots.size(), 3u * 2u * 3u);
  EXPECT_EQ(f.states.data.size(), 2 * kBrickCells);
  EXPECT_EQ(f.states.uniform[f.band.layout.brick_of(8, 0, 8)], CellState::Inside);
  EXPECT_EQ(testing::dense_states(f), built);
}

TEST(FieldQueries, EmptyFieldReadsNothing) {
  const DistanceField empty;
  EXPECT_EQ(sample(empty, {1, 2, 3}), 0.0);
  auto found = nearest_surface_point(empty, {}, {}, {1, 2, 3});
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
}

TEST(ComputeFarField, SkipsCoveredReachAndRunsOnce) {
  DistanceField f = unit_cube_field(0, 2.0);
  const std::vector<float> band_values = testing::dense_values(f);
  compute_far_field(f, 0.5 * f.cell_size);  // reach + h below the band
  EXPECT_FALSE(f.far_field_done);
  EXPECT_TRUE(testing::dense_values(f) == band_values);

  compute_far_field(f, f.cell_size);
  EXPECT_TRUE(f.far_field_done);
  // Seeded by (2, 8, 8) at 1.5 cells: 2² + 1.5² = 6.25, i.e. 2.5 cells.
  EXPECT_EQ(value_at(f, 0, 8, 8), 0.125f * 2.5f);
  EXPECT_LT(value_at(f, 8, 8, 8), 0.0f);
  EXPECT_EQ(value_at(f, 3, 8, 8), 0.0625f);

  f.values.data[0] = -7.0f;
  compute_far_field(f, f.cell_size);
  EXPECT_EQ(value_at(f, 0, 0, 0), -7.0f);
}

// The far field against a brute-force minimum over the band cells of the
// squared cell offset plus the squared band distance, through the value rule,
// within the radius where its values are exact; farther out only the side of
// the level counts.
TEST(ComputeFarField, MatchesBruteForceMinimumOverTheBand) {
  const Mesh sphere = testing::sphere_mesh({0.1, -0.2, 0.05}, 1.0, 12, 24);
  auto built = build_distance_field(sphere.positions, sphere.indices, {.voxel_res = 12, .close = 1, .band = 2.0});
  ASSERT_TRUE(built.ok());
  DistanceField f = std::move(*built);
  compute_far_field(f, f.cell_size);
  ASSERT_TRUE(f.far_field_done);
  std::vector<uint64_t> seeds;
  const std::vector<float> values = testing::dense_values(f);
  const std::vector<CellState> states = testing::dense_states(f);
  for (uint64_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(band_distance_at(f, i))) seeds.push_back(i);
  }
  ASSERT_FALSE(seeds.empty());
  const float H = static_cast<float>(f.half_diagonal);
  const auto coords = [&](uint64_t i) {
    return Vec3{double(i % f.nx), double(i / f.nx % f.ny), double(i / (f.nx * f.ny))};
  };
  const double exact_radius = 1.0 + kFarFieldMarginCells;
  uint64_t beyond = 0;
  for (uint64_t i = 0; i < values.size(); ++i) {
    double best = kInf;
    for (uint64_t j : seeds) {
      const double b = static_cast<double>(band_distance_at(f, j)) / f.cell_size;
      best = std::min(best, norm_squared(coords(i) - coords(j)) + b * b);
    }
    const float d = static_cast<float>(f.cell_size) * static_cast<float>(std::sqrt(best));
    if (best <= exact_radius * exact_radius) {
      ASSERT_NEAR(values[i], field_value(states[i], d, H), 1e-5) << i;
    } else {
      ++beyond;
      ASSERT_EQ(values[i] < f.cell_size, field_value(states[i], d, H) < f.cell_size) << i;
    }
  }
  EXPECT_GT(beyond, 0u);
}

// The transform over the whole grid, as the field's squared cell distances:
// the reference for the transform over bricks.
std::vector<double> whole_grid_transform(const DistanceField& f) {
  const uint64_t n[3] = {f.nx, f.ny, f.nz}, stride[3] = {1, f.nx, f.nx * f.ny};
  std::vector<double> g(f.nx * f.ny * f.nz);
  const double inv_h = 1.0 / f.cell_size;
  for (uint64_t i = 0; i < g.size(); ++i) {
    const float b = band_distance_at(f, i);
    const double cells = static_cast<double>(b) * inv_h;
    g[i] = std::isfinite(b) ? cells * cells : kInf;
  }
  EdtScratch scratch;
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<double> in(n[axis]), out(n[axis]);
    for (uint64_t start = 0; start < g.size(); ++start) {
      if (start / stride[axis] % n[axis] != 0) continue;  // not the first cell of a line along `axis`
      for (uint64_t k = 0; k < n[axis]; ++k) in[k] = g[start + k * stride[axis]];
      edt_1d(in, out, scratch);
      for (uint64_t k = 0; k < n[axis]; ++k) g[start + k * stride[axis]] = out[k];
    }
  }
  return g;
}

// The transform over bricks against the one over the whole grid: bit for bit
// at every cell within the exact radius, and on the same side of the level
// beyond it. Grid-aligned faces make ties, a reach larger than the band and
// than the padding takes the domain to the grid's border, and both sign rules
// and an open input vary the states.
TEST(ComputeFarField, BrickedTransformMatchesTheWholeGridOne) {
  struct FieldCase {
    const char* name;
    Mesh mesh;
    uint64_t voxel_res, close;
    double band, reach_cells;
    SignRule sign;
    uint64_t extra_pad = 0;
  };
  const FieldCase cases[] = {
      {"sphere", testing::sphere_mesh({0.1, -0.2, 0.05}, 1.0, 12, 24), 14, 1, 2.0, 1.0, SignRule::Flood},
      {"cube ties", box_mesh(0.0, 1.0), 16, 0, 2.0, 1.0, SignRule::Winding},
      {"sphere far", testing::sphere_mesh({0.0, 0.0, 0.0}, 1.0, 10, 20), 20, 1, 2.0, 5.0, SignRule::Flood},
      {"open box", box_mesh(0.0, 1.0, /*skip_top=*/true), 12, 2, 3.6, 3.0, SignRule::Winding},
      {"small cube, reach past the border", box_mesh(0.0, 1.0), 8, 0, 2.0, 12.0, SignRule::Flood},
      // Bricks well beyond the exact radius, so that the domain's edge lies inside the grid.
      {"small sphere, wide padding", testing::sphere_mesh({0.0, 0.0, 0.0}, 1.0, 8, 16), 10, 1, 2.0, 5.0,
       SignRule::Winding, 24},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_distance_field(c.mesh.positions, c.mesh.indices,
                                      {.voxel_res = c.voxel_res, .close = c.close, .band = c.band,
                                       .extra_pad = c.extra_pad, .sign = c.sign});
    ASSERT_TRUE(built.ok());
    DistanceField f = std::move(*built);
    const std::vector<double> g = whole_grid_transform(f);
    const double reach = c.reach_cells * f.cell_size;
    ASSERT_FALSE(compute_far_field(f, reach));
    ASSERT_TRUE(f.far_field_done);
    const float h32 = static_cast<float>(f.cell_size), H = static_cast<float>(f.half_diagonal);
    const double exact_radius = c.reach_cells + kFarFieldMarginCells;
    uint64_t exact = 0;
    const std::vector<float> values = testing::dense_values(f);
    const std::vector<CellState> states = testing::dense_states(f);
    for (uint64_t i = 0; i < g.size(); ++i) {
      const float expected = field_value(states[i], h32 * static_cast<float>(std::sqrt(std::max(g[i], 0.0))), H);
      if (g[i] <= exact_radius * exact_radius) {
        ++exact;
        ASSERT_EQ(std::bit_cast<uint32_t>(values[i]), std::bit_cast<uint32_t>(expected)) << i;
      } else {
        ASSERT_EQ(values[i] < reach, expected < reach) << i;
      }
    }
    EXPECT_GT(exact, 0u);
    if (c.extra_pad > 0) EXPECT_LT(exact, g.size() / 2);  // most cells lie beyond the exact radius
  }
}

// The one-dimensional transform restricted to the samples at or below a
// height T (the rest +inf, as the cells outside the bricks) gives the same
// doubles as over the whole line wherever the whole line's result lies below
// the threshold the field relies on: a radius r = √T − 2 in the field, so
// results up to (√T − 2)². Heights are fractional, integral (exact ties
// between parabolas) and infinite.
TEST(Edt1d, RestrictionToLowSamplesKeepsTheLowResults) {
  std::mt19937 random(5);
  EdtScratch scratch;
  uint64_t compared = 0;
  for (int line = 0; line < 2000; ++line) {
    const uint64_t n = 1 + random() % 60;
    const double radius = 3.0 + double(random() % 12);
    std::vector<double> f(n), restricted(n), full(n), part(n);
    for (double& sample : f) {
      const int kind = random() % 4;
      const double r = std::uniform_real_distribution<double>(0.0, 2.0 * radius)(random);
      sample = kind == 0 ? kInf : kind == 1 ? std::floor(r) * std::floor(r) : r * r;
    }
    const double threshold = radius * radius;
    for (uint64_t k = 0; k < n; ++k) restricted[k] = f[k] <= threshold ? f[k] : kInf;
    edt_1d(f, full, scratch);
    edt_1d(restricted, part, scratch);
    const double used = (radius - 2.0) * (radius - 2.0);
    for (uint64_t k = 0; k < n; ++k) {
      if (!(full[k] <= used)) continue;
      ++compared;
      ASSERT_EQ(std::bit_cast<uint64_t>(part[k]), std::bit_cast<uint64_t>(full[k])) << line << " " << k;
    }
  }
  EXPECT_GT(compared, 10000u);
}

TEST(ComputeFarField, ArraysNotMatchingTheGridAreAnInternalError) {
  DistanceField f = unit_cube_field(0, 2.0);
  f.values.slots.pop_back();
  const std::vector<float> before = f.values.data;
  const Status failed = compute_far_field(f, f.cell_size);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "the distance field's arrays do not match its grid");
  EXPECT_TRUE(f.values.data == before);
  EXPECT_FALSE(f.far_field_done);
}

// A 4³ field whose value is 3x + 10y + 100z at lattice point (x, y, z).
DistanceField linear_field() {
  DistanceField f;
  f.nx = f.ny = f.nz = 4;
  f.origin = {1, 1, 1};
  f.cell_size = 0.5;
  std::vector<float> values(64);
  for (uint64_t z = 0; z < 4; ++z)
    for (uint64_t y = 0; y < 4; ++y)
      for (uint64_t x = 0; x < 4; ++x) values[index_of(f, x, y, z)] = float(3 * x + 10 * y + 100 * z);
  EXPECT_FALSE(set_dense_values(f, values));
  return f;
}

TEST(FieldQueries, SampleAndGradient) {
  const DistanceField f = linear_field();
  EXPECT_EQ(sample(f, centre_of(f, 1, 2, 1)), 123.0);
  EXPECT_EQ(sample(f, centre_of(f, 3, 1, 1)), 116.0);   // last cell reads the second-to-last sample
  EXPECT_EQ(sample(f, centre_of(f, -5, 1, 1)), 110.0);  // before the first sample
  EXPECT_NEAR(sample(f, centre_of(f, 1.5, 0.25, 2)), 207.0, 1e-12);
  const Vec3 g = gradient(f, centre_of(f, 1.2, 1.3, 1.1));
  EXPECT_NEAR(g.x, 6.0, 1e-12);
  EXPECT_NEAR(g.y, 20.0, 1e-12);
  EXPECT_NEAR(g.z, 200.0, 1e-12);
}

TEST(FieldQueries, NearestSurfacePoint) {
  const Mesh cube = box_mesh(0.0, 1.0);
  const DistanceField f = unit_cube_field(0, 2.0);
  auto found = nearest_surface_point(f, cube.positions, cube.indices, {-0.2, 0.5, 0.6});
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_NEAR(norm((*found)->point - Vec3{0, 0.5, 0.6}), 0.0, 1e-15);
  EXPECT_NEAR((*found)->squared_distance, 0.04, 1e-15);

  auto off_band = nearest_surface_point(f, cube.positions, cube.indices, f.origin);
  ASSERT_TRUE(off_band.ok());
  EXPECT_FALSE(off_band->has_value());

  const std::vector<Triangle> fewer(cube.indices.begin(), cube.indices.begin() + 4);
  auto mismatched = nearest_surface_point(f, cube.positions, fewer, {-0.2, 0.5, 0.6});
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error().message, index_out_of_range(8, 4).message);
}

}  // namespace
}  // namespace vorrel

namespace vorrel {
namespace {

// Copies of triangles (by the same indices, or by copied vertices with the
// same coordinates) after the originals change nothing in the field, not even
// which triangle is nearest: a copy computes the same distances and loses
// every tie on its larger index. The input is open (a cap of the sphere is
// cut away), so that under the winding rule three copies, counted three
// times, would turn cells inside that one copy leaves outside.
TEST(BuildDistanceField, RepeatedTrianglesLeaveTheFieldAsItIs) {
  Mesh sphere = testing::sphere_mesh({0.5, 0.5, 0.5}, 0.4, 8, 12);
  sphere.indices.erase(sphere.indices.begin(), sphere.indices.begin() + 36);
  Mesh repeated = sphere;
  const uint32_t offset = static_cast<uint32_t>(sphere.positions.size());
  repeated.positions.insert(repeated.positions.end(), sphere.positions.begin(), sphere.positions.end());
  for (int copy = 0; copy < 3; ++copy) {
    for (const Triangle& t : sphere.indices) {
      repeated.indices.push_back(copy == 1 ? Triangle{t[0] + offset, t[1] + offset, t[2] + offset} : t);
    }
  }
  for (SignRule sign : {SignRule::Flood, SignRule::Winding}) {
    SCOPED_TRACE(sign == SignRule::Flood ? "flood" : "winding");
    const DistanceFieldOptions options{.voxel_res = 16, .close = 1, .band = 2.0, .sign = sign};
    auto plain = build_distance_field(sphere.positions, sphere.indices, options);
    auto copies = build_distance_field(repeated.positions, repeated.indices, options);
    ASSERT_TRUE(plain.ok() && copies.ok());
    EXPECT_EQ(band_entries(*plain), band_entries(*copies));
    EXPECT_EQ(testing::dense_states(*plain), testing::dense_states(*copies));
    const std::vector<float> plain_values = testing::dense_values(*plain), copies_values = testing::dense_values(*copies);
    EXPECT_EQ(0, std::memcmp(plain_values.data(), copies_values.data(), plain_values.size() * sizeof(float)));
  }
}

}  // namespace
}  // namespace vorrel
