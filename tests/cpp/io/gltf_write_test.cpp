/*
 * Checks the glTF writer against exact output and against the reader. Each test builds a
 * MeshWithAttributes, writes it with write_gltf into a temporary directory, then inspects the
 * bytes or the parsed JSON, and often reads the file back with read_gltf. Small helpers split a
 * GLB file into its JSON and binary chunks, decode a base64 data URI and assemble the exact JSON
 * the writer emits for a mesh with only positions and indices. The tests cover the GLB byte
 * layout, bounds for empty and non-finite coordinates, corners split off into extra vertices,
 * write failures, and the .gltf form that embeds the same buffer.
 */
#include "io/gltf_write.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "io/gltf_io.h"
#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

using test::read_file;
using test::TempDir;

using test::bytes_of;
using test::triangle_positions;

// A failed read counts as a test failure and yields an empty mesh, so later comparisons fail
// instead of touching an error value.
MeshWithAttributes load(const std::string& path) {
  auto result = read_gltf(path);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  return result.ok() ? std::move(result).value() : MeshWithAttributes{};
}

// Keeps a bit accumulator: each character adds the six bits of its alphabet index, and once eight
// or more are held the top eight leave as one byte, so four characters give three bytes; a padding
// '=' ends decoding.
std::string decode_base64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// The JSON chunk (blanks trimmed) and the binary chunk of a GLB file.
std::pair<std::string, std::string> glb_chunks(const std::string& file) {
  // The JSON chunk length sits just after the 12-byte file header and the JSON text after the
  // 8-byte chunk header; the binary data follows the padded JSON and the binary chunk's own 8-byte
  // header, hence 28 plus that length.
  uint32_t json_length = 0;
  std::memcpy(&json_length, file.data() + 12, 4);
  std::string json = file.substr(20, json_length);
  while (!json.empty() && json.back() == ' ') json.pop_back();
  return {json, file.substr(28 + json_length)};
}

// The third vertex's negative z makes the minimum bound differ from zero.
MeshWithAttributes one_triangle() {
  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, -2.5}};
  mesh.indices = {{0, 1, 2}};
  return mesh;
}

// Copies four bytes in host byte order.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Builds the writer's exact JSON in its fixed key order; the arguments fill the buffer length, the
// two buffer views, the position accessor's count, type and bounds, and the index accessor's
// count.
std::string expected_json(const std::string& buffer, const std::string& views, const std::string& counts_and_bounds,
                          const std::string& index_count) {
  return R"({"asset":{"version":"2.0","generator":"vorrel"},"buffers":[{"byteLength":)" + buffer +
         R"(}],"bufferViews":[)" + views + R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
         counts_and_bounds + R"(},{"bufferView":1,"componentType":5125,"count":)" + index_count +
         R"(,"type":"SCALAR"}],"materials":[{"doubleSided":true,"pbrMetallicRoughness":{"baseColorFactor":[0.8,0.8,0.8,1.0]}}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
}

