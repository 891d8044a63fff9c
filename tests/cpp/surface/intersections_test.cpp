#include "surface/intersections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "tests/cpp/support/solid_fixtures.h"
#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

struct PairCase {
  std::string name;
  std::vector<Vec3> positions;
  Triangle a, b;
  bool intersect;
};

// Hand-made pairs with known answers, one per rule of the test.
std::vector<PairCase> pair_cases() {
  const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  const double tiny = 0x1p-60;
  return {
      {"crossing", {o, x, y, {0.2, 0.2, -1}, {0.3, 0.2, 1}, {0.2, 0.3, 1}}, {0, 1, 2}, {3, 4, 5}, true},
      {"parallel apart", {o, x, y, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, {3, 4, 5}, false},
      {"corner touches face", {o, x, y, {0.25, 0.25, 0}, {0.3, 0.2, 1}, {0.2, 0.3, 1}}, {0, 1, 2}, {3, 4, 5}, true},
      {"corner just above face", {o, x, y, {0.25, 0.25, tiny}, {0.3, 0.2, 1}, {0.2, 0.3, 1}}, {0, 1, 2}, {3, 4, 5},
       false},
      {"edges cross", {o, x, y, {0.5, -1, 0}, {0.5, 1, 0}, {0.5, 0, 1}}, {0, 1, 2}, {3, 4, 5}, true},
      {"corners at one position", {o, x, y, o, {-1, 0, 0.5}, {0, -1, 0.5}}, {0, 1, 2}, {3, 4, 5}, true},
      {"coplanar overlap", {o, x, y, {0.4, 0.4, 0}, {1.4, 0.4, 0}, {0.4, 1.4, 0}}, {0, 1, 2}, {3, 4, 5}, true},
      {"coplanar inside", {o, x, y, {0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.1, 0.2, 0}}, {0, 1, 2}, {3, 4, 5}, true},
      {"coplanar apart", {o, x, y, {0.6, 0.6, 0}, {1.6, 0.6, 0}, {0.6, 1.6, 0}}, {0, 1, 2}, {3, 4, 5}, false},
      {"collinear face pierces", {o, x, y, {0.2, 0.2, -1}, {0.2, 0.2, 1}, {0.2, 0.2, 2}}, {0, 1, 2}, {3, 4, 5}, true},
      {"collinear face misses", {o, x, y, {0.8, 0.8, -1}, {0.8, 0.8, 1}, {0.8, 0.8, 2}}, {0, 1, 2}, {3, 4, 5},
       false},
      {"shared edge, bent", {o, x, y, {0.3, -1, 0.5}}, {0, 1, 2}, {1, 0, 3}, false},
      {"shared edge, flat", {o, x, y, {0.3, -1, 0}}, {0, 1, 2}, {1, 0, 3}, false},
      {"shared edge, folded back", {o, x, y, {0.3, 0.5, 0}}, {0, 1, 2}, {1, 0, 3}, true},
      {"shared edge, nearly folded", {o, x, y, {0.3, 0.5, tiny}}, {0, 1, 2}, {1, 0, 3}, false},
      {"shared corner, apart", {o, x, y, {-1, 0, 0.5}, {0, -1, 0.5}}, {0, 1, 2}, {0, 3, 4}, false},
      {"shared corner, opposite edge pierces", {o, x, y, {0.3, 0.3, -1}, {0.3, 0.3, 1}}, {0, 1, 2}, {0, 3, 4},
       true},
      {"shared corner, coplanar overlap", {o, x, y, {1, 1, 0}, {2, 0.5, 0}}, {0, 1, 2}, {0, 3, 4}, true},
      {"shared corner, edge along edge", {o, x, y, {0.5, 0, 0}, {0.5, 0, 1}}, {0, 1, 2}, {0, 3, 4}, true},
      {"shared corner, coplanar wedge apart", {o, x, y, {-1, -1, 0}, {-2, -0.5, 0}}, {0, 1, 2}, {0, 3, 4}, false},
      {"duplicate face", {o, x, y}, {0, 1, 2}, {2, 1, 0}, true},
      {"repeated corner is skipped", {o, x, y, {0.2, 0.2, -1}, {0.2, 0.2, 1}}, {0, 1, 2}, {3, 4, 4}, false},
  };
}

TEST(TrianglesIntersect, HandMadePairs) {
  for (const PairCase& c : pair_cases()) {
    EXPECT_EQ(triangles_intersect(c.positions, c.a, c.b), c.intersect) << c.name;
    EXPECT_EQ(triangles_intersect(c.positions, c.b, c.a), c.intersect) << c.name << " (swapped)";
    const Triangle turned{c.a[1], c.a[2], c.a[0]};
    EXPECT_EQ(triangles_intersect(c.positions, turned, c.b), c.intersect) << c.name << " (rotated)";
  }
}

// The floating-point shortcut may only ever answer "apart" where the exact
// test agrees, also for slivers, whose computed plane can tilt far more than
// their tiny area suggests; and it must answer for plainly separate pairs.
TEST(TrianglesClearlyApart, NeverContradictsTheExactTest) {
  for (const PairCase& c : pair_cases()) {
    if (c.intersect) {
      EXPECT_FALSE(triangles_clearly_apart(c.positions, c.a, c.b)) << c.name;
      EXPECT_FALSE(triangles_clearly_apart(c.positions, c.b, c.a)) << c.name << " (swapped)";
    }
    if (c.name == "parallel apart" || c.name == "shared edge, bent" || c.name == "shared corner, apart") {
      EXPECT_TRUE(triangles_clearly_apart(c.positions, c.a, c.b)) << c.name;
    }
  }
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto point = [&] { return Vec3{unit(random), unit(random), unit(random)}; };
  int contradictions = 0, intersecting = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    // A sliver: its third corner a rounding-sized step off the line of the first two.
    const Vec3 a0 = point(), d = point();
    const double thickness = std::ldexp(1.0, -40 - trial % 12);
    std::vector<Vec3> p{a0, a0 + d, a0 + d * 2.5 + point() * thickness};
    // The other face shares a corner, an edge or nothing, with free corners
    // on the sliver's line or near it.
    const int shared = trial % 3;
    auto near_line = [&] { return a0 + d * (1.25 + unit(random)) + point() * (thickness * (trial % 2)); };
    Triangle b;
    if (shared == 0) {
      p.push_back(near_line());
      p.push_back(near_line() + point());
      p.push_back(near_line());
      b = {3, 4, 5};
    } else if (shared == 1) {
      p.push_back(near_line());
      p.push_back(near_line());
      b = {0, 3, 4};
    } else {
      p.push_back(near_line());
      b = {1, 0, 3};
    }
    const Triangle a{0, 1, 2};
    const bool exact = triangles_intersect(p, a, b);
    intersecting += exact;
    for (const bool swapped : {false, true}) {
      const bool apart = swapped ? triangles_clearly_apart(p, b, a) : triangles_clearly_apart(p, a, b);
      contradictions += apart && exact;
    }
  }
  EXPECT_EQ(contradictions, 0);
  EXPECT_GT(intersecting, 1000);
}

