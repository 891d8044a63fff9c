/*
 * Builds small glTF assets in a temporary folder, each a JSON document plus a binary buffer of
 * packed positions, indices or attributes, and checks what read_gltf and read_gltf_scene make of
 * them. The triangle primitives of all meshes are joined into one MeshWithAttributes in mesh
 * order, without node transforms. Each primitive's indices are shifted by the vertices before it,
 * and uvs and normals are kept per triangle corner once any primitive has them. The remaining
 * cases fix the exact error texts for bad ranges, sparse data, container headers, images and
 * external references. References must stay in the asset's folder unless VORREL_TRUST_GLTF_PATHS
 * is "1".
 */
#include "io/gltf_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

using test::read_file;
using test::TempDir;

using test::bytes_of;
using test::triangle_positions;

// A .gltf document whose single buffer is the file "data.bin" holding `bin`.
std::string write_asset(const TempDir& dir, const std::string& bin, const std::string& body) {
  // Every asset in a folder shares one data.bin, which is rewritten here. byteLength is taken from
  // bin.size(), so the declared buffer always matches the file.
  dir.write("data.bin", bin);
  return dir.write("asset.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data.bin","byteLength":)" +
                                     std::to_string(bin.size()) + "}]," + body + "}");
}

// Returns "loaded" on success, so one string comparison covers either outcome.
std::string load_error(const std::string& path) {
  auto result = read_gltf(path);
  return result.ok() ? "loaded" : result.error().text();
}

// On failure it records the error text and returns an empty mesh, so the caller's checks fail
// without touching an empty result.
MeshWithAttributes load(const std::string& path) {
  auto result = read_gltf(path);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  return result.ok() ? std::move(result).value() : MeshWithAttributes{};
}

// 36 bytes are three VEC3 positions of three 4-byte floats each, the size of one
// triangle_positions(z) block, whose corners are (0,0,z), (1,0,z) and (0,1,z).
const char* kOnePositionAccessor =
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)";

TEST(GltfRead, PrimitiveWithoutIndices) {
  TempDir dir;
  auto mesh = load(write_asset(dir, triangle_positions(2),
                               std::string(kOnePositionAccessor) + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])"));
  EXPECT_EQ(mesh.positions, (std::vector<Vec3>{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}));
  // Without an index accessor the vertices are taken in order, so three vertices make the one
  // triangle {0, 1, 2}.
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_FALSE(mesh.uvs);
  EXPECT_FALSE(mesh.normals);
}

TEST(GltfRead, MeshesMergeInOrderWithoutNodeTransforms) {
  TempDir dir;
  // 72 bytes of positions from two triangles, then four uint16 indices. The index view covers only
  // the first 6 bytes, so the fourth value is never read.
  const std::string bin = triangle_positions(0) + triangle_positions(1) + bytes_of<uint16_t>({2, 1, 0, 0});
  auto mesh = load(write_asset(dir, bin, R"(
    "bufferViews":[{"buffer":0,"byteLength":72},{"buffer":0,"byteOffset":72,"byteLength":6}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":0,"byteOffset":36,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2}]},
              {"primitives":[{"attributes":{"POSITION":1},"indices":2}]}],
    "nodes":[{"mesh":1,"translation":[10,20,30]},{"mesh":0,"scale":[3,3,3]}],
    "scenes":[{"nodes":[0,1]}],"scene":0)"));
  EXPECT_EQ(mesh.positions.size(), 6u);
  EXPECT_EQ(mesh.positions[0], (Vec3{0, 0, 0}));
  // Vertex 4 is the second corner of mesh 1 exactly as stored: neither node 0's translation nor
  // node 1's scale was applied, and mesh 0 comes first although the scene lists mesh 1's node
  // first.
  EXPECT_EQ(mesh.positions[4], (Vec3{1, 0, 1}));
  // Both primitives use the same index accessor; the second one's {2,1,0} is shifted by the three
  // vertices before it to {5,4,3}.
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{2, 1, 0}, {5, 4, 3}}));
}

