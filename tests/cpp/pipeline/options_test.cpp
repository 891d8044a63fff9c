/*
 * Checks how option resolution turns quality presets, explicit values and a face target into proxy
 * settings, using a unit cube whose surface area is 6. target_face_resolution derives a voxel
 * resolution and a target edge from the mesh's counted area and a face count. resolve_settings
 * applies a case-insensitive preset, lets a face target override the resolution, and reports bad
 * requests as OptionError or InternalError alternatives of its result variant.
 */
#include "pipeline/options.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorrel {
namespace {

// Eight corners and twelve triangles, two per face, give a total area of 6; every worked number
// below rests on that.
Mesh unit_cube() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  m.indices = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

TEST(TargetFaceRule, UnitCubeWorkedNumbers) {
  Mesh cube = unit_cube();
  struct Case {
    uint64_t target, resolution;
    double edge;
  } cases[] = {{10000, 54, 0.0372242}, {1000, 32, 0.1177132}, {200000, 241, 0.0}};
  for (const Case& c : cases) {
    auto rule = target_face_resolution(cube.positions, cube.indices, c.target);
    ASSERT_TRUE(rule.ok());
    EXPECT_EQ(rule->voxel_res, c.resolution) << c.target;
    if (c.edge > 0) EXPECT_NEAR(rule->edge, c.edge, 5e-8) << c.target;
  }
}

TEST(TargetFaceRule, EmptyAndDegenerateInputs) {
  // With no triangles there is no area, and the edge comes back as 1e-12 rather than zero while
  // the resolution is still 32.
  auto empty = target_face_resolution({}, {}, 1000);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->edge, 1e-12);  // no area
  EXPECT_EQ(empty->voxel_res, 32u);
  Mesh bad = unit_cube();
  // Index 8 is one past the last of the cube's 8 vertices, so the rule fails and its message names
  // the bad index.
  bad.indices[3][1] = 8;
  auto rule = target_face_resolution(bad.positions, bad.indices, 1000);
  ASSERT_FALSE(rule.ok());
  EXPECT_NE(rule.error().message.find("8"), std::string::npos);
}

// Copies of a triangle add no area, whether they repeat its indices or its
// corner coordinates through other vertices; the same corners in another
// order are another triangle and count.
TEST(TargetFaceRule, RepeatedTrianglesCountOnce) {
  const Mesh cube = unit_cube();
  const auto rule_of = [](const Mesh& m) {
    auto rule = target_face_resolution(m.positions, m.indices, 10000);
    EXPECT_TRUE(rule.ok());
    return *rule;
  };
  const TargetResolution single = rule_of(cube);

  Mesh same_indices = cube;  // the index array concatenated three times
  for (int copy = 0; copy < 2; ++copy) {
    same_indices.indices.insert(same_indices.indices.end(), cube.indices.begin(), cube.indices.end());
  }
  Mesh same_coordinates = cube;  // a second copy of the vertices and its triangles
  for (const Vec3& p : cube.positions) same_coordinates.positions.push_back(p);
  // Offsetting by 8 points the copies at the duplicated vertices, so these triangles repeat
  // coordinates but not indices.
  for (const Triangle& t : cube.indices) same_coordinates.indices.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
  for (const Mesh* copies : {&same_indices, &same_coordinates}) {
    const TargetResolution rule = rule_of(*copies);
    EXPECT_EQ(rule.voxel_res, single.voxel_res);
    EXPECT_EQ(rule.edge, single.edge);
  }

  Mesh rotated = cube;  // each triangle again with its corners rotated: twice the area
  for (const Triangle& t : cube.indices) rotated.indices.push_back({t[1], t[2], t[0]});
  // Doubling the counted area scales the edge by √2, because the edge grows with the square root
  // of the area per face.
  EXPECT_NEAR(rule_of(rotated).edge, single.edge * std::sqrt(2.0), 1e-12);
}

ProxySettings resolved(const ProxyOptions& options) {
  Mesh cube = unit_cube();
  ResolveResult r = resolve_settings(options, cube.positions, cube.indices);
  // EXPECT rather than ASSERT: if an error comes back, the std::get below throws
  // std::bad_variant_access, which still fails the calling test.
  EXPECT_TRUE(std::holds_alternative<ProxySettings>(r));
  return std::get<ProxySettings>(r);
}