TEST(GltfWrite, OneTriangleLayout) {
  TempDir dir;
  ASSERT_FALSE(write_gltf(dir.file("out.glb"), one_triangle(), GltfContainer::Binary));
  const std::string file = read_file(dir.file("out.glb"));
  // Three 12-byte vertices give 36 bytes of positions and three 4-byte indices give 12, so the
  // binary chunk holds 48 bytes and the index view starts at offset 36.
  const std::string json = expected_json(
      "48", R"({"buffer":0,"byteOffset":0,"byteLength":36,"target":34962},{"buffer":0,"byteOffset":36,"byteLength":12,"target":34963})",
      R"(3,"type":"VEC3","max":[1,1,0],"min":[0,0,-2.5])", "3");
  // The JSON chunk is padded with spaces to a multiple of four; for example, 101 characters become
  // 104.
  const uint32_t j = static_cast<uint32_t>((json.size() + 3) / 4 * 4);
  // The file is the 12-byte header, two 8-byte chunk headers, the padded JSON and the 48 binary
  // bytes.
  ASSERT_EQ(file.size(), 28u + j + 48);
  EXPECT_EQ(file.substr(0, 4), "glTF");
  EXPECT_EQ(u32_at(file, 4), 2u);
  EXPECT_EQ(u32_at(file, 8), file.size());
  EXPECT_EQ(u32_at(file, 12), j);
  EXPECT_EQ(file.substr(16, 4), "JSON");
  EXPECT_EQ(file.substr(20, j), json + std::string(j - json.size(), ' '));
  EXPECT_EQ(u32_at(file, 20 + j), 48u);
  EXPECT_EQ(file.substr(24 + j, 4), std::string("BIN\0", 4));
  // The first two vertices come from the shared helper's bytes, the third is spelled out here, and
  // the indices follow.
  EXPECT_EQ(file.substr(28 + j), triangle_positions(0).substr(0, 24) + bytes_of<float>({0, 1, -2.5f}) +
                                     bytes_of<uint32_t>({0, 1, 2}));
}

TEST(GltfWrite, EmptyMeshKeepsStartingBounds) {
  TempDir dir;
  // With no vertices, the bounds keep their starting values, max at minus the largest float32 and
  // min at plus it, written as plain digits; both views have length zero and the binary chunk is
  // empty.
  ASSERT_FALSE(write_gltf(dir.file("empty.glb"), MeshWithAttributes{}, GltfContainer::Binary));
  const std::string file = read_file(dir.file("empty.glb"));
  // The text format_shortest gives for FLT_MAX, as the number format test checks.
  const std::string big = "340282350000000000000000000000000000000";
  const std::string json = expected_json(
      "0", R"({"buffer":0,"byteOffset":0,"byteLength":0,"target":34962},{"buffer":0,"byteOffset":0,"byteLength":0,"target":34963})",
      R"(0,"type":"VEC3","max":[-)" + big + ",-" + big + ",-" + big + R"(],"min":[)" + big + "," + big + "," + big + "]",
      "0");
  const uint32_t j = static_cast<uint32_t>((json.size() + 3) / 4 * 4);
  ASSERT_EQ(file.size(), 28u + j);
  EXPECT_EQ(file.substr(20, json.size()), json);
  EXPECT_EQ(u32_at(file, 20 + j), 0u);
  EXPECT_EQ(file.substr(24 + j, 4), std::string("BIN\0", 4));
}

// Coordinates that float32 cannot hold (NaN, infinities, magnitudes beyond
// its range) stay out of the accessor bounds: JSON has no number for them, and
// a file whose bounds read "inf" would not load again.
TEST(GltfWrite, BoundsKeepOnlyFiniteFloatCoordinates) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Vec3> positions;
    std::vector<float> max, min;
  };
  // In the second case 1e300, -1e300, -5e38 and 5e38 all exceed float32, so x keeps only 1, y
  // keeps only 2, and z sees 4, -4 and 3, giving max (1, 2, 4) and min (1, 2, -4).
  const Case cases[] = {
      {"infinities", {{0, 0, 0}, {inf, 1, -inf}, {1, 2, 3}}, {1, 2, 3}, {0, 0, 0}},
      {"beyond float32", {{1e300, -1e300, 4}, {-5e38, 5e38, -4}, {1, 2, 3}}, {1, 2, 4}, {1, 2, -4}},
      {"NaN", {{nan, 0, 0}, {1, nan, 0}, {2, 2, nan}}, {2, 2, 0}, {1, 0, 0}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    MeshWithAttributes mesh;
    mesh.positions = c.positions;
    mesh.indices = {{0, 1, 2}};
    // Both containers must give the same bounds; for GLB the JSON chunk is cut out first.
    for (const auto container : {GltfContainer::Binary, GltfContainer::Json}) {
      const std::string path = dir.file(container == GltfContainer::Binary ? "a.glb" : "a.gltf");
      ASSERT_FALSE(write_gltf(path, mesh, container)) << c.what;
      const std::string file = read_file(path);
      const std::string json = container == GltfContainer::Binary ? glb_chunks(file).first : file;
      const auto accessor = nlohmann::json::parse(json)["accessors"][0];
      EXPECT_EQ(accessor["max"].get<std::vector<float>>(), c.max) << c.what;
      EXPECT_EQ(accessor["min"].get<std::vector<float>>(), c.min) << c.what;
      // Dropping values from the bounds must still leave a file that loads with its one triangle.
      EXPECT_EQ(load(path).indices.size(), 1u) << c.what;
    }
  }
}