TEST(GltfRead, OnlyTrianglesCount) {
  TempDir dir;
  const std::string strip = write_asset(
      dir, triangle_positions(0), std::string(kOnePositionAccessor) + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":5}]}])");
  // The strip primitive is not a triangle list, so it is skipped; with no primitive left, the load
  // fails.
  EXPECT_EQ(load_error(strip), "OBJ parse error: no triangle meshes found in glTF");
  const std::string no_positions = write_asset(
      dir, triangle_positions(0), std::string(kOnePositionAccessor) + R"("meshes":[{"primitives":[{"attributes":{"NORMAL":0}}]}])");
  // A primitive with no POSITION attribute is skipped in the same way.
  EXPECT_EQ(load_error(no_positions), "OBJ parse error: no triangle meshes found in glTF");
}

TEST(GltfRead, TrailingIndicesAreDropped) {
  TempDir dir;
  const std::string bin = triangle_positions(0) + bytes_of<uint8_t>({0, 1, 2, 2, 1, 0, 1, 0});
  auto mesh = load(write_asset(dir, bin, R"(
    "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":7}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5121,"count":7,"type":"SCALAR"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])"));
  // Seven indices hold two whole triangles, so the seventh is dropped; the view is 7 bytes
  // although the buffer holds 8.
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 0}}));
}

// An index past its primitive's vertices fails the load, plain and as a
// scene: merged, it would name the next primitive's vertex (here 3) or none.
// Indices after the last whole triangle are dropped unread.
TEST(GltfRead, IndicesStayWithinTheirPrimitive) {
  TempDir dir;
  // The mesh has an indexed primitive and a second, unindexed one that reuses the same positions,
  // so vertices 3 to 5 exist once the two are joined.
  const auto asset_with = [&](std::initializer_list<uint8_t> indices) {
    const std::string bin = triangle_positions(0) + bytes_of<uint8_t>(indices);
    return write_asset(dir, bin, R"(
      "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":)" +
                                    std::to_string(indices.size()) + R"(}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                   {"bufferView":1,"componentType":5121,"count":)" + std::to_string(indices.size()) +
                                    R"(,"type":"SCALAR"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1},{"attributes":{"POSITION":0}}]}],
      "nodes":[{"mesh":0}])");
  };
  const std::string beyond = asset_with({0, 1, 3});
  const std::string text = "OBJ parse error: glTF: accessor 1 holds vertex index 3, but its primitive has 3 vertices";
  // Index 3 equals the first primitive's vertex count, so it is refused even though after joining
  // it would name the second primitive's first vertex.
  EXPECT_EQ(load_error(beyond), text);
  auto scene = read_gltf_scene(beyond);
  ASSERT_FALSE(scene.ok());
  EXPECT_EQ(scene.error().text(), text);
  // The 200 comes after the last whole triangle, so it is never checked; the second primitive adds
  // {3, 4, 5}.
  EXPECT_EQ(load(asset_with({0, 1, 2, 200})).indices, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
}

TEST(GltfRead, TexcoordsOnlyInSecondPrimitive) {
  TempDir dir;
  // Second primitive: normalized unsigned short coordinates and float normals.
  const std::string bin = triangle_positions(0) + bytes_of<uint16_t>({0, 65535, 65535, 0, 0, 0}) +
                          bytes_of<float>({0, 0, 1, 0, 0, 1});
  auto mesh = load(write_asset(dir, bin, R"(
    "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},
                   {"buffer":0,"byteOffset":48,"byteLength":24}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5123,"normalized":true,"count":3,"type":"VEC2"},
                 {"bufferView":2,"componentType":5126,"count":2,"type":"VEC3"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}},
                             {"attributes":{"POSITION":0,"TEXCOORD_0":1,"NORMAL":2}}]}])"));
  ASSERT_EQ(mesh.indices.size(), 2u);
  ASSERT_TRUE(mesh.uvs);
  // The first primitive has no texture coordinates, so its corners get (0,0). The normalized
  // ushort values 0 and 65535 become 0 and 1, giving (0,1), (1,0) and (0,0).
  EXPECT_EQ(*mesh.uvs, (std::vector<Uv>{{0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 0}}));
  // Normal 2 is past the two normals the accessor holds.
  ASSERT_TRUE(mesh.normals);
  // The first primitive's corners have no normals and get zero vectors.
  EXPECT_EQ(*mesh.normals, (std::vector<Vec3>{{}, {}, {}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}}));
}