using test::add_cube;

std::vector<FacePair> brute_force(const Mesh& mesh) {
  std::vector<FacePair> pairs;
  for (uint32_t i = 0; i < mesh.indices.size(); ++i) {
    for (uint32_t j = i + 1; j < mesh.indices.size(); ++j) {
      if (triangles_intersect(mesh.positions, mesh.indices[i], mesh.indices[j])) pairs.push_back({i, j});
    }
  }
  return pairs;
}

TEST(FindSelfIntersections, TetrahedronInsideACubeIsClean) {
  Mesh mesh;
  add_cube(mesh, -1, 1);
  test::add_tetrahedron(mesh, 0.5);
  EXPECT_TRUE(find_self_intersections(mesh.positions, mesh.indices).empty());
}

TEST(FindSelfIntersections, OverlappingBoxesMatchBruteForce) {
  Mesh mesh;
  add_cube(mesh, 0, 2);
  add_cube(mesh, 1, 3);      // crosses the first box
  add_cube(mesh, 2, 4);      // touches the first box at one corner
  add_cube(mesh, 10, 11);    // far away
  const std::vector<FacePair> expected = brute_force(mesh);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(find_self_intersections(mesh.positions, mesh.indices), expected);
}

// A wobbly torus with one ring of vertices moved across the hole into the
// opposite side of the tube:
// many crossings of every kind, found identically by the grid, by brute force,
// with one thread and with the pool, and per face through the `among` query.
TEST(FindSelfIntersections, DentedTorusAgreesWithBruteForceAndEveryQuery) {
  Mesh mesh = test::wobbly_torus(24, 12);
  const double angle = 2 * 3.14159265358979323846 * 3 / 24;
  for (uint32_t j = 0; j < 12; ++j) mesh.positions[3 * 12 + j] -= Vec3{2 * std::cos(angle), 2 * std::sin(angle), 0};
  const std::vector<FacePair> expected = brute_force(mesh);
  ASSERT_GT(expected.size(), 10u);
  EXPECT_EQ(find_self_intersections(mesh.positions, mesh.indices), expected);
  {
    ThreadCap one(1);
    EXPECT_EQ(find_self_intersections(mesh.positions, mesh.indices), expected);
  }
  const std::vector<uint32_t> queries{500, 3, 77, 3, 100000, 88, 89};
  std::vector<FacePair> touching_queries;
  for (const FacePair& p : expected) {
    auto is_query = [&](uint32_t f) { return std::find(queries.begin(), queries.end(), f) != queries.end(); };
    if (is_query(p.first) || is_query(p.second)) touching_queries.push_back(p);
  }
  EXPECT_EQ(find_self_intersections_among(mesh.positions, mesh.indices, queries), touching_queries);
  std::vector<uint32_t> every_face(mesh.indices.size());
  for (uint32_t f = 0; f < every_face.size(); ++f) every_face[f] = f;
  EXPECT_EQ(find_self_intersections_among(mesh.positions, mesh.indices, every_face), expected);
  EXPECT_TRUE(find_self_intersections_among(mesh.positions, mesh.indices, {}).empty());
}