TEST(GltfWrite, UncreatableFileIsIoError) {
  TempDir dir;
  // The parent directory does not exist, so the file cannot be created; a non-empty result marks
  // failure, here of kind Io.
  auto status = write_gltf(dir.file("missing/out.glb"), one_triangle(), GltfContainer::Binary);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, MeshIoErrorKind::Io);
}


// A quad whose diagonal vertices carry different normals in the two triangles
// and one corner with its own texture coordinate.
MeshWithAttributes creased_quad() {
  // Normals and texture coordinates are per corner, three per triangle in order: triangle 0 sees
  // vertices 0 and 2 with normal (0, 0, 1), triangle 1 with (0, 1, 0).
  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};  // the last is unused
  mesh.indices = {{0, 1, 2}, {0, 2, 3}};
  mesh.normals = std::vector<Vec3>{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  mesh.uvs = std::vector<Uv>{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0.5f, 1}};
  return mesh;
}

TEST(GltfWrite, CornersWithDifferentValuesGetTheirOwnVertices) {
  TempDir dir;
  const MeshWithAttributes mesh = creased_quad();
  ASSERT_FALSE(write_gltf(dir.file("quad.glb"), mesh, GltfContainer::Binary));
  const auto [json, bin] = glb_chunks(read_file(dir.file("quad.glb")));
  const auto doc = nlohmann::json::parse(json);
  // Vertices 0 and 2 are split off once each (normal (0, 1, 0)); the unused
  // vertex stays in place with zeros.
  const uint32_t n = 7;
  // The accessors are numbered position, normal, texture coordinate, then indices.
  EXPECT_EQ(doc["meshes"][0]["primitives"][0]["attributes"],
            nlohmann::json::parse(R"({"POSITION":0,"NORMAL":1,"TEXCOORD_0":2})"));
  EXPECT_EQ(doc["meshes"][0]["primitives"][0]["indices"], 3);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(doc["accessors"][a]["count"], n);
  EXPECT_EQ(doc["accessors"][1]["type"], "VEC3");
  EXPECT_EQ(doc["accessors"][2]["type"], "VEC2");
  EXPECT_EQ(doc["accessors"][3]["count"], 6);
  // Each view follows the last one: 7 positions of 12 bytes end at 84, 7 normals at 168, and 7
  // two-float texture coordinates at 224, where the indices start.
  const std::vector<uint64_t> offsets = {0, 12 * n, 24 * n, 32 * n};
  for (size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(doc["bufferViews"][v]["byteOffset"], offsets[v]);
    EXPECT_EQ(doc["bufferViews"][v]["target"], v < 3 ? 34962 : 34963);
  }
  EXPECT_EQ(doc["buffers"][0]["byteLength"], bin.size());
  // Vertex 5 starts at byte 60 and repeats vertex 0's position; vertex 6 repeats vertex 2's.
  EXPECT_EQ(bin.substr(12 * 5, 24), bytes_of<float>({0, 0, 0, 1, 1, 0}));           // split-off positions
  // Vertices 0 to 2 keep triangle 0's normal, vertex 3 takes triangle 1's, and unused vertex 4 is
  // zero.
  EXPECT_EQ(bin.substr(12 * n, 12 * 5), bytes_of<float>({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0}));
  // Triangle 1 now names the split vertices 5 and 6 in place of 0 and 2.
  EXPECT_EQ(bin.substr(32 * n), bytes_of<uint32_t>({0, 1, 2, 5, 6, 3}));

  // Read back, every corner has its position and values again.
  const MeshWithAttributes back = load(dir.file("quad.glb"));
  ASSERT_TRUE(back.normals && back.uvs);
  // The reader returns normals and texture coordinates per corner at 3 * t + k, while positions go
  // through the indices.
  for (size_t t = 0; t < 2; ++t) {
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(back.positions[back.indices[t][k]], mesh.positions[mesh.indices[t][k]]);
      EXPECT_EQ((*back.normals)[3 * t + k], (*mesh.normals)[3 * t + k]);
      EXPECT_EQ((*back.uvs)[3 * t + k], (*mesh.uvs)[3 * t + k]);
    }
  }
}

