#include "surface/inside.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A lattice of small boxes spread over many grid columns, queried on a finer
// lattice: rays start on box faces, next to them and in the gaps, and many
// cross from one column into the next, where a face must still count once.
TEST(InsideTest, LatticeOfBoxesAgreesWithTheBoxes) {
  Mesh mesh;
  const int n = 5;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      for (int z = 0; z < 2; ++z) test::add_box(mesh, {double(x), double(y), double(z)}, {x + 0.5, y + 0.625, z + 0.5});
    }
  }
  const InsideTest inside(mesh.positions, mesh.indices, {});
  auto in_a_box = [](const Vec3& p) {
    auto within = [](double c, double size) { return c >= std::floor(c) && c - std::floor(c) <= size; };
    return p.z >= 0 && p.z <= 1.5 && p.x <= n - 0.5 && p.y <= n - 0.375 && within(p.x, 0.5) && within(p.y, 0.625) &&
           within(p.z, 0.5);
  };
  int mismatches = 0, inside_count = 0;
  for (double x = -0.3; x < n; x += 0.1875) {
    for (double y = -0.3; y < n; y += 0.15625) {
      for (const double z : {-0.5, 0.25, 0.5, 0.75, 1.25}) {
        const Vec3 p{x, y, z};
        mismatches += inside.contains(p) != in_a_box(p);
        inside_count += in_a_box(p);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(inside_count, 500);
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
