/*
 * Checks audit_mesh against meshes whose counts can be worked out by hand: closed cubes, cubes
 * with one planted fault each, a proxy around a source mesh, and a torus bent into itself.
 * audit_of wraps every call, turning an optional source mesh into an AuditSource and failing the
 * test if the audit returns an error. Expected values follow from geometry, such as the volume 2³
 * = 8 of the cube [−1, 1]³ or the √3 · 0.5 corner distance used for offsets. The last test
 * compares results under a one-thread cap with those of the default pool.
 */
#include "surface/audit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "tests/cpp/support/solid_fixtures.h"
#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

using test::add_cube;

// from is filled only when a source is given, and its address is passed only then, so the audit
// sees null for no source. On an error a default MeshAudit is returned after the failed
// expectation, so the test's later checks still run.
MeshAudit audit_of(const Mesh& mesh, const Mesh* source = nullptr, std::optional<double> offset = std::nullopt) {
  AuditSource from;
  if (source != nullptr) from = {source->positions, source->indices};
  Expected<MeshAudit> result = audit_mesh(mesh.positions, mesh.indices, source ? &from : nullptr, offset);
  EXPECT_TRUE(result.ok());
  return result.ok() ? result.value() : MeshAudit{};
}

TEST(Audit, ClosedCubeIsAValidSolid) {
  Mesh cube;
  add_cube(cube, -1, 1);
  const MeshAudit a = audit_of(cube);
  EXPECT_EQ(a.vertices, 8u);
  EXPECT_EQ(a.faces, 12u);
  EXPECT_TRUE(a.closed);
  EXPECT_TRUE(a.manifold);
  EXPECT_TRUE(a.outward);
  EXPECT_EQ(a.components, 1u);
  EXPECT_EQ(a.self_intersecting_pairs, 0u);
  // Edge 2 gives 2³ = 8, positive because the triangles face outward.
  EXPECT_DOUBLE_EQ(a.signed_volume, 8.0);
  EXPECT_NEAR(a.min_angle_deg_min, 45.0, 1e-12);
  EXPECT_NEAR(a.min_angle_deg_p5, 45.0, 1e-12);
  EXPECT_TRUE(a.valid);
}

TEST(Audit, TetrahedronInsideACubeIsTwoCleanComponents) {
  Mesh mesh;
  add_cube(mesh, -1, 1);
  test::add_tetrahedron(mesh, 0.5);
  const MeshAudit a = audit_of(mesh);
  EXPECT_EQ(a.components, 2u);
  EXPECT_EQ(a.self_intersecting_pairs, 0u);
  EXPECT_NEAR(a.signed_volume, 8.0 + 1.0 / 3.0, 1e-12);  // the tetrahedron is a third of its cube
  EXPECT_TRUE(a.valid);
}

// One fault per mesh, each seen by exactly the counts it should change.
TEST(Audit, EachFaultIsCountedWhereItBelongs) {
  Mesh crossing;
  add_cube(crossing, 0, 2);
  add_cube(crossing, 1, 3);
  EXPECT_GT(audit_of(crossing).self_intersecting_pairs, 0u);
  EXPECT_FALSE(audit_of(crossing).valid);

  Mesh open;
  add_cube(open, 0, 1);
  // Dropping one triangle leaves each of its three edges with a single face, hence 3 boundary
  // edges.
  open.indices.pop_back();
  const MeshAudit a_open = audit_of(open);
  EXPECT_EQ(a_open.boundary_edges, 3u);
  EXPECT_FALSE(a_open.closed);
  EXPECT_FALSE(a_open.valid);

  Mesh inverted;
  add_cube(inverted, 0, 1);
  // Swapping two corners of every triangle reverses each winding. The unit volume becomes −1, yet
  // every edge still meets its reverse, so none counts as inconsistent.
  for (Triangle& t : inverted.indices) std::swap(t[1], t[2]);
  const MeshAudit a_inverted = audit_of(inverted);
  EXPECT_DOUBLE_EQ(a_inverted.signed_volume, -1.0);
  EXPECT_FALSE(a_inverted.outward);
  EXPECT_EQ(a_inverted.inconsistent_edges, 0u);

  Mesh one_face_flipped;
  add_cube(one_face_flipped, 0, 1);
  // Only this triangle is reversed, so its three edges now run the same way as their neighbours'
  // edges, giving 3 inconsistent edges.
  std::swap(one_face_flipped.indices[0][1], one_face_flipped.indices[0][2]);
  const MeshAudit a_flipped = audit_of(one_face_flipped);
  EXPECT_EQ(a_flipped.inconsistent_edges, 3u);
  EXPECT_FALSE(a_flipped.outward);

  // Two cubes meeting at one corner, which positions alone join into one vertex.
  Mesh pinched;
  add_cube(pinched, 0, 1);
  add_cube(pinched, 1, 2);
  const MeshAudit a_pinched = audit_of(pinched);
  EXPECT_EQ(a_pinched.duplicate_positions, 1u);
  EXPECT_EQ(a_pinched.nonmanifold_vertices, 1u);
  EXPECT_EQ(a_pinched.nonmanifold_edges, 0u);
  EXPECT_EQ(a_pinched.components, 1u);
  EXPECT_EQ(a_pinched.self_intersecting_pairs, 0u);
  EXPECT_FALSE(a_pinched.manifold);

  Mesh extra;
  add_cube(extra, 0, 1);
  extra.indices.push_back({2, 0, 1});  // the first face again, reversed
  extra.indices.push_back({0, 0, 3});  // a repeated corner
  // No triangle indexes this vertex, so it is the one unused vertex.
  extra.positions.push_back({9, 9, 9});
  const MeshAudit a_extra = audit_of(extra);
  EXPECT_EQ(a_extra.duplicate_faces, 1u);
  EXPECT_EQ(a_extra.degenerate_faces, 1u);
  EXPECT_EQ(a_extra.unused_vertices, 1u);
  EXPECT_GE(a_extra.nonmanifold_edges, 3u);
  EXPECT_EQ(a_extra.self_intersecting_pairs, 1u);
}

