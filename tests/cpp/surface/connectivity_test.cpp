/*
 * Checks `fill_incident_faces` and `incident_faces` against a direct scan that lists, for each
 * vertex, the faces using it. Both results are compared vertex by vertex through the incidence's
 * offsets and its `of` spans. One test fills with no faces removed and then with every third face
 * removed. Another refills the same incidence and cursor with a smaller mesh, so that nothing from
 * the larger fill may survive.
 */
#include "surface/connectivity.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

// Vertex v's kept faces in increasing order, once per corner, by a direct scan.
std::vector<std::vector<uint32_t>> faces_by_scan(size_t vertex_count, const std::vector<Triangle>& triangles,
                                                 const std::vector<uint8_t>& removed) {
  std::vector<std::vector<uint32_t>> faces(vertex_count);
  for (uint32_t f = 0; f < triangles.size(); ++f) {
    // An empty `removed` keeps every face. A face that repeats a corner, such as {3, 3, 7}, is
    // pushed twice onto vertex 3's list.
    if (!removed.empty() && removed[f] != 0) continue;
    for (uint32_t v : triangles[f]) faces[v].push_back(f);
  }
  return faces;
}

void expect_incidence(const FaceIncidence& incidence, const std::vector<std::vector<uint32_t>>& expected) {
  // There is one offset per vertex plus a closing one. The assert stops here before any vertex
  // beyond the incidence is read.
  ASSERT_EQ(incidence.offsets.size(), expected.size() + 1);
  for (size_t v = 0; v < expected.size(); ++v) {
    const std::span<const uint32_t> got = incidence.of(v);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected[v]) << "vertex " << v;
  }
}

// A mesh large enough to be filled in several face ranges when the pool has
// several workers, with a face that repeats a corner and a vertex no face uses.
Mesh ranged_mesh() {
  Mesh mesh = test::wobbly_torus(160, 160);  // 51200 faces
  mesh.indices.push_back({3, 3, 7});
  // This vertex is used by no face, so its expected list is empty.
  mesh.positions.push_back({0.0, 0.0, 0.0});
  return mesh;
}

TEST(FillIncidentFaces, ListsTheKeptFacesOfEveryVertexInOrder) {
  const Mesh mesh = ranged_mesh();
  std::vector<uint8_t> every_third(mesh.indices.size(), 0);
  // Faces 0, 3, 6 and so on are marked, which is a third of them rounded up.
  for (size_t f = 0; f < every_third.size(); f += 3) every_third[f] = 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> removed;
  };
  const Case cases[] = {{"all faces", {}}, {"every third face removed", every_third}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = faces_by_scan(mesh.positions.size(), mesh.indices, c.removed);
    FaceIncidence incidence;
    std::vector<size_t> cursor;
    fill_incident_faces(incidence, mesh.positions.size(), mesh.indices, c.removed, cursor);
    expect_incidence(incidence, expected);
  }
}

TEST(FillIncidentFaces, RefillingReplacesAnEarlierLargerFill) {
  const Mesh large = ranged_mesh();
  const Mesh small = test::closed_box({0, 0, 0}, {1, 1, 1});
  FaceIncidence incidence;
  std::vector<size_t> cursor;
  fill_incident_faces(incidence, large.positions.size(), large.indices, {}, cursor);
  // The incidence and the cursor are both reused from the larger fill, so the offsets must shrink
  // to the box's vertex count plus one.
  fill_incident_faces(incidence, small.positions.size(), small.indices, {}, cursor);
  expect_incidence(incidence, faces_by_scan(small.positions.size(), small.indices, {}));
  // The one-call form builds its own incidence and must agree with the same scan.
  expect_incidence(incident_faces(small.positions.size(), small.indices),
                   faces_by_scan(small.positions.size(), small.indices, {}));
}

}  // namespace
}  // namespace vorrel
