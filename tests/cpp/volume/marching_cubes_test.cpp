/*
 * Tests the marching cubes tables and the three ways of extracting a mesh: from a voxel grid of
 * cell states, from a dense float array, and from a distance field's bricks. The table tests check
 * each row's shape, that it uses exactly the edges its case cuts, and that its triangles face the
 * inside corners of a unit cube. The extraction tests check where vertices land along edges, that
 * a value at the level counts as outside, that surfaces are closed, face outward and are welded
 * across slabs, and that the result does not depend on the thread count. Thin, uniform or short
 * input gives an empty mesh, and bricked extraction must match dense extraction on the same values
 * bit for bit.
 */
#include "volume/marching_cubes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/cpp/support/test_support.h"
#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

using testing::is_closed_and_oriented;
using testing::signed_volume;
using testing::single_and_multi_threaded;

// Unit-cube offsets of the eight corners; bit k of a case index marks corner k as inside.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The two corners joined by each edge; edge e is bit e of an edge table mask.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Reads row c of the triangle table up to its first negative entry, giving edge indices three per
// triangle.
std::vector<int> row(int c) {
  std::vector<int> r;
  for (int8_t e : marching_cubes_triangle_table()[c]) {
    if (e < 0) break;
    r.push_back(e);
  }
  return r;
}

