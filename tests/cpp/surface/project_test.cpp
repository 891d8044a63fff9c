/*
 * Tests two things. The first projects vertices onto an offset of a unit cube's distance field.
 * The second walks vertices along the gradient onto an iso level of a hand-made linear field.
 * `project_to_offset_surface` returns an empty Status on success, caps each move at the given
 * limit and leaves points off the band where they are. Given an empty triangle list, it reports an
 * index-out-of-range status instead. The linear field makes each gradient step land at a point
 * that can be worked out by hand.
 */
#include "surface/project.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

using testing::box_mesh;

// Cell coordinates are measured from the lower corner, so the centre adds half a cell. For
// example, walk(1.5) places x at origin + 2h, and the walk maps it back to 1.5.
Vec3 centre_of(const DistanceField& f, double x, double y, double z) {
  return f.origin + Vec3{x + 0.5, y + 0.5, z + 0.5} * f.cell_size;
}

DistanceField unit_cube_field(double band) {
  const Mesh cube = box_mesh(0.0, 1.0);
  auto field = build_distance_field(cube.positions, cube.indices, {.voxel_res = 8, .close = 0, .band = band});
  EXPECT_TRUE(field.ok());
  return std::move(field.value());
}

TEST(ProjectToOffsetSurface, MovesTowardsTheOffsetWithinTheLimit) {
  const Mesh cube = box_mesh(0.0, 1.0);
  const DistanceField f = unit_cube_field(4.0);
  const double h = f.cell_size;
  // With an offset of 0.1h, the first point must travel 2.9h to reach the level, but the limit of
  // 2h stops it at -h.
  std::vector<Vec3> v = {{-3 * h, 0.5, 0.5},   // 3 cells out: stops 2 cells later
                         {0.0, 0.5, 0.5},      // on the surface: stays
                         {0.05, 0.5, 0.5},     // inside: keeps its side
                         {-0.25 * h, 0.5, 0.5},
                         f.origin};            // off the band: stays
  ASSERT_FALSE(project_to_offset_surface(v, f, cube.positions, cube.indices, {0.1 * h, 2 * h}).has_value());
  EXPECT_NEAR(v[0].x, -h, 1e-15);
  EXPECT_EQ(v[0].y, 0.5);
  EXPECT_EQ(v[1], (Vec3{0.0, 0.5, 0.5}));
  // Inside points settle 0.1h inside the face and outside points 0.1h outside it, so each keeps
  // its side of the surface.
  EXPECT_NEAR(v[2].x, 0.1 * h, 1e-15);
  EXPECT_NEAR(v[3].x, -0.1 * h, 1e-15);
  EXPECT_EQ(v[4], f.origin);

  std::vector<Vec3> unchanged = {{-3 * h, 0.5, 0.5}};
  // A limit of zero leaves a point that is far off the level where it is.
  ASSERT_FALSE(project_to_offset_surface(unchanged, f, cube.positions, cube.indices, {0.1 * h, 0.0}).has_value());
  EXPECT_EQ(unchanged[0].x, -3 * h);
}

TEST(ProjectToOffsetSurface, MismatchedMeshIsAnInternalError) {
  const Mesh cube = box_mesh(0.0, 1.0);
  const DistanceField f = unit_cube_field(2.0);
  std::vector<Vec3> v = {f.origin, {-0.2, 0.5, 0.5}, {1.2, 0.5, 0.5}};
  const Status status = project_to_offset_surface(v, f, cube.positions, {}, {0.0, 1.0});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->message, index_out_of_range(8, 0).message);
}

// Field value h·x at lattice x: the level iso = 1.5·h lies at lattice x = 1.5.
TEST(ProjectToIsoSurface, WalksAlongTheGradientWithinTheLimits) {
  DistanceField f;
  f.nx = f.ny = f.nz = 4;
  f.origin = {1, 1, 1};
  f.cell_size = 0.5;
  const double h = f.cell_size;
  std::vector<float> values(64);
  // The value at lattice x = i % 4 is h·x, so values run 0, 0.5h, h, 1.5h along x.
  for (uint64_t i = 0; i < values.size(); ++i) values[i] = float(h * double(i % 4));
  ASSERT_FALSE(set_dense_values(f, values));
  const auto walk = [&](double start, uint64_t steps, double limit) {
    std::vector<Vec3> v = {centre_of(f, start, 1, 1)};
    project_to_iso_surface(v, f, steps, 1.5 * h, limit);
    return (v[0].x - f.origin.x) / h - 0.5;
  };
  EXPECT_EQ(walk(1.5, 2, 10 * h), 1.5);                 // already on the level
  EXPECT_NEAR(walk(0.2, 1, 10 * h), 1.2, 1e-12);         // one step of one cell
  EXPECT_NEAR(walk(0.2, 2, 10 * h), 1.5, 1e-12);         // the second step lands on the level
  // Half a cell of allowed displacement gives 0.2 + 0.5 = 0.7, short of the level.
  EXPECT_NEAR(walk(0.2, 2, 0.5 * h), 0.7, 1e-12);        // limited displacement
  // Zero steps leave the start untouched.
  EXPECT_NEAR(walk(0.2, 0, 10 * h), 0.2, 1e-12);
}

}  // namespace
}  // namespace vorrel
