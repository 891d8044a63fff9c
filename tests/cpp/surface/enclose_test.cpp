#include "surface/enclose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/parallel.h"
#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

const Mesh kBox = test::closed_box({0, 0, 0}, {1, 1, 1});

Mesh input_triangle(Vec3 a, Vec3 b, Vec3 c) { return Mesh{{a, b, c}, {{0, 1, 2}}}; }

// A coarse torus around a finer one grown by 3 %: many input vertices start
// outside, spread over the whole proxy.
const Mesh kTorus = test::wobbly_torus(60, 30);
Mesh grown_fine_torus() {
  Mesh input = test::wobbly_torus(90, 40);
  for (Vec3& p : input.positions) p = p * 1.03;
  return input;
}

TEST(Enclose, InputInsideLeavesTheProxyBitIdentical) {
  const Mesh input = input_triangle({0.2, 0.2, 0.2}, {0.95, 0.5, 0.5}, {0.5, 0.99, 0.1});
  std::vector<Vec3> positions = kBox.positions;
  Expected<EnclosureResult> result = enclose_input(positions, kBox.indices, input.positions, input.indices, 0.5, 0.01);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->outside_before, 0u);
  EXPECT_EQ(result->moved, 0u);
  EXPECT_EQ(positions, kBox.positions);
}

TEST(Enclose, PushesTheNearestFacePastAnOutsideVertex) {
  // Outside a face, outside an edge and outside a corner of the box; then on
  // a face, on an edge and at a corner, which need room to spare too.
  const std::vector<Vec3> outside{{1.05, 0.3, 0.6}, {1.04, 0.5, 1.03}, {1.02, 1.03, 1.01},
                                  {1, 0.3, 0.6},     {1, 0.5, 1},       {1, 1, 1}};
  for (const Vec3& x : outside) {
    SCOPED_TRACE(testing::PrintToString(std::vector<double>{x.x, x.y, x.z}));
    const Mesh input = input_triangle(x, {0.5, 0.5, 0.5}, {0.4, 0.6, 0.5});
    std::vector<Vec3> positions = kBox.positions;
    Expected<EnclosureResult> result =
        enclose_input(positions, kBox.indices, input.positions, input.indices, 0.5, 0.01);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->outside_before, 1u);
    EXPECT_EQ(result->outside_after, 0u);
    EXPECT_GT(result->moved, 0u);
    // Only the corners of the face nearest to x move: the far corner stays.
    EXPECT_EQ(positions[0], kBox.positions[0]);
    // A second call finds nothing left outside.
    std::vector<Vec3> again = positions;
    Expected<EnclosureResult> second = enclose_input(again, kBox.indices, input.positions, input.indices, 0.5, 0.01);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->outside_before, 0u);
    EXPECT_EQ(again, positions);
  }
}

TEST(Enclose, VerticesBeyondReachCountAsInside) {
  const Mesh input = input_triangle({3, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.4, 0.6, 0.5});
  std::vector<Vec3> positions = kBox.positions;
  Expected<EnclosureResult> result = enclose_input(positions, kBox.indices, input.positions, input.indices, 0.5, 0.01);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->outside_before, 0u);
  EXPECT_EQ(positions, kBox.positions);
}

TEST(Enclose, ResultIsIdenticalForAnyThreadCount) {
  const Mesh& proxy = kTorus;
  const Mesh input = grown_fine_torus();
  std::vector<Vec3> parallel = proxy.positions;
  Expected<EnclosureResult> a = enclose_input(parallel, proxy.indices, input.positions, input.indices, 0.2, 0.005);
  std::vector<Vec3> serial = proxy.positions;
  {
    ThreadCap one_thread(1);
    ASSERT_TRUE(enclose_input(serial, proxy.indices, input.positions, input.indices, 0.2, 0.005).ok());
  }
  ASSERT_TRUE(a.ok());
  EXPECT_GT(a->outside_before, 0u);
  EXPECT_EQ(parallel, serial);
}

// Pushed faces tilt their neighbours, so later rounds judge input vertices
// against a moved proxy, whose edges and corners must be found around their
// moved positions: what one call leaves enclosed, a fresh call over the moved
// proxy finds enclosed too.
TEST(Enclose, AFreshCallAgreesWithTheRoundsOverAMovedProxy) {
  const Mesh& proxy = kTorus;
  const Mesh input = grown_fine_torus();
  std::vector<Vec3> positions = proxy.positions;
  Expected<EnclosureResult> first = enclose_input(positions, proxy.indices, input.positions, input.indices, 0.2, 0.005);
  ASSERT_TRUE(first.ok());
  EXPECT_GT(first->outside_before, 0u);
  std::vector<Vec3> again = positions;
  Expected<EnclosureResult> second = enclose_input(again, proxy.indices, input.positions, input.indices, 0.2, 0.005);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->outside_before, first->outside_after);
}

TEST(Enclose, ReportsAnIndexOutOfRangeWithoutMoving) {
  const Mesh input{{{2, 2, 2}}, {{0, 0, 1}}};
  std::vector<Vec3> positions = kBox.positions;
  Expected<EnclosureResult> result = enclose_input(positions, kBox.indices, input.positions, input.indices, 0.5, 0.01);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(positions, kBox.positions);
}

}  // namespace
}  // namespace vorrel