TEST(MarchingCubesTables, TellingEntriesAndRowStatistics) {
  // 0x109 sets bits 0, 3 and 8, the three edges that meet corner 0 (case 1); 0x30A sets bits 1, 3,
  // 8 and 9, the edges cut when corners 0 and 1 are both inside.
  EXPECT_EQ(marching_cubes_edge_table()[1], 0x109);
  EXPECT_EQ(marching_cubes_edge_table()[3], 0x30A);
  EXPECT_EQ(row(1), (std::vector<int>{0, 8, 3}));
  EXPECT_EQ(row(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
  EXPECT_EQ(row(7), (std::vector<int>{2, 8, 3, 2, 10, 8, 10, 9, 8}));
  EXPECT_EQ(row(128), (std::vector<int>{7, 6, 11}));
  EXPECT_EQ(row(129), (std::vector<int>{3, 0, 8, 11, 7, 6}));
  EXPECT_EQ(row(240), (std::vector<int>{9, 10, 8, 10, 11, 8}));
  EXPECT_EQ(row(252), (std::vector<int>{1, 3, 8, 9, 1, 8}));
  EXPECT_EQ(row(254), (std::vector<int>{0, 3, 8}));

  // rows_with[k] counts the cases with k triangles; at most 15 entries per row means at most 5
  // triangles, so six slots suffice.
  std::vector<int> rows_with(6, 0);
  for (int c = 0; c < 256; ++c) {
    const std::vector<int> r = row(c);
    ASSERT_EQ(r.size() % 3, 0u) << c;
    ASSERT_LE(r.size(), 15u) << c;
    // The six counts must add up to all 256 cases.
    ++rows_with[r.size() / 3];
  }
  // Two inside corners on a face diagonal give two separate triangles, while
  // their complements (two outside corners) give a tunnel of four triangles.
  EXPECT_EQ(rows_with, (std::vector<int>{2, 16, 50, 80, 76, 32}));
}

// Every row uses exactly the edges its case cuts, and every triangle faces the
// inside corners (checked with the edge midpoints of a unit cube).
TEST(MarchingCubesTables, RowsUseTheCutEdgesAndFaceTheInside) {
  const auto midpoint = [](int e) {
    const int* a = kCorner[kEdgeCorners[e][0]];
    const int* b = kCorner[kEdgeCorners[e][1]];
    return Vec3{(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0};
  };
  for (int c = 0; c < 256; ++c) {
    uint16_t used = 0;
    const std::vector<int> r = row(c);
    // Collects the edges a row uses as a bit mask, for comparison with the edge table.
    for (int e : r) used |= uint16_t(1u << e);
    EXPECT_EQ(used, marching_cubes_edge_table()[c]) << c;
    for (size_t t = 0; t < r.size(); t += 3) {
      const Vec3 a = midpoint(r[t]), b = midpoint(r[t + 1]), cc = midpoint(r[t + 2]);
      const Vec3 normal = cross(b - a, cc - a);
      const Vec3 centre = (a + b + cc) / 3.0;
      double towards_inside = 0;
      for (int k = 0; k < 8; ++k) {
        const Vec3 d = Vec3{double(kCorner[k][0]), double(kCorner[k][1]), double(kCorner[k][2])} - centre;
        // Each corner contributes like a point source seen through the triangle: dot(normal,
        // d)/|d|³, added for inside corners and subtracted for outside ones, so the sum is
        // positive only if the normal leans towards the inside.
        const double weight = dot(normal, d) / std::pow(norm(d), 3);
        towards_inside += (c >> k) & 1 ? weight : -weight;
      }
      EXPECT_GT(towards_inside, 0) << "case " << c << " triangle " << t / 3;
    }
  }
}

// One Inside cell among Outside ones gives a vertex on each of the six edges to its neighbours, at
// half of 0.5 from the expected centre, joined into 8 triangles.
TEST(ExtractVoxelSurface, SingleSolidCellGivesOutwardOctahedron) {
  VoxelGrid g;
  g.nx = g.ny = g.nz = 5;
  g.origin = {1, 2, 3};
  g.cell_size = 0.5;
  g.cells.assign(125, CellState::Outside);
  // Cell (2, 2, 2) in x-fastest order: 2 + 5·(2 + 5·2) = 62.
  g.cells[2 + 5 * (2 + 5 * 2)] = CellState::Inside;
  const Mesh m = extract_voxel_surface(g);
  ASSERT_EQ(m.positions.size(), 6u);
  ASSERT_EQ(m.indices.size(), 8u);
  const Vec3 centre{2, 3, 4};
  for (const Vec3& p : m.positions) EXPECT_DOUBLE_EQ(norm(p - centre), 0.25);
  EXPECT_TRUE(is_closed_and_oriented(m));
  for (const Triangle& t : m.indices) {
    const Vec3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
    EXPECT_GT(dot(cross(b - a, c - a), (a + b + c) / 3.0 - centre), 0);
  }
}

// With nx = 1 no cube of eight cells exists, so no triangles are made and nothing is written to
// the console.
TEST(ExtractVoxelSurface, ThinOrUniformGridsGiveEmptyMeshes) {
  VoxelGrid thin;
  thin.nx = 1;
  thin.ny = thin.nz = 4;
  thin.cells.assign(16, CellState::Inside);
  test::FakeConsole console;
  EXPECT_EQ(extract_voxel_surface(thin, RunContext{&console.io}).indices.size(), 0u);
  EXPECT_TRUE(console.writes.empty());

  VoxelGrid full;
  full.nx = full.ny = full.nz = 4;
  // A grid holding only one state has no cube with corners on both sides.
  full.cells.assign(64, CellState::Surface);
  EXPECT_EQ(extract_voxel_surface(full).positions.size(), 0u);
}

// A 2³ field with corner 0 at va and every other corner at vb: the vertex on
// edge 0 (x axis from corner 0) sits at parameter t.
struct InterpolationCase {
  float va, vb;
  double t;
};

TEST(ExtractIsoSurface, InterpolatesAndClampsAlongEdges) {
  // At level 0, t = (0 − va)/(vb − va): −1 and 3 give 0.25, −1e-11 and 1e-11 give 0.5, while −1e-6
  // and 1 would give about 1e-6 but are held to 0.01.
  const InterpolationCase cases[] = {{-1.0f, 3.0f, 0.25}, {-1e-6f, 1.0f, 0.01}, {-1e-11f, 1e-11f, 0.5}};
  for (const InterpolationCase& c : cases) {
    std::vector<float> values(8, c.vb);
    values[0] = c.va;
    // The expectation 2·(0.5 + t) puts corner 0 at x = 1 and corner 1 at x = 3 with cell size 2,
    // so t = 0.25 gives x = 1.5.
    const Mesh m = extract_iso_surface(values, 2, 2, 2, {0, 0, 0}, 2.0, 0.0);
    // Only corner 0 lies below the level, so case 1 gives one triangle.
    ASSERT_EQ(m.indices.size(), 1u);
    // Output winding is (e0, e3, e8).
    const Vec3 on_x = m.positions[m.indices[0][0]];
    EXPECT_NEAR(on_x.x, 2.0 * (0.5 + c.t), 1e-6) << c.va;
    EXPECT_EQ(on_x.y, 1.0);
    EXPECT_EQ(on_x.z, 1.0);
    const Vec3 on_y = m.positions[m.indices[0][1]];
    EXPECT_EQ(on_y.x, 1.0);
    EXPECT_NEAR(on_y.y, 2.0 * (0.5 + c.t), 1e-6);
  }
}

TEST(ExtractIsoSurface, ValueAtTheLevelIsOutside) {
  std::vector<float> values(8, 1.0f);
  values[0] = 0.5f;
  // Corner 0 equals the level, so no corner is below it and no triangle is made; at level 0.75
  // corner 0 is below and one triangle appears.
  EXPECT_EQ(extract_iso_surface(values, 2, 2, 2, {0, 0, 0}, 1.0, 0.5).indices.size(), 0u);
  EXPECT_EQ(extract_iso_surface(values, 2, 2, 2, {0, 0, 0}, 1.0, 0.75).indices.size(), 1u);
}

// Signed distance from each cell centre to a sphere centred in the grid: negative inside, zero on
// the sphere.
std::vector<float> sphere_field(uint64_t n, double radius) {
  std::vector<float> values(n * n * n);
  const double c = n / 2.0;
  for (uint64_t z = 0; z < n; ++z)
    for (uint64_t y = 0; y < n; ++y)
      for (uint64_t x = 0; x < n; ++x)
        values[x + n * (y + n * z)] = static_cast<float>(norm(Vec3{x + 0.5 - c, y + 0.5 - c, z + 0.5 - c}) - radius);
  return values;
}

TEST(ExtractIsoSurface, SphereIsClosedOutwardAndWeldedAcrossSlabs) {
  const uint64_t n = 24;
  const std::vector<float> values = sphere_field(n, 8.0);
  const Mesh m = extract_iso_surface(values, n, n, n, {0, 0, 0}, 1.0, 0.0);
  ASSERT_GT(m.indices.size(), 100u);
  EXPECT_TRUE(is_closed_and_oriented(m));
  const double pi = 3.14159265358979323846;
  // Expected volume 4/3·π·8³, and 8³ = 512; a 3% tolerance allows for the faceting.
  EXPECT_NEAR(signed_volume(m) / (4.0 / 3.0 * pi * 512.0), 1.0, 0.03);
  // A repeated coordinate would mean a vertex duplicated where two slabs meet rather than welded.
  std::set<std::tuple<double, double, double>> distinct;
  for (const Vec3& p : m.positions) distinct.insert({p.x, p.y, p.z});
  EXPECT_EQ(distinct.size(), m.positions.size());
}

TEST(ExtractIsoSurface, IdenticalForOneAndManyThreads) {
  const uint64_t n = 40;
  const std::vector<float> values = sphere_field(n, 15.0);
  auto [one, many] = single_and_multi_threaded(
      [&] { return extract_iso_surface(values, n, n, n, {0.5, -1, 2}, 0.25, 0.3); });
  EXPECT_EQ(one.indices, many.indices);
  EXPECT_TRUE(one.positions == many.positions);
}

TEST(ExtractIsoSurface, ArrayShorterThanTheGridGivesEmptyMesh) {
  const std::vector<float> values(7, -1.0f);
  EXPECT_EQ(extract_iso_surface(values, 2, 2, 2, {0, 0, 0}, 1.0, 0.0).positions.size(), 0u);
  // A size check on the product would see 0 ≤ 7 values here, yet the result must still be empty.
  const uint64_t wrap = uint64_t{1} << 32;  // wrap · wrap · 2 overflows to 0
  EXPECT_EQ(extract_iso_surface(values, wrap, wrap, 2, {0, 0, 0}, 1.0, 0.0).positions.size(), 0u);
}

// A distance field's bricks, read plane by plane, give the mesh of its values
// at every cell: before the far field (values only in the band's bricks, the
// rest from the cell states) and after it, with a level crossing cubes whose
// corners lie in different bricks and outside every value brick.
TEST(ExtractIsoSurface, FieldBricksGiveTheMeshOfTheirDenseValues) {
  const Mesh sphere = testing::sphere_mesh({0.1, -0.2, 0.05}, 1.0, 12, 24);
  for (const SignRule sign : {SignRule::Flood, SignRule::Winding}) {
    auto built = build_distance_field(sphere.positions, sphere.indices, {.voxel_res = 20, .close = 1, .band = 2.0,
                                                                         .extra_pad = 6, .sign = sign});
    ASSERT_TRUE(built.ok());
    DistanceField& f = *built;
    for (const double level_cells : {0.5, 3.0}) {
      // Levels beyond the 2-cell band need the far field first; an empty status means it
      // succeeded.
      if (level_cells > 2.0) ASSERT_FALSE(compute_far_field(f, level_cells * f.cell_size));
      const double iso = level_cells * f.cell_size;
      const Mesh bricked = extract_iso_surface(f, iso);
      // The same values laid out densely, as the reference the bricked extraction must equal
      // exactly.
      const Mesh dense = extract_iso_surface(testing::dense_values(f), f.nx, f.ny, f.nz, f.origin, f.cell_size, iso);
      EXPECT_GT(bricked.indices.size(), 100u);
      EXPECT_EQ(bricked.indices, dense.indices);
      EXPECT_TRUE(bricked.positions == dense.positions);
    }
  }
  // A default field has no grid, so nothing is extracted.
  EXPECT_TRUE(extract_iso_surface(DistanceField{}, 0.0).positions.empty());
}

// Extraction that takes the field gives the same mesh and leaves the field
// without values (its memory released before the slabs are welded).
TEST(ExtractIsoSurface, TakingTheFieldGivesTheSameMeshAndReleasesIt) {
  const Mesh sphere = testing::sphere_mesh({0.1, -0.2, 0.05}, 1.0, 12, 24);
  auto built = build_distance_field(sphere.positions, sphere.indices, {.voxel_res = 20, .close = 1, .band = 2.0,
                                                                       .extra_pad = 6});
  ASSERT_TRUE(built.ok());
  const double iso = 3.0 * built->cell_size;
  ASSERT_FALSE(compute_far_field(*built, iso));
  const Mesh kept = extract_iso_surface(*built, iso);
  // The kept mesh was taken before the move, so both extractions read the same values.
  const Mesh taken = extract_iso_surface(std::move(*built), iso);
  EXPECT_GT(kept.indices.size(), 100u);
  EXPECT_EQ(taken.indices, kept.indices);
  EXPECT_TRUE(taken.positions == kept.positions);
  EXPECT_FALSE(has_values(*built));
}

}  // namespace
}  // namespace vorrel