TEST(ResolveSettings, PresetsOverrideExplicitValues) {
  ProxyOptions options;
  options.quality = "fast";
  // The fast preset replaces these explicit values, turning 300 into 64 and 9 remesh passes into
  // 0.
  options.voxel_res = 300;
  options.remesh = 9;
  ProxySettings s = resolved(options);
  EXPECT_EQ(s.voxel_res, 64u);
  EXPECT_EQ(s.smooth, 3u);
  EXPECT_EQ(s.remesh, 0u);
  options.quality = "HIGH";
  EXPECT_EQ(resolved(options).voxel_res, 256u);
  options.quality = "Balanced";
  EXPECT_EQ(resolved(options).remesh, 3u);
}

TEST(ResolveSettings, UnknownPresetShowsTheLowercasedText) {
  Mesh cube = unit_cube();
  ProxyOptions options;
  options.quality = " FAST";
  ResolveResult r = resolve_settings(options, cube.positions, cube.indices);
  ASSERT_TRUE(std::holds_alternative<OptionError>(r));
  // The text is lowercased but not trimmed, so the leading space survives into the message as a
  // double space.
  EXPECT_EQ(std::get<OptionError>(r).message, "unknown quality preset  fast; expected fast/balanced/high");
}

TEST(ResolveSettings, TargetFacesWinsForResolutionAndRaisesRemesh) {
  ProxyOptions options;
  options.quality = "fast";
  options.target_faces = 10000;
  ProxySettings s = resolved(options);
  // The face target replaces fast's 64 with the 54 the cube gets for 10000 faces, and raises
  // remesh from fast's 0 to 3 while smooth keeps the preset's 3.
  EXPECT_EQ(s.voxel_res, 54u);
  EXPECT_EQ(s.smooth, 3u);
  EXPECT_EQ(s.remesh, 3u);
  ASSERT_TRUE(s.target_edge.has_value());
  EXPECT_EQ(s.target_faces, 10000u);

  options.target_faces = 0;  // behaves as 16
  EXPECT_EQ(resolved(options).target_faces, 16u);
}

// Targets whose faces the process could never hold are refused before any
// work, as an allocation failure naming the count (the request is clamped first).
TEST(ResolveSettings, TargetsBeyondMemoryAreRefusedAtOnce) {
  Mesh cube = unit_cube();
  ProxyOptions options;
  options.target_faces = UINT64_MAX;
  ResolveResult r = resolve_settings(options, cube.positions, cube.indices);
  ASSERT_TRUE(std::holds_alternative<InternalError>(r));
  EXPECT_EQ(std::get<InternalError>(r).kind, ErrorKind::AllocationFailure);
  // Comparing find against 0 checks only that the message starts this way; UINT64_MAX appears
  // clamped to 4294967295, the largest uint32_t.
  EXPECT_EQ(std::get<InternalError>(r).message.find("could not allocate a remeshed proxy of 4294967295 faces"), 0u);
}

// Iteration counts far beyond any use are refused with their limit.
TEST(ResolveSettings, IterationCountsAboveTheirLimit) {
  Mesh cube = unit_cube();
  struct Case {
    // A pointer to a member of ProxySettings; applying it to a ProxyOptions object compiles
    // because ProxyOptions is, or derives from, ProxySettings.
    uint64_t ProxySettings::*field;
    uint64_t limit;
    const char* name;
  };
  for (const Case& c : {Case{&ProxySettings::smooth, 1000, "smooth"}, Case{&ProxySettings::remesh, 100, "remesh"}}) {
    ProxyOptions options;
    // The limit itself is accepted; one more is refused with a message quoting both numbers, for
    // example remesh 101 against 100.
    options.*c.field = c.limit;
    EXPECT_TRUE(std::holds_alternative<ProxySettings>(resolve_settings(options, cube.positions, cube.indices)));
    options.*c.field = c.limit + 1;
    ResolveResult r = resolve_settings(options, cube.positions, cube.indices);
    ASSERT_TRUE(std::holds_alternative<OptionError>(r)) << c.name;
    EXPECT_EQ(std::get<OptionError>(r).message,
              std::string(c.name) + " must be at most " + std::to_string(c.limit) + ", got " + std::to_string(c.limit + 1));
  }
}

TEST(ResolveSettings, WithoutTargetNothingIsDerived) {
  ProxyOptions options;
  options.voxel_res = 77;
  options.remesh = 1;
  ProxySettings s = resolved(options);
  EXPECT_EQ(s.voxel_res, 77u);
  EXPECT_EQ(s.remesh, 1u);
  // Without a face target, explicit values pass through unchanged and neither target field is set.
  EXPECT_FALSE(s.target_edge.has_value());
  EXPECT_FALSE(s.target_faces.has_value());
}

}  // namespace
}  // namespace vorrel