TEST(GltfRead, ImagesMustDecode) {
  TempDir dir;
  const std::string body = std::string(kOnePositionAccessor) +
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"images":[{"uri":"texture.png"}])";
  const std::string path = write_asset(dir, triangle_positions(0), body);
  // A missing image fails the whole load, and the message names the image's URI.
  EXPECT_EQ(load_error(path), "OBJ parse error: glTF: image 0 could not be loaded: texture.png");
  dir.write("texture.png", "not a png at all");
  // An image file that exists but cannot be decoded fails too; only the prefix of the message is
  // checked.
  EXPECT_NE(load_error(path).find("OBJ parse error: glTF: "), std::string::npos);
  EXPECT_NE(load_error(path), "loaded");
}

// An asset reads external files only from its own folder tree. The file
// outside has exactly the declared length, so a reader that opened it would
// load its bytes as positions; the refusal names the reference and says
// nothing about the file.
TEST(GltfRead, ExternalFilesStayInsideTheAssetFolder) {
  TempDir dir;
  // The z of each triangle shows which file was read: 7 outside the asset, 1 for asset/data.bin, 2
  // for asset/sub/data.bin.
  const std::string outside = dir.write("outside.bin", triangle_positions(7));
  std::filesystem::create_directories(dir.file("asset/sub"));
  dir.write("asset/data.bin", triangle_positions(1));
  dir.write("asset/sub/data.bin", triangle_positions(2));
  // escape.bin is a link that leads out of the asset folder, and inner.bin is a link that stays
  // inside it.
  std::filesystem::create_symlink("../outside.bin", dir.file("asset/escape.bin"));
  std::filesystem::create_symlink("sub/data.bin", dir.file("asset/inner.bin"));
  const auto asset_with = [&](const std::string& uri, const std::string& image) {
    return dir.write("asset/asset.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + uri +
                                              R"(","byteLength":36}],)" + kOnePositionAccessor +
                                              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])" + image + "}");
  };
  const std::string keep_inside = "; referenced files must lie inside the asset's folder";
  struct Refused {
    std::string uri, shown, why;
  };
  // shown is the reference as the message quotes it. Percent-encoded dots are decoded first, so
  // %2E%2E is caught as "..", and "sub/../.." is caught although it starts inside the folder.
  const Refused refused[] = {
      {outside, outside, "it is an absolute path" + keep_inside},
      {"../outside.bin", "../outside.bin", "it leaves the asset's folder" + keep_inside},
      {"%2E%2E/outside.bin", "../outside.bin", "it leaves the asset's folder" + keep_inside},
      {"sub/../../outside.bin", "sub/../../outside.bin", "it leaves the asset's folder" + keep_inside},
      {"../../../../../../../../etc/passwd", "../../../../../../../../etc/passwd",
       "it leaves the asset's folder" + keep_inside},
      {"escape.bin", "escape.bin", "a symbolic link leads out of the asset's folder" + keep_inside},
      {"file://" + outside, "file://" + outside, "only relative file paths and data: URIs are read, not other URI schemes"},
      {"https://example.com/data.bin", "https://example.com/data.bin",
       "only relative file paths and data: URIs are read, not other URI schemes"},
  };
  for (const Refused& c : refused) {
    const std::string error = load_error(asset_with(c.uri, ""));
    EXPECT_EQ(error, "OBJ parse error: glTF: external file \"" + c.shown + "\" refused: " + c.why) << c.uri;
    // The refusal says nothing about the outside file, not even its size, although that file
    // matches the declared 36 bytes.
    EXPECT_EQ(error.find("byte"), std::string::npos);
  }
  // Images are confined alike, although the importer treats them as optional.
  EXPECT_EQ(load_error(asset_with("data.bin", R"(,"images":[{"uri":"../outside.png"}])")),
            "OBJ parse error: glTF: external file \"../outside.png\" refused: it leaves the asset's folder" + keep_inside);

  // Allowed: a plain name, a leading "./", a ".." that stays inside, a link that resolves inside,
  // and %2F decoded to a slash. z tells which file was read.
  const std::pair<std::string, double> allowed[] = {
      {"data.bin", 1}, {"./sub/data.bin", 2}, {"sub/../data.bin", 1}, {"inner.bin", 2}, {"sub%2Fdata.bin", 2}};
  for (const auto& [uri, z] : allowed) EXPECT_EQ(load(asset_with(uri, "")).positions[0], (Vec3{0, 0, z})) << uri;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // The 1 makes setenv replace any value already set.
  ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // The variable is removed, not set back to an earlier value, and name_ must stay valid until
  // then; string literals are used here.
  ~ScopedEnvironment() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// VORREL_TRUST_GLTF_PATHS=1 lets a trusted tree refer outside its folder; URI