TEST(GltfWrite, AttributeEdgeCases) {
  TempDir dir;
  // Only normals, and fewer than three per triangle: missing corners get zeros.
  MeshWithAttributes mesh = creased_quad();
  mesh.uvs.reset();
  // Four normals cover triangle 0 and the first corner of triangle 1, so that triangle's last two
  // corners read back as zero.
  mesh.normals->resize(4);
  ASSERT_FALSE(write_gltf(dir.file("short.glb"), mesh, GltfContainer::Binary));
  const MeshWithAttributes back = load(dir.file("short.glb"));
  EXPECT_FALSE(back.uvs);
  ASSERT_TRUE(back.normals);
  EXPECT_EQ(*back.normals, (std::vector<Vec3>{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}}));
  // A triangle naming a vertex the mesh lacks cannot be split: no file.
  mesh.indices[1][2] = 5;
  // The mesh has five positions, so index 5 is one past the end, and no bad.glb is left behind.
  auto status = write_gltf(dir.file("bad.glb"), mesh, GltfContainer::Binary);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "I/O error: triangle 1 refers to vertex 5 of 5");
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.glb")));
}

// The .gltf document is the GLB's JSON with the binary chunk as a data URI;
// both read back the same.
TEST(GltfWrite, JsonEmbedsTheSameBuffer) {
  TempDir dir;
  // The quad adds normal and texture coordinate views, so the embedding is checked with more than
  // two views.
  for (const MeshWithAttributes& mesh : {one_triangle(), creased_quad()}) {
    ASSERT_FALSE(write_gltf(dir.file("a.glb"), mesh, GltfContainer::Binary));
    ASSERT_FALSE(write_gltf(dir.file("a.gltf"), mesh, GltfContainer::Json));
    const auto [glb_json, bin] = glb_chunks(read_file(dir.file("a.glb")));
    auto expected = nlohmann::json::parse(glb_json);
    const auto doc = nlohmann::json::parse(read_file(dir.file("a.gltf")));
    const std::string prefix = "data:application/octet-stream;base64,";
    const std::string uri = doc["buffers"][0]["uri"];
    ASSERT_EQ(uri.substr(0, prefix.size()), prefix);
    EXPECT_EQ(decode_base64(uri.substr(prefix.size())), bin);
    // Apart from the uri on the buffer, the .gltf JSON must equal the GLB's JSON chunk.
    expected["buffers"][0]["uri"] = uri;
    EXPECT_EQ(doc, expected);
    const MeshWithAttributes from_glb = load(dir.file("a.glb"));
    const MeshWithAttributes from_gltf = load(dir.file("a.gltf"));
    EXPECT_EQ(from_gltf.positions, from_glb.positions);
    EXPECT_EQ(from_gltf.indices, from_glb.indices);
    EXPECT_EQ(from_gltf.normals, from_glb.normals);
    EXPECT_EQ(from_gltf.uvs, from_glb.uvs);
  }
  // The Json container also reports a path it cannot create.
  EXPECT_TRUE(write_gltf(dir.file("missing/out.gltf"), one_triangle(), GltfContainer::Json));
}

}  // namespace
}  // namespace vorrel::io
