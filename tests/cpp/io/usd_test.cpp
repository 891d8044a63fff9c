/*
 * Tests the single-mesh USDA reader read_usda together with the value parsers, triangulate_faces,
 * compute_extent and write_usda. read_usda picks one Mesh by walking the layer as a stage would,
 * reads its counts, indices and points, and fans them into triangles. Errors carry kind UsdParse
 * and a detail text, and the checks run in a fixed step order. Helpers write and read temporary
 * files whose names start with the process id.
 */
#include "io/usd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorrel::io {
namespace {

namespace fs = std::filesystem;

std::string temp_path(const std::string& name) {
  // The process id prefix gives test processes that run at the same time different file names.
  return (fs::path(::testing::TempDir()) / (std::to_string(::getpid()) + "_" + name)).string();
}

std::string write_text(const std::string& name, const std::string& content) {
  const std::string path = temp_path(name);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // path is read.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A layer with one Mesh block whose arrays are given as text.
std::string mesh_layer(const std::string& counts, const std::string& indices, const std::string& points) {
  return "#usda 1.0\ndef Xform \"root\" {\n  def Mesh \"m\"\n  {\n    int[] faceVertexCounts = [" + counts +
         "]\n    int[] faceVertexIndices = [" + indices + "]\n    point3f[] points = [" + points + "]\n  }\n}\n";
}

const std::string kFourPoints = "(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)";

TEST(UsdaRead, QuadIsFanned) {
  const auto mesh = read_usda(write_text("quad.usda", mesh_layer("4", "0, 1, 2, 3", kFourPoints)));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  EXPECT_EQ(mesh->positions.size(), 4u);
  EXPECT_EQ(mesh->positions[2], (Vec3{1, 1, 0}));
  EXPECT_EQ(mesh->indices, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_FALSE(mesh->normals || mesh->uvs);
}

TEST(UsdaRead, FailureTexts) {
  struct Case {
    std::string content;
    std::string text;
  };
  // Traced: a count of 2 is not a polygon. Counts 3,3 need six indices but five are given. -1 and
  // 4294967296 fall outside the 32-bit range. A list that fails to parse ("x", "2.5", an
  // overflowing number, a trailing comma in a tuple) is reported as missing. Index 4 exceeds the
  // four points, which are 0 to 3.
  const std::vector<Case> cases = {
      {mesh_layer("3, 2", "0, 1, 2, 0, 1", kFourPoints), "bad faceVertexCounts entry"},
      {mesh_layer("3, 3", "0, 1, 2, 0, 1", kFourPoints), "faceVertexIndices truncated"},
      {mesh_layer("3", "0, -1, 2", kFourPoints), "vertex index out of range"},
      {mesh_layer("3", "0, 1, 4294967296", kFourPoints), "vertex index out of range"},
      {mesh_layer("3, x", "0, 1, 2", kFourPoints), "faceVertexCounts missing"},
      {mesh_layer("3", "0, 1, 2.5", kFourPoints), "faceVertexIndices missing"},
      {mesh_layer("3", "0, 1, 99999999999999999999", kFourPoints), "faceVertexIndices missing"},
      {mesh_layer("3", "0, 1, 2", "(0, 0, 0), (1, 0, 0,), (0, 1, 0)"), "points missing"},
      {mesh_layer("3", "0, 1, 2", "(0, 0, 0), (1, 0, 0"), "syntax error on line 7: unexpected ']'"},
      {mesh_layer("3", "0, 1, 2", "(0, 0, zero)"), "points missing"},
      {"#usda 1.0\ndef Xform \"x\" {}\n", "no `def Mesh` found"},
      {"#usda 1.0\ndef Mesh \"m\"\n", "malformed Mesh block"},
      {"def Mesh \"a\" {\n  int[] faceVertexCounts = [3]\n", "unclosed Mesh block"},
      // A brace is syntax, not text to be counted: a stray one is refused
      // where it stands.
      {"def Mesh \"a\" {\n  { int[] faceVertexCounts = [3]\n}\n}\n", "syntax error on line 2: unexpected '{'"},
      {"def Mesh \"a\" {\n  int[] faceVertexCounts = [3\n}\n", "syntax error on line 3: unexpected '}'"},
      {"def Mesh \"a\" {\n  int[] faceVertexCounts = [3\n", "syntax error on line 2: unclosed '['"},
      {"def Mesh \"a\" (\n  doc = \"open\n)\n{\n}\n", "syntax error on line 2: unterminated string"},
      // Triangles must index points that exist.
      {mesh_layer("3", "0, 1, 4", kFourPoints), "faceVertexIndices out of range"},
      // Checks run in step order: counts before indices before points.
      {"def Mesh \"m\" { }", "faceVertexCounts missing"},
      {"def Mesh \"m\" { int[] faceVertexCounts = [3] }", "faceVertexIndices missing"},
      {"def Mesh \"m\" { int[] faceVertexCounts = [1]\n int[] faceVertexIndices = [0] }", "points missing"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own file name.
    const auto mesh = read_usda(write_text("fail" + std::to_string(i) + ".usda", cases[i].content));
    ASSERT_FALSE(mesh.ok()) << cases[i].content;
    EXPECT_EQ(mesh.error().kind, MeshIoErrorKind::UsdParse);
    EXPECT_EQ(mesh.error().detail, cases[i].text) << cases[i].content;
  }
}

TEST(UsdaRead, TolerantCases) {
  // Empty count entries are skipped.
  auto mesh = read_usda(write_text("tolerant1.usda", mesh_layer("3, , 3", "0, 1, 3, 1, 2, 3", kFourPoints)));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  EXPECT_EQ(mesh->indices, (std::vector<Triangle>{{0, 1, 3}, {1, 2, 3}}));

  // Signs, exponents and the infinity and not-a-number words; text between
  // tuples is ignored; white space includes non-ASCII spaces.
  mesh = read_usda(write_text("tolerant2.usda", mesh_layer("+3", "0,\xC2\xA0" "1, 1", "(-1.5e1, .5, 1.), x (inf, -Infinity, NaN)")));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  ASSERT_EQ(mesh->positions.size(), 2u);
  EXPECT_EQ(mesh->positions[0], (Vec3{-15, 0.5, 1}));
  EXPECT_TRUE(std::isinf(mesh->positions[1].x) && mesh->positions[1].y < 0 && std::isnan(mesh->positions[1].z));
}

TEST(UsdaRead, WindowsLineEndsReadLikeUnix) {
  const std::string unix_text = mesh_layer("4", "0, 1,\n 2, 3", kFourPoints);
  std::string windows_text;
  // Every line feed is replaced by CR LF.
  for (const char c : unix_text) windows_text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto a = read_usda(write_text("unix.usda", unix_text));
  const auto b = read_usda(write_text("windows.usda", windows_text));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->indices, b->indices);
  EXPECT_EQ(a->positions, b->positions);
}

TEST(UsdaRead, FileFailuresAreIo) {
  // Invalid UTF-8, even inside a comment, fails the whole read as an I/O error rather than a parse
  // error.
  auto mesh = read_usda(write_text("bad_utf8.usda", mesh_layer("3", "0, 1, 2", kFourPoints) + "# \xC3\x28\n"));
  ASSERT_FALSE(mesh.ok());
  EXPECT_EQ(mesh.error().text(), "I/O error: stream did not contain valid UTF-8");
  mesh = read_usda(temp_path("does_not_exist.usda"));
  ASSERT_FALSE(mesh.ok());
  EXPECT_EQ(mesh.error().kind, MeshIoErrorKind::Io);
  EXPECT_NE(mesh.error().text().find("(os error 2)"), std::string::npos);
}

TEST(UsdaValues, ListsTuplesAndStrings) {
  // parse_int_list needs brackets, skips empty entries and refuses doubled or lone signs. It
  // returns nothing for a missing value. parse_vec3_list needs exactly three components per tuple.
  // parse_numbers flattens nested tuples and also takes a bare scalar. parse_string_list takes
  // double or single quotes and also takes a bare string.
  EXPECT_EQ(parse_int_list("[ 1 ,2,,-3 ]"), (std::vector<int64_t>{1, 2, -3}));
  EXPECT_EQ(parse_int_list("[]"), (std::vector<int64_t>{}));
  EXPECT_FALSE(parse_int_list("[1, +-2]"));
  EXPECT_FALSE(parse_int_list("[1, -]"));
  EXPECT_FALSE(parse_int_list("7"));
  EXPECT_FALSE(parse_int_list(std::nullopt));
  EXPECT_EQ(parse_vec3_list("[(1, 2, 3), (4, 5, 6)]")->size(), 2u);
  EXPECT_FALSE(parse_vec3_list("[(1, 2)]"));
  EXPECT_EQ(parse_numbers("((1, 0), (0, -2.5e1))"), (std::vector<double>{1, 0, 0, -25}));
  EXPECT_EQ(parse_numbers("90"), (std::vector<double>{90}));
  EXPECT_FALSE(parse_numbers("(1, x)"));
  EXPECT_EQ(parse_string_list(R"(["xformOp:translate", 'xformOp:scale'])"),
            (std::vector<std::string>{"xformOp:translate", "xformOp:scale"}));
  EXPECT_EQ(parse_string_list(R"("leftHanded")"), (std::vector<std::string>{"leftHanded"}));
}

// The layer text around the mesh decides which Mesh is read and which
// values it has, as a stage would compose them.
TEST(UsdaRead, LayerSyntax) {
  const std::string tri = "int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n";
  const std::string one = "point3f[] points = [(1, 0, 0), (0, 1, 0), (0, 0, 1)]\n";
  const std::string two = "point3f[] points = [(2, 0, 0), (0, 2, 0), (0, 0, 2)]\n";
  struct Case {
    const char* what;
    std::string content;
    double x;  // x of the first point read
    Triangle first = {0, 1, 2};
  };
  // Traced: with no default, the earliest sample (time 1) is used, and a default beats samples.
  // Braces and "def Mesh" inside strings, dictionaries and comments are not prims. Class, over and
  // inactive prims are skipped. Reorder statements change which mesh is found first. In the
  // variant case, the selected "big" variant supplies the points and a leftHanded orientation, so
  // the first triangle comes back as (0,2,1).
  const std::vector<Case> cases = {
      {"points only as time samples after a declaration with metadata",
       "def Mesh \"m\" {\n " + tri + " point3f[] points (interpolation = \"vertex\")\n"
       " point3f[] points.timeSamples = {\n 2: [(2, 0, 0), (0, 2, 0), (0, 0, 2)],\n"
       " 1: [(1, 0, 0), (0, 1, 0), (0, 0, 1)],\n }\n}\n",
       1},
      {"a default wins over samples", "def Mesh \"m\" {\n " + tri + two +
       " point3f[] points.timeSamples = { 0: [(1, 0, 0), (0, 1, 0), (0, 0, 1)] }\n}\n", 2},
      {"customData and doc strings hold braces and the words def Mesh",
       "#usda 1.0\n(\n doc = \"\"\"def Mesh \"x\" { }\"\"\"\n)\n"
       "def Mesh \"m\" (\n customData = {\n dictionary d = { string s = \"}\" }\n int[] faceVertexCounts = [9]\n }\n"
       ")\n{\n " + tri + one + "}\n",
       1},
      {"comments of every kind", "# def Mesh \"c\" {\n// def Mesh \"d\" {\n/* def Mesh \"e\" { */\n"
          "def Mesh \"m\" {\n " + tri + one + "}\n", 1},
      {"class, over and inactive prims are passed over",
       "class Mesh \"c\" {\n " + tri + two + "}\nover \"o\" {\n def Mesh \"m\" {\n " + tri + two + "}\n}\n"
       "def Mesh \"i\" (active = false) {\n " + tri + two + "}\ndef Xform \"x\" {\n def Mesh \"m\" {\n"
       " " + tri + one + "}\n}\n",
       1},
      {"reorder rootPrims and nameChildren decide which mesh comes first",
       "reorder rootPrims = [\"b\", \"a\"]\ndef Mesh \"a\" {\n " + tri + two + "}\n"
       "def Xform \"b\" {\n reorder nameChildren = [\"n\", \"m\"]\n def Mesh \"m\" {\n " + tri + two + "}\n"
       " def Mesh \"n\" {\n " + tri + one + "}\n}\n",
       1},
      {"nested prims come before later siblings",
       "def Xform \"a\" {\n def Scope \"b\" {\n def Mesh \"m\" {\n " + tri + one + "}\n }\n}\ndef Mesh \"n\" {\n"
       " " + tri + two + "}\n", 1},
      {"a mesh's own properties win over its selected variant",
       "def Mesh \"m\" (\n variants = { string look = \"big\" }\n prepend variantSets = \"look\"\n) {\n " + tri +
       " variantSet \"look\" = {\n \"small\" { " + one + " }\n"
       " \"big\" { " + two + " uniform token orientation = \"leftHanded\" }\n }\n}\n",
       2, {0, 2, 1}},
      {"relationships, connections, qualifiers and list edits",
       "def Mesh \"m\" (\n prepend references = @a.usda@</A> (offset = 3)\n) {\n rel material:binding = </M>\n"
       " custom uniform double x:y = 1\n float inputs:a.connect = </S.outputs:b>\n prepend rel r = [</a>, </b>]\n"
       " reorder properties = [\"points\"]\n asset t = @@@a@b@@@\n " + tri + one + "}\n",
       1},
  };
  for (const Case& c : cases) {
    const auto mesh = read_usda(write_text("syntax.usda", c.content));
    ASSERT_TRUE(mesh.ok()) << c.what << ": " << mesh.error().text();
    ASSERT_EQ(mesh->positions.size(), 3u) << c.what;
    EXPECT_EQ(mesh->positions[0].x, c.x) << c.what;
    EXPECT_EQ(mesh->indices, std::vector<Triangle>{c.first}) << c.what;
  }
}

TEST(UsdaRead, BlockedAndMissingValues) {
  const std::string tri = "int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n";
  // A None default, a None at the earliest sample, and a declaration without a value all count as
  // missing points. An inactive parent hides the mesh beneath it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"def Mesh \"m\" {\n " + tri + " point3f[] points = None\n}\n", "points missing"},
      {"def Mesh \"m\" {\n " + tri + " point3f[] points.timeSamples = { 0: None, 1: [(0, 0, 0)] }\n"
          "}\n", "points missing"},
      {"def Mesh \"m\" {\n " + tri + " point3f[] points\n}\n", "points missing"},
      {"def Xform \"x\" (active = false) {\n def Mesh \"m\" {\n " + tri + "}\n}\n", "no `def Mesh` found"},
  };
  for (const auto& [content, text] : cases) {
    const auto mesh = read_usda(write_text("blocked.usda", content));
    ASSERT_FALSE(mesh.ok()) << content;
    EXPECT_EQ(mesh.error().detail, text) << content;
  }
}

TEST(UsdTriangulate, FansAndIgnoresLeftoverIndices) {
  const std::vector<int64_t> counts = {5, 3};
  const std::vector<int64_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Fanning 5 gives three triangles, then 3 gives one. Indices 8 and 9 are left over and ignored.
  // A count of 11 with only ten indices is refused as a bad entry. 4294967295 is still accepted as
  // an index.
  const auto triangles = triangulate_faces(counts, indices);
  ASSERT_TRUE(triangles.ok());
  EXPECT_EQ(triangles.value(), (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {5, 6, 7}}));
  const std::vector<int64_t> too_many = {11};
  EXPECT_EQ(triangulate_faces(too_many, indices).error(), "bad faceVertexCounts entry");
  const std::vector<int64_t> max_index = {0, 1, 4294967295};
  const std::vector<int64_t> one_face = {3};
  EXPECT_EQ(triangulate_faces(one_face, max_index).value()[0][2], 4294967295u);
}

TEST(UsdTriangulate, AllTriangleFaces) {
  const std::vector<int64_t> counts = {3, 3};
  // The trailing 9 is ignored. The int32 overload gives the same triangles, refuses -1, and
  // reports five indices for two triangles as truncated.
  const std::vector<int64_t> indices = {0, 1, 2, 2, 1, 3, 9};
  EXPECT_EQ(triangulate_faces(counts, indices).value(), (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
  const std::vector<int32_t> counts32 = {3, 3};
  std::vector<int32_t> indices32 = {0, 1, 2, 2, 1, 3};
  EXPECT_EQ(triangulate_faces(counts32, indices32).value(), (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
  indices32[5] = -1;
  EXPECT_EQ(triangulate_faces(counts32, indices32).error(), "vertex index out of range");
  indices32.pop_back();
  EXPECT_EQ(triangulate_faces(counts32, indices32).error(), "faceVertexIndices truncated");
  const std::vector<int64_t> too_large = {0, 1, 4294967296};
  EXPECT_EQ(triangulate_faces(std::vector<int64_t>{3}, too_large).error(), "vertex index out of range");
}

TEST(UsdExtent, IgnoresNotANumber) {
  // The array is the minimum x, y, z followed by the maximum x, y, z, and all six are zero for no
  // points. NaN is skipped per component: x ranges over 1 and -2, y over 2 and 5, and z over -1
  // and 3.
  EXPECT_EQ(compute_extent({}), (std::array<float, 6>{}));
  const std::vector<Vec3> points = {{NAN, 2, -1}, {1, NAN, 3}, {-2, 5, NAN}};
  EXPECT_EQ(compute_extent(points), (std::array<float, 6>{-2, 2, -1, 1, 5, 3}));
}

// Long point lists are bounded in blocks; the joined bounds are those of one
// pass: the first of equal values (-0 before 0) is kept, a block of nothing
// but not-a-number adds nothing, and the extremes may lie in any block.
TEST(UsdExtent, BlocksJoinAsOnePass) {
  std::vector<Vec3> points(200000, Vec3{NAN, NAN, NAN});
  points[5] = {-0.0, 0.0, 1.0};
  points[150000] = {0.0, -0.0, -7.0};
  points[199999] = {0.5, 0.25, 2.0};
  const std::array<float, 6> extent = compute_extent(points);
  // Min x: -0 at index 5 and 0 at index 150000 compare equal, so the first is kept. Min z, -7,
  // lies in a later block than the max, 2.
  EXPECT_EQ(extent, (std::array<float, 6>{0, 0, -7, 0.5, 0.25, 2}));
  EXPECT_TRUE(std::signbit(extent[0]));   // -0 came first
  EXPECT_FALSE(std::signbit(extent[1]));  // 0 came first
}

TEST(UsdaWrite, OneTriangleLayout) {
  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.indices = {{0, 1, 2}};
  const std::string path = temp_path("one.usda");
  ASSERT_FALSE(write_usda(path, mesh));
  // The layout is fixed: a stage header with defaultPrim "proxy", then the extent as min and max,
  // then counts, indices and points, with six decimals throughout.
  EXPECT_EQ(read_text(path),
            "#usda 1.0\n(\n    defaultPrim = \"proxy\"\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n\n"
            "def Mesh \"proxy\"\n{\n"
            "    uniform token subdivisionScheme = \"none\"\n"
            "    uniform token purpose = \"proxy\"\n"
            "    float3[] extent = [(0.000000, 0.000000, 0.000000), (1.000000, 1.000000, 0.000000)]\n"
            "    int[] faceVertexCounts = [3]\n"
            "    int[] faceVertexIndices = [0, 1, 2]\n"
            "    point3f[] points = [(0.000000, 0.000000, 0.000000), (1.000000, 0.000000, 0.000000), "
            "(0.000000, 1.000000, 0.000000)]\n"
            "}\n");
}

TEST(UsdaWrite, EmptyMeshAndAttributes) {
  const std::string empty_path = temp_path("empty.usda");
  ASSERT_FALSE(write_usda(empty_path, MeshWithAttributes{}));
  const std::string empty = read_text(empty_path);
  // An empty mesh still writes a zero extent and empty arrays.
  EXPECT_NE(empty.find("    float3[] extent = [(0.000000, 0.000000, 0.000000), (0.000000, 0.000000, 0.000000)]\n"
                       "    int[] faceVertexCounts = []\n    int[] faceVertexIndices = []\n"
                       "    point3f[] points = []\n}\n"),
            std::string::npos);

  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.indices = {{0, 1, 2}};
  mesh.normals = std::vector<Vec3>{{0, 0, 1}, {0, 0, 1}, {0, 0, -0.0}};
  mesh.uvs = std::vector<Uv>{{0.1f, 0}, {1, 0}, {0, 1}};
  const std::string path = temp_path("attributes.usda");
  ASSERT_FALSE(write_usda(path, mesh));
  // Normals and st are written per corner with faceVarying interpolation, after the points. A -0
  // normal component keeps its sign.
  EXPECT_NE(read_text(path).find(
                "    normal3f[] normals = [(0.000000, 0.000000, 1.000000), (0.000000, 0.000000, 1.000000), "
                "(0.000000, 0.000000, -0.000000)] (\n        interpolation = \"faceVarying\"\n    )\n"
                "    texCoord2f[] primvars:st = [(0.100000, 0.000000), (1.000000, 0.000000), (0.000000, 1.000000)] (\n"
                "        interpolation = \"faceVarying\"\n    )\n}\n"),
            std::string::npos);
}

TEST(UsdaWrite, RoundTripRoundsToSixDecimals) {
  MeshWithAttributes mesh;
  mesh.positions = {{0.1234564, -2.5, 1e-9}, {3, 4.0000005, 5}, {-0.0000004, 7, 8}, {1, 1, 1}};
  mesh.indices = {{0, 1, 2}, {2, 1, 3}};
  const std::string path = temp_path("roundtrip.usda");
  ASSERT_FALSE(write_usda(path, mesh));
  const auto back = read_usda(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->indices, mesh.indices);
  ASSERT_EQ(back->positions.size(), mesh.positions.size());
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      // Each coordinate comes back rounded to six decimals. For example, 0.1234564 becomes
      // 0.123456, and 1e-9 becomes 0.
      EXPECT_EQ(back->positions[i][axis], std::round(mesh.positions[i][axis] * 1e6) / 1e6);
    }
  }
}

TEST(UsdaRead, SharedSamples) {
  // The sample directory sits beside the source directory, under shared/data/usd.
  const fs::path dir = fs::path(VORREL_SOURCE_DIR).parent_path() / "shared" / "data" / "usd";
  struct Sample {
    const char* name;
    size_t points, triangles;
    Triangle first;
  };
  const Sample samples[] = {{"sedanGeo.usda", 218, 415, {0, 40, 84}}, {"UtahTeapot.usd", 1286, 2472, {0, 7, 8}}};
  for (const Sample& sample : samples) {
    const fs::path path = dir / sample.name;
    // Skipping here ends the whole test, so when the first sample is absent the second is not
    // checked either.
    if (!fs::exists(path)) GTEST_SKIP() << path << " absent";
    const auto mesh = read_usda(path.string());
    ASSERT_TRUE(mesh.ok()) << mesh.error().text();
    EXPECT_EQ(mesh->positions.size(), sample.points) << sample.name;
    EXPECT_EQ(mesh->indices.size(), sample.triangles) << sample.name;
    EXPECT_EQ(mesh->indices[0], sample.first) << sample.name;
  }
}

}  // namespace
}  // namespace vorrel::io