// schemes stay refused, and any other value keeps the confinement.
TEST(GltfRead, TrustedTreesMayReferOutsideTheirFolder) {
  TempDir dir;
  const std::string outside = dir.write("outside.bin", triangle_positions(7));
  std::filesystem::create_directories(dir.file("asset"));
  dir.write("asset/data.bin", triangle_positions(1));
  std::filesystem::create_symlink("../outside.bin", dir.file("asset/escape.bin"));
  const auto asset_with = [&](const std::string& uri) {
    return dir.write("asset/asset.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + uri +
                                              R"(","byteLength":36}],)" + kOnePositionAccessor +
                                              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})");
  };
  const std::pair<std::string, double> escapes[] = {
      {outside, 7}, {"../outside.bin", 7}, {"%2E%2E/outside.bin", 7}, {"escape.bin", 7}, {"data.bin", 1}};
  {
    ScopedEnvironment trust("VORREL_TRUST_GLTF_PATHS", "1");
    // With "1", absolute paths, "..", encoded "..", and links that lead out all load the outside
    // file with z 7; a reference inside still loads with z 1.
    for (const auto& [uri, z] : escapes) EXPECT_EQ(load(asset_with(uri)).positions[0], (Vec3{0, 0, z})) << uri;
    EXPECT_EQ(load_error(asset_with("file://" + outside)),
              "OBJ parse error: glTF: external file \"file://" + outside +
                  "\" refused: only relative file paths and data: URIs are read, not other URI schemes");
    // A missing file inside the folder fails for another reason, not as a refusal.
    EXPECT_EQ(load_error(asset_with("missing.bin")).find("refused"), std::string::npos);
  }
  // Each pass removes the variable at its end, so the next value starts from an empty environment.
  for (const char* value : {"0", "yes", ""}) {
    ScopedEnvironment trust("VORREL_TRUST_GLTF_PATHS", value);
    EXPECT_EQ(load_error(asset_with("../outside.bin")),
              "OBJ parse error: glTF: external file \"../outside.bin\" refused: it leaves the asset's folder; "
              "referenced files must lie inside the asset's folder")
        << value;
  }
  // The variable is gone again, so the outward link fails once more.
  EXPECT_NE(load_error(asset_with("escape.bin")), "loaded");
}

