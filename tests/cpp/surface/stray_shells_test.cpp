#include "surface/stray_shells.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cpp/support/solid_fixtures.h"

namespace vorrel {
namespace {

using test::add_cube;

TEST(StrayShells, BubbleAwayFromTheInputIsRemovedAndTheRestKeepsItsOrder) {
  Mesh source;
  test::add_tetrahedron(source, 0.5);
  Mesh proxy;
  add_cube(proxy, 5, 5.1);  // the bubble comes first, so the kept vertices are renumbered
  add_cube(proxy, -1, 1);
  Mesh expected;
  add_cube(expected, -1, 1);
  EXPECT_EQ(remove_stray_shells(proxy, source.positions, source.indices), 1u);
  EXPECT_EQ(proxy.positions, expected.positions);
  EXPECT_EQ(proxy.indices, expected.indices);
}

// Components that wrap input stay, however small: a tiny box around one
// input vertex, and one that no input vertex is inside but an input triangle
// passes through.
TEST(StrayShells, ComponentsThatWrapInputStay) {
  Mesh source;
  test::add_tetrahedron(source, 0.5);
  Mesh proxy;
  add_cube(proxy, 0.49, 0.51);                    // around the corner (0.5, 0.5, 0.5)
  test::add_box(proxy, {-0.01, -0.01, 0.49}, {0.01, 0.01, 0.51});  // on the edge (0.5,0.5,0.5)–(−0.5,−0.5,0.5)
  add_cube(proxy, 3, 4);                          // wraps nothing
  const Mesh before = proxy;
  const FaceComponents components = face_components(proxy.indices, proxy.positions.size());
  const InsideTest inside(proxy.positions, proxy.indices, components.of_face);
  EXPECT_EQ(components_wrapping_input(proxy.positions, proxy.indices, components, inside, source.positions,
                                      source.indices),
            (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(remove_stray_shells(proxy, source.positions, source.indices), 1u);
  EXPECT_EQ(proxy.indices.size(), 24u);
  EXPECT_EQ(std::vector<Vec3>(proxy.positions.begin(), proxy.positions.end()),
            std::vector<Vec3>(before.positions.begin(), before.positions.begin() + 16));
}

TEST(StrayShells, NothingToRemoveLeavesTheProxyUntouched) {
  Mesh source;
  test::add_tetrahedron(source, 0.5);
  Mesh proxy;
  add_cube(proxy, -1, 1);
  proxy.positions.push_back({7, 7, 7});  // unused vertices stay too
  const Mesh before = proxy;
  EXPECT_EQ(remove_stray_shells(proxy, source.positions, source.indices), 0u);
  EXPECT_EQ(proxy.positions, before.positions);
  EXPECT_EQ(proxy.indices, before.indices);
  Mesh empty;
  EXPECT_EQ(remove_stray_shells(empty, source.positions, source.indices), 0u);
}

}  // namespace
}  // namespace vorrel
