#include "surface/clearance.h"

#include <gtest/gtest.h>

#include <vector>

#include "surface/intersections.h"
#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

// Face centroids and edge midpoints of `proxy` closer to the origin than
// `radius`: the samples that cut into a sphere of that radius.
int samples_inside(const Mesh& proxy, double radius) {
  int inside = 0;
  for (const Triangle& t : proxy.indices) {
    const Vec3 a = proxy.positions[t[0]], b = proxy.positions[t[1]], c = proxy.positions[t[2]];
    for (Vec3 p : {(a + b + c) / 3.0, (a + b) / 2.0, (b + c) / 2.0, (c + a) / 2.0}) inside += norm(p) < radius;
  }
  return inside;
}

TEST(FaceClearance, CoarseFacesCuttingIntoASphereArePushedOutAndClearFacesStay) {
  // A fine unit sphere as the input; proxies with every vertex 0.02 outside
  // it. Eight segments around leave chords that sag about 0.06 into the
  // input; 48 segments sag less than the offset and cut nothing.
  const Mesh input = testing::sphere_mesh({0, 0, 0}, 1.0, 32, 64);
  Expected<DistanceField> field = build_distance_field(input.positions, input.indices, {.voxel_res = 40, .band = 4.0});
  ASSERT_TRUE(field.ok());
  const double offset = 0.02;

  Mesh coarse = testing::sphere_mesh({0, 0, 0}, 1.0 + offset, 6, 8);
  ASSERT_GT(samples_inside(coarse, 0.995), 0);
  Expected<uint64_t> pushed = clear_faces_of_input(coarse, *field, input.positions, input.indices, offset, 0.2);
  ASSERT_TRUE(pushed.ok());
  EXPECT_GT(*pushed, 0u);
  EXPECT_EQ(samples_inside(coarse, 0.995), 0);
  EXPECT_TRUE(find_self_intersections(coarse.positions, coarse.indices).empty());

  const Mesh fine = testing::sphere_mesh({0, 0, 0}, 1.0 + offset, 24, 48);
  Mesh kept = fine;
  Expected<uint64_t> none = clear_faces_of_input(kept, *field, input.positions, input.indices, offset, 0.2);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(kept.positions, fine.positions);
}

TEST(FaceClearance, AnIndexOutOfRangeIsAnErrorAndMovesNothing) {
  const Mesh input = testing::sphere_mesh({0, 0, 0}, 1.0, 8, 16);
  Expected<DistanceField> field = build_distance_field(input.positions, input.indices, {.voxel_res = 16, .band = 4.0});
  ASSERT_TRUE(field.ok());
  Mesh proxy = testing::sphere_mesh({0, 0, 0}, 1.02, 4, 6);
  const std::vector<Vec3> before = proxy.positions;
  proxy.indices.push_back({0, 1, static_cast<uint32_t>(proxy.positions.size())});
  EXPECT_FALSE(clear_faces_of_input(proxy, *field, input.positions, input.indices, 0.02, 0.2).ok());
  EXPECT_EQ(proxy.positions, before);
}

}  // namespace
}  // namespace vorrel