TEST(GltfRead, HostileRangesFailCleanly) {
  TempDir dir;
  const std::string mesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";
  // 2^62 elements of 12 bytes is 3 × 2^64 bytes, which wraps to 0 in 64-bit arithmetic, and the
  // expected error shows the check is not fooled. The other three cases need 8 + 36, 4 + 36 or a
  // stride of 4 against 36-byte ranges and 12-byte elements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,"count":4611686018427387904,"type":"VEC3"}],)",
       "accessor 0 exceeds its buffer view"},
      {R"("bufferViews":[{"buffer":0,"byteOffset":8,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)",
       "accessor 0 has a buffer view that exceeds its buffer"},
      {R"("bufferViews":[{"buffer":0,"byteLength":36,"byteStride":4}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)",
       "accessor 0 has a stride smaller than its elements"},
      {R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"byteOffset":4,"componentType":5126,"count":3,"type":"VEC3"}],)",
       "accessor 0 exceeds its buffer view"},
  };
  for (const auto& [views, text] : cases) {
    const std::string error = load_error(write_asset(dir, triangle_positions(0), views + mesh));
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
  // A GLB whose binary chunk data runs 8 bytes past the container (its length
  // leaves out the chunk header): rejected before the importer reads it.
  std::string glb = bytes_of<uint32_t>({0x46546C67, 2, 36, 4, 0x4E4F534A}) + "{}  " + bytes_of<uint32_t>({12, 0x004E4942}) + "abcd";
  // The file is 36 bytes long, and the BIN chunk declares 12 data bytes although only the 4 of
  // "abcd" follow its header.
  EXPECT_EQ(load_error(dir.write("lying.glb", glb)), "OBJ parse error: glTF: BIN chunk exceeds the GLB container");
  // Random bytes after a valid-looking start fail with the glTF prefix; the rest of the text is
  // not fixed.
  EXPECT_NE(load_error(dir.write("garbage.glb", "glTF\x02\0\0\0garbage")).find("OBJ parse error: glTF: "), std::string::npos);
  // Container headers: only version 2 with a leading JSON chunk is glTF 2.0.
  const std::string valid = glb;
  // Bytes 4 to 8 hold the version; changing it to 1 is refused.
  EXPECT_EQ(load_error(dir.write("v1.glb", valid.substr(0, 4) + bytes_of<uint32_t>({1}) + valid.substr(8))),
            "OBJ parse error: glTF: unsupported version");
  // Bytes 16 to 20 are the first chunk's type; any value other than the JSON tag is refused.
  EXPECT_EQ(load_error(dir.write("chunk.glb", valid.substr(0, 16) + "JSOX" + valid.substr(20))),
            "OBJ parse error: glTF: unknown chunk type");
  // An asset that cannot be opened reports the system's message with the path.
  EXPECT_EQ(load_error(dir.file("missing.gltf")),
            "OBJ parse error: glTF: No such file or directory (os error 2): " + dir.file("missing.gltf"));
}

