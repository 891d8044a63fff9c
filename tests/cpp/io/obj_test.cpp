/*
 * Tests the OBJ reader and writer. read_obj turns OBJ text into a MeshWithAttributes: positions in
 * file order, zero-based triangles made by fanning polygons, and optional per-corner uvs and
 * normals. Failures come back as text that starts with "OBJ parse error:". load and load_error
 * write the given text to a temporary file and read it back, so each case goes through the real
 * file path. Further tests cover the count limits, block-parallel parsing that must equal a serial
 * read, and the exact text write_obj produces.
 */
#include "io/obj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/parallel.h"
#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

using test::read_file;
using test::TempDir;

// Records a failure with the loader's text but still returns a default mesh, so the test's own
// expectations fail instead of the call to value() failing.
MeshWithAttributes load(const TempDir& dir, const std::string& content) {
  auto result = read_obj(dir.write("in.obj", content));
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  return result.ok() ? std::move(result).value() : MeshWithAttributes{};
}

// Returns "loaded" on success, so input that wrongly parses shows up as a mismatch against the
// expected error text.
std::string load_error(const TempDir& dir, const std::string& content) {
  auto result = read_obj(dir.write("in.obj", content));
  return result.ok() ? "loaded" : result.error().text();
}

const char* kTriangleVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjRead, QuadBecomesFan) {
  TempDir dir;
  // The quad 1 2 3 4 fans from its first corner into (0,1,2) and (0,2,3), shifted from OBJ's
  // one-based numbers to zero-based. With no vt or vn lines, both optional arrays stay empty.
  auto mesh = load(dir, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  ASSERT_EQ(mesh.positions.size(), 4u);
  EXPECT_EQ(mesh.positions[2], (Vec3{1, 1, 0}));
  EXPECT_FALSE(mesh.uvs);
  EXPECT_FALSE(mesh.normals);
}

TEST(ObjRead, PositionsKeepFileOrderAcrossModels) {
  TempDir dir;
  // The second object uses relative indices into the file's vertex list.
  auto two = load(dir, std::string("o a\n") + kTriangleVertices + "f 1 2 3\no b\n" + kTriangleVertices + "f -3 -2 -1\n");
  // After six v lines, "f -3 -2 -1" means vertices 4, 5 and 6, which are 3, 4 and 5 zero-based.
  EXPECT_EQ(two.positions.size(), 6u);
  EXPECT_EQ(two.indices, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));

  // A vertex shared by two groups stays one vertex; unreferenced vertices stay
  // in place; triangles keep the file's numbers.
  auto shared = load(dir, "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\ng a\nf 3 2 4\ng b\nf 2 4 5\nv 7 7 7\n");
  // The unused first vertex and the v line after the last face both keep their places, so
  // positions are never compacted or reordered.
  EXPECT_EQ(shared.positions, (std::vector<Vec3>{{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}}));
  // f 3 2 4 becomes (2,1,3), so the winding from the file is kept.
  EXPECT_EQ(shared.indices, (std::vector<Triangle>{{2, 1, 3}, {1, 3, 4}}));

  // Vertices without any element: a point cloud, no triangles.
  for (const std::string& cloud : {std::string(kTriangleVertices), std::string(kTriangleVertices) + "o only-vertices\n"}) {
    auto points = load(dir, cloud);
    EXPECT_EQ(points.positions.size(), 3u);
    EXPECT_TRUE(points.indices.empty());
    EXPECT_FALSE(points.uvs || points.normals);
  }
}

// Continuations join lines with a blank, also across CR LF; a comment ending in
// a backslash does not continue. A byte-order mark is not a statement.
TEST(ObjRead, ContinuationsAndByteOrderMark) {
  TempDir dir;
  // Traced: the byte-order mark is dropped, and "v 1\" plus " 0 0" joins into "v 1  0 0". The CR
  // LF pair after a backslash also joins. The comment ending in "\" does not swallow "v 5 5 5". "f
  // 1 \" plus "2 3 4\" becomes one quad.
  auto mesh = load(dir,
                   "\xEF\xBB\xBFv 0 0 0\nv 1\\\n 0 0\nv 0 \\\r\n1 \\\n0\n# C:\\models\\\nv 5 5 5\n"
                   "f 1 \\\n2 3 4\\\n");
  EXPECT_EQ(mesh.positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}));
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  // A backslash that is not followed by a line end stays in the token, so "2\3" fails as a
  // position.
  EXPECT_EQ(load_error(dir, "v 1 2\\3\n"), "OBJ parse error: position parse error");
}

