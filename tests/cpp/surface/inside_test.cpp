#include "surface/inside.h"

#include <gtest/gtest.h>

#include <vector>

#include "surface/components.h"
#include "tests/cpp/support/solid_fixtures.h"

namespace vorrel {
namespace {

struct PointCase {
  const char* name;
  Vec3 p;
  bool inside;
};

// Points against the cube [0, 1]³. Those on faces, edges and corners count as
// inside; those whose first ray would run through an edge or a corner of the
// cube's triangles (same x and y as a corner or a diagonal) must be decided
// by a later ray.
TEST(InsideTest, PointsAroundACube) {
  Mesh cube;
  test::add_cube(cube, 0, 1);
  const InsideTest inside(cube.positions, cube.indices, {});
  const std::vector<PointCase> cases = {
      {"centre", {0.5, 0.5, 0.5}, true},
      {"below", {0.5, 0.5, -0.5}, false},
      {"above", {0.5, 0.5, 1.5}, false},
      {"beside", {1.5, 0.5, 0.5}, false},
      {"under a corner", {0, 0, -1}, false},
      {"under an edge", {0.5, 0, -1}, false},
      {"inside under a diagonal", {0.25, 0.25, 0.5}, true},
      {"inside at a corner's x and y", {1, 1, 0.5}, true},
      {"on a face", {0.5, 0.5, 0}, true},
      {"on an edge", {0.5, 0, 0}, true},
      {"on a corner", {1, 1, 1}, true},
      {"just outside a face", {0.5, 0.5, std::nextafter(1.0, 2.0)}, false},
      {"just inside a face", {0.5, 0.5, std::nextafter(1.0, 0.0)}, true},
  };
  for (const PointCase& c : cases) {
    EXPECT_EQ(inside.contains(c.p), c.inside) << c.name;
    EXPECT_EQ(inside.encloses(c.p, 0), c.inside) << c.name;
  }
}

// A tetrahedron inside a cube: per component the cube encloses both points,
// the tetrahedron only its centre; the two together enclose only the space
// between them.
TEST(InsideTest, NestedComponents) {
  Mesh mesh;
  test::add_cube(mesh, -1, 1);
  test::add_tetrahedron(mesh, 0.5);
  const FaceComponents components = face_components(mesh.indices, mesh.positions.size());
  ASSERT_EQ(components.count, 2u);
  const InsideTest inside(mesh.positions, mesh.indices, components.of_face);
  const Vec3 centre{0.01, 0.02, 0.03}, between{0.8, 0.8, 0.8}, outside{2, 0, 0};
  EXPECT_EQ(inside.enclosing_components(centre), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(inside.enclosing_components(between), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(inside.enclosing_components(outside).empty());
  EXPECT_TRUE(inside.encloses(centre, 1));
  EXPECT_FALSE(inside.encloses(between, 1));
  EXPECT_FALSE(inside.contains(centre));
  EXPECT_TRUE(inside.contains(between));
}

}  // namespace
}  // namespace vorrel