// Sparse data replaces the listed elements of positions (over a base view or
// over zeros), indices, texture coordinates and normals.
TEST(GltfRead, SparseAccessorsReplaceListedElements) {
  TempDir dir;
  const std::string bin = triangle_positions(0) +                    // 0: base positions
                          bytes_of<uint16_t>({2, 0}) +               // 36: sparse targets
                          bytes_of<float>({5, 6, 7, 8, 9, 10}) +     // 40: sparse positions
                          bytes_of<uint8_t>({0, 1, 2, 0}) +          // 64: indices, 3 used
                          bytes_of<uint32_t>({1}) +                  // 68: sparse index target
                          bytes_of<uint8_t>({0, 0, 0, 0}) +          // 72: sparse index value, 1 used
                          bytes_of<uint8_t>({1, 0, 0, 0}) +          // 76: one target as ubyte
                          bytes_of<float>({0.5f, 0.25f, 0, 0, -1});  // 80: one uv, one normal
  auto mesh = load(write_asset(dir, bin, R"(
    "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":4},
                   {"buffer":0,"byteOffset":40,"byteLength":24},{"buffer":0,"byteOffset":64,"byteLength":4},
                   {"buffer":0,"byteOffset":68,"byteLength":4},{"buffer":0,"byteOffset":72,"byteLength":4},
                   {"buffer":0,"byteOffset":76,"byteLength":4},{"buffer":0,"byteOffset":80,"byteLength":20}],
    "accessors":[
      {"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",
       "sparse":{"count":2,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}},
      {"componentType":5126,"count":3,"type":"VEC3",
       "sparse":{"count":1,"indices":{"bufferView":1,"byteOffset":2,"componentType":5123},"values":{"bufferView":2,"byteOffset":12}}},
      {"bufferView":3,"componentType":5121,"count":3,"type":"SCALAR",
       "sparse":{"count":1,"indices":{"bufferView":4,"componentType":5125},"values":{"bufferView":5}}},
      {"componentType":5126,"count":3,"type":"VEC2",
       "sparse":{"count":1,"indices":{"bufferView":6,"componentType":5121},"values":{"bufferView":7}}},
      {"componentType":5126,"count":3,"type":"VEC3",
       "sparse":{"count":1,"indices":{"bufferView":6,"componentType":5121},"values":{"bufferView":7,"byteOffset":8}}}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2},
                             {"attributes":{"POSITION":1,"TEXCOORD_0":3,"NORMAL":4}}]}])"));
  // Accessor 0 puts (5,6,7) at element 2 and (8,9,10) at element 0 and keeps (1,0,0). Accessor 1
  // has no view, so it starts from zeros; its single index, read from offset 2, is 0, and its
  // value at offset 12 is (8,9,10).
  EXPECT_EQ(mesh.positions, (std::vector<Vec3>{{8, 9, 10}, {1, 0, 0}, {5, 6, 7}, {8, 9, 10}, {0, 0, 0}, {0, 0, 0}}));
  // The base indices {0,1,2} get element 1 replaced by 0, giving {0,0,2}; the second, unindexed
  // primitive adds {3,4,5}.
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 0, 2}, {3, 4, 5}}));
  ASSERT_TRUE(mesh.uvs && mesh.normals);
  // The uv accessor starts from zeros and sets element 1, the first byte of view 6, to (0.5,
  // 0.25); the first primitive's corners stay empty.
  EXPECT_EQ(*mesh.uvs, (std::vector<Uv>{{}, {}, {}, {0, 0}, {0.5f, 0.25f}, {0, 0}}));
  // The normal's value starts 8 bytes into view 7, at the floats 0, 0, -1, and again only element
  // 1 is set.
  EXPECT_EQ(*mesh.normals, (std::vector<Vec3>{{}, {}, {}, {0, 0, 0}, {0, 0, -1}, {0, 0, 0}}));
}

TEST(GltfRead, SparseRangesFailCleanly) {
  TempDir dir;
  // Buffer: base positions, then 4 bytes of sparse targets, then one float triple.
  const std::string bin = triangle_positions(0) + bytes_of<uint16_t>({1, 3}) + bytes_of<float>({5, 6, 7});
  const std::string views = R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":4},
                                              {"buffer":0,"byteOffset":40,"byteLength":12}],)";
  const auto asset = [&](const std::string& sparse) {
    return views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","sparse":)" + sparse +
           R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";
  };
  // Against 4 bytes of uint16 targets {1, 3} and 12 bytes of values: offset 2 reads index 3 while
  // the count is 3; two values need 24 bytes; offset 3, -4 or view 9 has no room for a 2-byte
  // index; values offset 4 leaves 8 bytes; counts 4 and 0 fall outside 1 to 3; a signed index type
  // is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"count":1,"indices":{"bufferView":1,"byteOffset":2,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has a sparse index 3 out of range"},
      {R"({"count":2,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has sparse values that exceed their buffer view"},
      {R"({"count":1,"indices":{"bufferView":1,"byteOffset":3,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has sparse indices that exceed their buffer view"},
      {R"({"count":1,"indices":{"bufferView":1,"byteOffset":-4,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has sparse indices that exceed their buffer view"},
      {R"({"count":1,"indices":{"bufferView":9,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has sparse indices that exceed their buffer view"},
      {R"({"count":1,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2,"byteOffset":4}})",
       "accessor 0 has sparse values that exceed their buffer view"},
      {R"({"count":4,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has a sparse count out of range"},
      {R"({"count":0,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}})",
       "accessor 0 has a sparse count out of range"},
      {R"({"count":1,"indices":{"bufferView":1,"componentType":5122},"values":{"bufferView":2}})",
       "accessor 0 has sparse indices that are not unsigned integers"},
  };
  for (const auto& [sparse, text] : cases) {
    EXPECT_EQ(load_error(write_asset(dir, bin, asset(sparse))), "OBJ parse error: glTF: " + text) << sparse;
  }
  // A count the buffers do not back is refused before anything is allocated.
  const std::string huge = views + R"("accessors":[{"componentType":5126,"count":4611686018427387904,"type":"VEC3",
      "sparse":{"count":1,"indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])";
  // With no base view the 2^62 elements would all be zeros, so the count is checked against what a
  // mesh may hold, not against a buffer.
  EXPECT_EQ(load_error(write_asset(dir, bin, huge)), "OBJ parse error: glTF: accessor 0 has more elements than a mesh may hold");
}