TEST(ObjRead, TexcoordsOnlyInSecondObject) {
  TempDir dir;
  // Uvs are stored per triangle corner. The first object's three corners have no vt and get (0,0).
  // In "6/-1", -1 refers to the last vt read so far, (0.75, 1).
  auto mesh = load(dir, std::string("o a\n") + kTriangleVertices + "f 1 2 3\no b\n" + kTriangleVertices +
                            "vt 0.25 0.5\nvt 0.75 1\nf 4/1 5/2 6/-1\n");
  ASSERT_TRUE(mesh.uvs);
  EXPECT_EQ(*mesh.uvs, (std::vector<Uv>{{0, 0}, {0, 0}, {0, 0}, {0.25f, 0.5f}, {0.75f, 1}, {0.75f, 1}}));
  EXPECT_FALSE(mesh.normals);
}

TEST(ObjRead, NormalsNeedAllThreeCorners) {
  TempDir dir;
  // The second face has no normal on corner 4, so all three of its corners get (0,0,0). The first
  // face's "1//2" picks (0,0,-1).
  auto mesh = load(dir, std::string(kTriangleVertices) + "v 1 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//2 2//1 3//1\nf 2//1 4 3//1\n");
  ASSERT_TRUE(mesh.normals);
  EXPECT_EQ(*mesh.normals, (std::vector<Vec3>{{0, 0, -1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

TEST(ObjRead, PointsAndLinesBecomeDegenerateTriangles) {
  TempDir dir;
  // "p 1 3" gives one degenerate triangle per point, (0,0,0) and (2,2,2). "l 1 2 3" gives one per
  // segment, with the end vertex repeated.
  auto mesh = load(dir, std::string(kTriangleVertices) + "p 1 3\nl 1 2 3\n");
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 0, 0}, {2, 2, 2}, {0, 1, 1}, {1, 2, 2}}));
}

TEST(ObjRead, NegativeIndicesCountFromLastElementRead) {
  TempDir dir;
  // Negative indices count back from what has been read so far. At the face there are 3 v, 3 vt
  // and 2 vn. So -3/-3/-2 is vertex 0, vt (0,0), vn (1,0,0), and -1/-1/-1 is vertex 2, vt (0,1),
  // vn (0,1,0).
  auto mesh = load(dir,
                   "v 0 0 0\nv 1 0 0\nvt 0 0\nvt 1 0\nvn 1 0 0\n"
                   "v 0 1 0\nvt 0 1\nvn 0 1 0\nf -3/-3/-2 -2/-2/-2 -1/-1/-1\n");
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_EQ(*mesh.uvs, (std::vector<Uv>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(*mesh.normals, (std::vector<Vec3>{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

TEST(ObjRead, ToleratesCommentsBlanksAndCrLf) {
  TempDir dir;
  // The mtllib, s and vp statements are skipped. A fourth v component, leading blanks and tabs,
  // trailing comments and empty "1/" or "2//" slots are all accepted.
  auto mesh = load(dir,
                   "# header\r\n\r\nmtllib a.mtl\r\nv 0 0 0 1\r\n  v\t1 0 0 # note\r\nv +0 1e0 -0\r\n"
                   "s off\r\nvp 1\r\nf 1/ 2// 3 # tail\r\n");
  EXPECT_EQ(mesh.indices, (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_EQ(mesh.positions[2], (Vec3{0, 1, 0}));
  // "-0" is parsed with its sign bit kept.
  EXPECT_TRUE(std::signbit(mesh.positions[2].z));
}

TEST(ObjRead, OutOfRangeNumbersSaturate) {
  TempDir dir;
  // 1e39 is past the range of the parsed values, so it saturates to an infinity. The tiny values
  // underflow to zero, and the negative tiny value keeps its sign.
  auto mesh = load(dir, "v 1e39 -1e39 1e-50\nv 0 0 0\nv -0.0000000000000000000000000000000000000000000000001 0 0\nf 1 2 3\n");
  EXPECT_EQ(mesh.positions[0].x, INFINITY);
  EXPECT_EQ(mesh.positions[0].y, -INFINITY);
  EXPECT_EQ(mesh.positions[0].z, 0.0);
  EXPECT_EQ(mesh.positions[2].x, 0.0);
  EXPECT_TRUE(std::signbit(mesh.positions[2].x));
}

TEST(ObjRead, FailuresCarryLoaderTexts) {
  TempDir dir;
  const std::string v = kTriangleVertices;
  // A few cases traced: "f 0" fails because OBJ indices start at 1, and "l 1" is a line with a
  // single point. With three vertices, 4 and -4 are both out of bounds. In the texcoord case index
  // 2 exceeds the one vt, and in the normal case -2 does. A file with no v line has no mesh, even
  // if it has other statements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v 1 2\nf 1 1 1\n", "position parse error"},
      {"v 1 2 x\n", "position parse error"},
      {v + "vt 0.5\n", "texcoord parse error"},
      {v + "vn 0 0\n", "normal parse error"},
      {v + "f 1 two 3\n", "face parse error"},
      {v + "f 0 1 2\n", "face parse error"},
      {v + "f 1/1/1/1 2 3\n", "face parse error"},
      {v + "f 99999999999999999999 1 2\n", "face parse error"},
      {v + "l 1\n", "face parse error"},
      {v + "p\n", "face parse error"},
      {v + "f 1 2\n", "invalid polygon"},
      {v + "f 1 2 4\n", "face vertex index out of bounds"},
      {v + "f 1 2 -4\n", "face vertex index out of bounds"},
      {v + "vt 0 0\nf 1/1 2/2 3/1\n", "face texcoord index out of bounds"},
      {v + "vn 0 0 1\nf 1//1 2//1 3//-2\n", "face normal index out of bounds"},
      {"", "no meshes found in OBJ file"},
      {"# nothing\nvt 0 0\no empty\n", "no meshes found in OBJ file"},
  };
  for (const auto& [content, text] : cases) {
    EXPECT_EQ(load_error(dir, content), "OBJ parse error: " + text) << content;
  }
  // File failures keep the loader's text first and add the cause and the path.
  EXPECT_EQ(read_obj(dir.file("missing.obj")).error().text(),
            "OBJ parse error: open file failed: No such file or directory (os error 2): " + dir.file("missing.obj"));
  EXPECT_EQ(read_obj(dir.file("")).error().text(),
            "OBJ parse error: open file failed: Is a directory (os error 21): " + dir.file(""));
  EXPECT_EQ(read_obj("/dev/zero").error().text(), "OBJ parse error: open file failed: not a regular file: /dev/zero");
}

TEST(ObjRead, CountLimits) {
  // The limits are inclusive: 200000000 vertices and 400000000 triangles pass. When both are
  // exceeded, only the vertex count is reported.
  EXPECT_FALSE(check_obj_counts(200000000, 400000000));
  auto vertices = check_obj_counts(200000001, 400000001);
  ASSERT_TRUE(vertices);
  EXPECT_EQ(vertices->kind, MeshIoErrorKind::TooLarge);
  EXPECT_EQ(vertices->text(), "mesh too large: vertex count 200000001 exceeds limit 200000000");
  auto triangles = check_obj_counts(3, 400000001);
  ASSERT_TRUE(triangles);
  EXPECT_EQ(triangles->text(), "mesh too large: triangle count 400000001 exceeds limit 400000000");
}

// Several parse blocks, relative indices and models that span block
// boundaries: the result must equal the absolute-index version and must not
// depend on the thread count.
TEST(ObjRead, BlocksMergeInFileOrder) {
  TempDir dir;
  std::string relative, absolute;
  const int quads = 60000;  // about 3 MB of text
  for (int i = 0; i < quads; ++i) {
    // Group statements every 7000 quads make models span the boundaries between parse blocks.
    if (i % 7000 == 0) {
      relative += "g part\n";
      absolute += "g part\n";
    }
    std::string vertices;
    for (int k = 0; k < 4; ++k) vertices += "v " + std::to_string(i) + ".5 " + std::to_string(k) + " 0.125\n";
    vertices += "vt 0.5 0.25\n";
    // Each quad refers to its own four v lines and its single vt by relative index.
    relative += vertices + "f -4/-1 -3/-1 -2/-1 -1/-1\n";
    // b is the one-based number of the quad's first vertex, and i + 1 is its vt number, so the
    // absolute file describes the same faces.
    const int b = 4 * i + 1;
    absolute += vertices + "f " + std::to_string(b) + "/" + std::to_string(i + 1) + " " + std::to_string(b + 1) + "/" +
                std::to_string(i + 1) + " " + std::to_string(b + 2) + "/" + std::to_string(i + 1) + " " +
                std::to_string(b + 3) + "/" + std::to_string(i + 1) + "\n";
  }
  const std::string relative_path = dir.write("relative.obj", relative);
  auto parallel = read_obj(relative_path);
  ASSERT_TRUE(parallel.ok());
  auto reference = read_obj(dir.write("absolute.obj", absolute));
  ASSERT_TRUE(reference.ok());
  // It starts out holding an error so it has a value before the scoped read assigns it.
  IoResult<MeshWithAttributes> serial = MeshIoError::io("not run");
  {
    // The serial read runs only while one_thread is alive. The block ends before the results are
    // compared.
    ThreadCap one_thread(1);
    serial = read_obj(relative_path);
  }
  ASSERT_TRUE(serial.ok());
  EXPECT_EQ(parallel->positions.size(), 4u * quads);
  EXPECT_EQ(parallel->indices.size(), 2u * quads);
  // The second triangle of quad 12345 is the fan's (0,2,3), offset by four vertices per quad.
  EXPECT_EQ(parallel->indices[2 * 12345 + 1], (Triangle{4 * 12345, 4 * 12345 + 2, 4 * 12345 + 3}));
  for (const auto* other : {&*reference, &*serial}) {
    EXPECT_EQ(parallel->positions, other->positions);
    EXPECT_EQ(parallel->indices, other->indices);
    EXPECT_EQ(parallel->uvs, other->uvs);
  }
}

// One face continued over 3 MB of lines: no block may start inside it.
TEST(ObjRead, ContinuedLinesStayInOneBlock) {
  TempDir dir;
  std::string text = std::string(kTriangleVertices) + "f";
  const int corners = 600000;
  // Corner i names vertex i % 3 + 1, and each corner ends with a backslash and CR LF. The plain
  // "\n" after the loop ends the face, so the following v line is still read.
  for (int i = 0; i < corners; ++i) text += " " + std::to_string(i % 3 + 1) + " \\\r\n";
  text += "\nv 4 4 4\n";
  auto mesh = load(dir, text);
  EXPECT_EQ(mesh.positions.size(), 4u);
  ASSERT_EQ(mesh.indices.size(), size_t{corners} - 2);
  // A fan of 600000 corners gives 599998 triangles. The last one joins corner 0 with corners
  // 599998 and 599999, which are vertices 599998 % 3 and 599999 % 3.
  EXPECT_EQ(mesh.indices.back(), (Triangle{0, (corners - 2) % 3, (corners - 1) % 3}));
}

TEST(ObjRead, SampleScans) {
  const std::string data = test::sample_data_dir();
  // The test is skipped, not failed, when no sample directory is configured.
  if (data.empty()) GTEST_SKIP() << "sample data not present";
  auto bunny = read_obj(data + "/obj/stanford-bunny.obj");
  ASSERT_TRUE(bunny.ok());
  EXPECT_EQ(bunny->positions.size(), 35947u);  // every `v` line, used or not
  EXPECT_EQ(bunny->indices.size(), 69451u);
  auto spot = read_obj(data + "/obj/spot.obj");
  ASSERT_TRUE(spot.ok());
  EXPECT_EQ(spot->indices.size(), 5856u);
  ASSERT_TRUE(spot->uvs);
  // Uvs hold one entry per triangle corner, so there are three times the triangle count.
  EXPECT_EQ(spot->uvs->size(), 3u * 5856);
}

MeshWithAttributes one_quad() {
  MeshWithAttributes mesh;
  // The -0.0 x checks that the writer prints the sign.
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-0.0, 1, 0.5}};
  mesh.indices = {{0, 1, 2}, {0, 2, 3}};
  return mesh;
}

TEST(ObjWrite, FixedLayouts) {
  TempDir dir;
  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.indices = {{0, 1, 2}};
  ASSERT_FALSE(write_obj(dir.file("plain.obj"), mesh));
  // Positions are written with eight decimals, faces use one-based numbers, and a header comment
  // comes first.
  EXPECT_EQ(read_file(dir.file("plain.obj")),
            "# Generated by vorrel\n"
            "v 0.00000000 0.00000000 0.00000000\n"
            "v 1.00000000 0.00000000 0.00000000\n"
            "v 0.00000000 1.00000000 0.00000000\n"
            "f 1 2 3\n");

  mesh = one_quad();
  // One uv per triangle corner is written as its own vt line, with six decimals. Each face corner
  // then names its corner's vt number.
  mesh.uvs = std::vector<Uv>{{0.1f, 0.5f}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}};
  ASSERT_FALSE(write_obj(dir.file("uvs.obj"), mesh));
  const std::string header =
      "# Generated by vorrel\n"
      "v 0.00000000 0.00000000 0.00000000\n"
      "v 1.00000000 0.00000000 0.00000000\n"
      "v 1.00000000 1.00000000 0.00000000\n"
      "v -0.00000000 1.00000000 0.50000000\n";
  const std::string uv_lines = "vt 0.100000 0.500000\nvt 1.000000 0.000000\nvt 0.000000 1.000000\n"
                               "vt 0.000000 0.000000\nvt 0.000000 0.000000\nvt 0.000000 0.000000\n";
  EXPECT_EQ(read_file(dir.file("uvs.obj")), header + uv_lines + "f 1/1 2/2 3/3\nf 1/4 3/5 4/6\n");

  mesh.normals = std::vector<Vec3>(6, Vec3{0, -0.0, 1});
  ASSERT_FALSE(write_obj(dir.file("both.obj"), mesh));
  std::string normal_lines;
  for (int i = 0; i < 6; ++i) normal_lines += "vn 0.000000 -0.000000 1.000000\n";
  // With both attributes present, each face corner is written as v/vt/vn, with the vt and vn
  // numbers both counting corners.
  EXPECT_EQ(read_file(dir.file("both.obj")), header + uv_lines + normal_lines + "f 1/1/1 2/2/2 3/3/3\nf 1/4/4 3/5/5 4/6/6\n");

  mesh.uvs.reset();
  ASSERT_FALSE(write_obj(dir.file("normals.obj"), mesh));
  // With only normals, the texcoord slot is left empty, as "v//vn".
  EXPECT_EQ(read_file(dir.file("normals.obj")), header + normal_lines + "f 1//1 2//2 3//3\nf 1//4 3//5 4//6\n");
}

TEST(ObjWrite, RoundTripsThroughReader) {
  TempDir dir;
  MeshWithAttributes mesh = one_quad();
  // The values are exactly representable at the written precision, so the round trip can compare
  // them for equality.
  mesh.uvs = std::vector<Uv>{{0.25f, 0.5f}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}, {1, 1}};
  mesh.normals = std::vector<Vec3>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
  ASSERT_FALSE(write_obj(dir.file("out.obj"), mesh));
  auto back = read_obj(dir.file("out.obj"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->positions, mesh.positions);
  EXPECT_EQ(back->indices, mesh.indices);
  EXPECT_EQ(back->uvs, mesh.uvs);
  EXPECT_EQ(back->normals, mesh.normals);
}

TEST(ObjWrite, UncreatableFileIsIoError) {
  TempDir dir;
  // write_obj returns no error on success. A missing parent directory makes it return an Io error
  // that carries the system message and the path.
  auto status = write_obj(dir.file("no-such-dir/out.obj"), one_quad());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, MeshIoErrorKind::Io);
  EXPECT_EQ(status->text(), "I/O error: No such file or directory (os error 2): " + dir.file("no-such-dir/out.obj"));
}

}  // namespace
}  // namespace vorrel::io
