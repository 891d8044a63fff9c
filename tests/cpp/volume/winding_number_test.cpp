/*
 * Checks WindingNumberTree on boxes and spheres. Exact sums must be about 1 inside a closed
 * surface, 0 outside, 0.5 at the centre of a missing face, and must add up where closed parts
 * overlap. The far-field estimate is compared with a brute-force sum of triangle_winding over
 * random points. find_open_edges must report the border of a hole but not seams where faces use
 * their own copies of shared positions.
 */
#include "volume/winding_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/cpp/support/volume_fixtures.h"

namespace vorrel {
namespace {

using testing::box_mesh;
using testing::sphere_mesh;

TEST(WindingNumber, ClosedBoxIsOneInsideAndZeroOutside) {
  const Mesh box = box_mesh(0.0, 1.0);
  const WindingNumberTree tree(box.positions, box.indices);
  EXPECT_NEAR(tree.exact({0.3, 0.5, 0.7}), 1.0, 1e-12);
  EXPECT_NEAR(tree.exact({1.5, 0.5, 0.5}), 0.0, 1e-12);
  EXPECT_NEAR(tree.estimate({0.5, 0.5, 0.5}, kFarFieldOpening), 1.0, kFarFieldError);
  EXPECT_NEAR(tree.estimate({-0.2, 0.5, 0.5}, kFarFieldOpening), 0.0, kFarFieldError);
  EXPECT_TRUE(find_open_edges(box.positions, box.indices).empty());
}

TEST(WindingNumber, OpenBoxPassesFromOneToZeroThroughItsHole) {
  const Mesh open = box_mesh(0.0, 1.0, true);
  const WindingNumberTree tree(open.positions, open.indices);
  EXPECT_GT(tree.exact({0.5, 0.5, 0.2}), 0.8);
  EXPECT_NEAR(tree.exact({0.5, 0.5, 1.0}), 0.5, 1e-12);  // the middle of the missing face
  EXPECT_LT(tree.exact({0.5, 0.5, 1.8}), 0.2);
  // The four open edges are the border of the missing top face.
  EXPECT_EQ(find_open_edges(open.positions, open.indices).size(), 4u);
}

TEST(WindingNumber, SeamsOfDuplicatedVerticesAreNotOpen) {
  Mesh box = box_mesh(0.0, 1.0);
  // Give the +z face its own copies of its corners.
  for (int k = 0; k < 2; ++k) {
    // Triangles 2 and 3 form the +z face. Each of their corners gets a new position equal to the
    // old one, so those edges meet the rest only by position, and the test expects no open edge.
    for (uint32_t& v : box.indices[2 + k]) {
      box.positions.push_back(box.positions[v]);
      v = static_cast<uint32_t>(box.positions.size() - 1);
    }
  }
  EXPECT_TRUE(find_open_edges(box.positions, box.indices).empty());
}

TEST(WindingNumber, OverlappingPartsAddUp) {
  const Mesh pair = testing::overlapping_boxes();
  const WindingNumberTree tree(pair.positions, pair.indices);
  // The point at 0.75 lies in both boxes, so their winding numbers add to 2.
  EXPECT_NEAR(tree.exact({0.75, 0.75, 0.75}), 2.0, 1e-12);
  EXPECT_NEAR(tree.exact({0.25, 0.25, 0.25}), 1.0, 1e-12);
}

// The far-field estimate against the exact sum on random points around an
// open, finely triangulated sphere cap and a closed sphere.
TEST(WindingNumber, FarFieldEstimateStaysWithinItsErrorBound) {
  Mesh sphere = sphere_mesh({0.1, -0.2, 0.3}, 1.0, 48, 96);
  Mesh open = sphere;
  open.indices.resize(open.indices.size() * 2 / 3);  // a wide hole at the bottom
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-1.6, 1.6);
  for (const Mesh* mesh : {&sphere, &open}) {
    const WindingNumberTree tree(mesh->positions, mesh->indices);
    double largest = 0.0;
    for (int i = 0; i < 400; ++i) {
      const Vec3 q{coordinate(random), coordinate(random), coordinate(random)};
      double exact = 0.0;
      for (const Triangle& t : mesh->indices) {
        exact += triangle_winding(q, mesh->positions[t[0]], mesh->positions[t[1]], mesh->positions[t[2]]);
      }
      // largest keeps the worst estimate error over 400 points; for both the closed and the open
      // mesh it must stay under half of kFarFieldError.
      largest = std::max(largest, std::abs(tree.estimate(q, kFarFieldOpening) - exact));
      EXPECT_NEAR(tree.exact(q), exact, 1e-9);
    }
    EXPECT_LT(largest, kFarFieldError / 2);
  }
}

}  // namespace
}  // namespace vorrel