TEST(Audit, SourceEnclosureAndStrayComponents) {
  Mesh source;
  test::add_tetrahedron(source, 0.5);

  Mesh wrap;
  add_cube(wrap, -1, 1);
  MeshAudit a = audit_of(wrap, &source);
  EXPECT_EQ(a.source_vertices, 4u);
  EXPECT_EQ(a.source_vertices_outside, 0u);
  EXPECT_EQ(a.components_without_source, 0u);
  EXPECT_TRUE(a.valid);

  // This cube holds no source vertex and crosses no source triangle, so it counts as a component
  // without source.
  add_cube(wrap, 5, 6);  // a bubble far from the input
  a = audit_of(wrap, &source);
  EXPECT_EQ(a.components_without_source, 1u);
  EXPECT_FALSE(a.valid);

  Mesh tight;  // the corner (0.5, 0.5, 0.5) sticks out of [−0.4, 0.4]³ by √3 · 0.1
  add_cube(tight, -0.4, 0.4);
  a = audit_of(tight, &source);
  EXPECT_EQ(a.source_vertices_outside, 4u);
  EXPECT_NEAR(a.max_protrusion, std::sqrt(3.0) * 0.1, 1e-12);
  EXPECT_EQ(a.components_without_source, 0u);  // the input's triangles cross it
  EXPECT_FALSE(a.valid);
}

// The corners of [−1, 1]³ lie √3 · 0.5 from the cube [−0.5, 0.5]³.
TEST(Audit, OffsetErrorAgainstTheSourceSurface) {
  Mesh source, proxy;
  add_cube(source, -0.5, 0.5);
  add_cube(proxy, -1, 1);
  const MeshAudit a = audit_of(proxy, &source, 0.5);
  // The proxy corner (1, 1, 1) lies √(3 · 0.25) = √3 · 0.5 from the source corner (0.5, 0.5, 0.5).
  // Minus the 0.5 offset, that leaves about 0.366.
  const double expected = std::sqrt(3.0) * 0.5 - 0.5;
  EXPECT_NEAR(a.offset_error_p50, expected, 1e-12);
  EXPECT_NEAR(a.offset_error_p95, expected, 1e-12);
  EXPECT_NEAR(a.offset_error_max, expected, 1e-12);
  // With no offset passed, no error is measured and the percentile stays NaN.
  EXPECT_TRUE(std::isnan(audit_of(proxy, &source).offset_error_p50));
}

TEST(Audit, EmptyMeshAndBadIndices) {
  const MeshAudit empty = audit_of(Mesh{});
  EXPECT_EQ(empty.faces, 0u);
  EXPECT_TRUE(std::isnan(empty.min_angle_deg_min));
  EXPECT_FALSE(empty.valid);  // no volume

  Mesh bad;
  add_cube(bad, 0, 1);
  // Index 8 is past the cube's eight vertices (0 to 7), so the audit returns an error instead of a
  // report.
  bad.indices.push_back({0, 1, 8});
  EXPECT_FALSE(audit_mesh(bad.positions, bad.indices, nullptr, std::nullopt).ok());
}

TEST(Audit, SameResultForAnyThreadCount) {
  Mesh torus = test::wobbly_torus(40, 16);
  const double angle = 2 * 3.14159265358979323846 * 3 / 40;
  // Ring 3 sits at angle 2π · 3/40. Moving its 16 vertices back by twice the unit radial direction
  // swings the ring from radius 1 to radius −1, across the hole, so its faces cut through the
  // torus.
  for (uint32_t j = 0; j < 16; ++j) torus.positions[3 * 16 + j] -= Vec3{2 * std::cos(angle), 2 * std::sin(angle), 0};
  Mesh source;
  test::add_tetrahedron(source, 0.3);
  const MeshAudit many = audit_of(torus, &source, 0.1);
  MeshAudit one;
  {
    // The cap lasts only for this block, so many, computed above, ran on the default pool. The
    // checks below demand exact equality, even for doubles.
    ThreadCap cap(1);
    one = audit_of(torus, &source, 0.1);
  }
  EXPECT_GT(many.self_intersecting_pairs, 0u);
  EXPECT_EQ(many.self_intersecting_pairs, one.self_intersecting_pairs);
  EXPECT_EQ(many.signed_volume, one.signed_volume);
  EXPECT_EQ(many.source_vertices_outside, one.source_vertices_outside);
  EXPECT_EQ(many.offset_error_p95, one.offset_error_p95);
}

}  // namespace
}  // namespace vorrel