// Random triangles across one box: every box overlaps nearly every other, the
// grid must stay small, and every kind of crossing occurs.
TEST(FindSelfIntersections, RandomSoupOfLargeTrianglesMatchesBruteForce) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  Mesh soup;
  for (int i = 0; i < 900; ++i) soup.positions.push_back({coordinate(random), coordinate(random), coordinate(random)});
  for (uint32_t f = 0; f < 300; ++f) soup.indices.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  const std::vector<FacePair> expected = brute_force(soup);
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(find_self_intersections(soup.positions, soup.indices), expected);
}

// Unwelded squares on a floor and on walls standing on it, every corner on
// the unit lattice: neighbours touch only where boxes end at the same
// coordinate, many boxes are flat along an axis and share their low x, and
// cell boundaries fall on face boundaries, the edge cases of the broad phase.
TEST(FindSelfIntersections, UnweldedLatticeSquaresMatchBruteForce) {
  Mesh mesh;
  auto square = [&](Vec3 origin, Vec3 u, Vec3 v) {
    const uint32_t base = static_cast<uint32_t>(mesh.positions.size());
    for (const Vec3& p : {origin, origin + u, origin + u + v, origin + v}) mesh.positions.push_back(p);
    mesh.indices.push_back({base, base + 1, base + 2});
    mesh.indices.push_back({base, base + 2, base + 3});
  };
  const int n = 8;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) square({double(x), double(y), 0}, {1, 0, 0}, {0, 1, 0});
  }
  for (int wall = 1; wall < n; wall += 3) {
    for (int y = 0; y < n; ++y) {
      for (int z = 0; z < 2; ++z) square({double(wall), double(y), double(z)}, {0, 1, 0}, {0, 0, 1});
    }
  }
  const std::vector<FacePair> expected = brute_force(mesh);
  ASSERT_GT(expected.size(), 500u);
  EXPECT_EQ(find_self_intersections(mesh.positions, mesh.indices), expected);
  ThreadCap one(1);
  EXPECT_EQ(find_self_intersections(mesh.positions, mesh.indices), expected);
}

TEST(FindSelfIntersections, UntestableFacesAreSkipped) {
  Mesh mesh;
  add_cube(mesh, 0, 1);
  mesh.positions.push_back({0.5, 0.5, NAN});
  mesh.indices.push_back({0, 3, 8});                    // non-finite corner
  mesh.indices.push_back({0, 3, 3});                    // repeated corner
  mesh.indices.push_back({0, 3, 9});                    // index out of range
  EXPECT_TRUE(find_self_intersections(mesh.positions, mesh.indices).empty());
  EXPECT_TRUE(find_self_intersections(mesh.positions, {}).empty());
}

}  // namespace
}  // namespace vorrel