TEST(GltfRead, Samples) {
  const std::string data = test::sample_data_dir();
  // The sample folder is optional, so without it the case is skipped instead of failing.
  if (data.empty()) GTEST_SKIP() << "sample data not present";
  for (const char* box : {"/gltf/BoxTextured-glTF-Binary/BoxTextured.glb", "/gltf/BoxTextured-glTF/BoxTextured.gltf",
                          "/gltf/BoxTextured-glTF-Embedded/BoxTextured.gltf"}) {
    auto mesh = load(data + box);
    EXPECT_EQ(mesh.positions.size(), 24u) << box;
    EXPECT_EQ(mesh.indices.size(), 12u) << box;
    ASSERT_TRUE(mesh.uvs && mesh.normals) << box;
    // 36 is 12 triangles × 3 corners; the same mesh loads alike from the binary, separate-file and
    // embedded forms.
    EXPECT_EQ(mesh.uvs->size(), 36u);
    EXPECT_EQ(mesh.normals->size(), 36u);
  }
  auto engine = load(data + "/gltf/2CylinderEngine-glTF-Binary/2CylinderEngine.glb");
  EXPECT_EQ(engine.positions.size(), 55843u);
  EXPECT_EQ(engine.indices.size(), 75730u);
  // Normals present and no uvs: the attributes follow what the file holds.
  EXPECT_TRUE(engine.normals && !engine.uvs);
  auto morph = load(data + "/gltf/MorphPrimitivesTest/MorphPrimitivesTest.gltf");
  EXPECT_EQ(morph.positions.size(), 30u);
  EXPECT_EQ(morph.indices.size(), 32u);
  EXPECT_TRUE(morph.uvs && morph.normals);
  // Its file declares the bounds that hold only with its sparse data applied.
  auto sparse = load(data + "/corpus/KhronosGroup+glTF-Sample-Models/2.0/SimpleSparseAccessor/glTF-Embedded/SimpleSparseAccessor.gltf");
  ASSERT_EQ(sparse.positions.size(), 14u);
  EXPECT_EQ(sparse.positions[8], (Vec3{1, 2, 0}));
  EXPECT_EQ(sparse.positions[10], (Vec3{3, 3, 0}));
  EXPECT_EQ(sparse.positions[12], (Vec3{5, 4, 0}));
  // None of these three files holds a triangle primitive, so each fails the same way.
  for (const char* name : {"11", "12", "01"}) {
    EXPECT_EQ(load_error(data + "/gltf/Mesh_PrimitiveMode/Mesh_PrimitiveMode_" + name + ".gltf"),
              "OBJ parse error: no triangle meshes found in glTF");
  }
}

}  // namespace
}  // namespace vorrel::io
