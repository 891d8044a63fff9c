/*
 * Tests USD transform reading and whole-scene mesh gathering. local_transform reads one prim's
 * xformOp values and xformOpOrder into a transform plus a reset flag. read_usda_scene reads a
 * .usda file and merges every traversed def Mesh into one mesh placed by its ancestors'
 * transforms. prim_with wraps an op body in a Xform prim and parses it.
 */
#include "io/usd_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

usda::Prim prim_with(const std::string& body) {
  static std::vector<std::string> texts;  // the layer views its text
  texts.push_back("def Xform \"x\" {\n" + body + "}\n");
  auto layer = usda::parse_layer(texts.back());
  EXPECT_TRUE(layer.ok()) << (layer.ok() ? "" : layer.error());
  // Returns an empty Prim when parsing fails or there is no root prim. By then the failure has
  // already been recorded.
  return layer.ok() && !layer->roots.empty() ? layer->roots[0] : usda::Prim{};
}

void expect_near(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}

TEST(UsdLocalTransform, OpsApplyFromLastToFirst) {
  struct Case {
    const char* what;
    std::string ops;
    Vec3 image_of_x;  // where (1, 0, 0) goes
  };
  // Cases traced on (1,0,0). Ops run from last to first: scale gives (2,0,0), rotateZ 90 gives
  // (0,2,0), translate gives (0,2,5). rotateXYZ (0,90,90) sends it to (0,0,-1) by Y, and Z keeps
  // it there. The quaternion's first value is the real part, so this is 90° about Z. As a row
  // vector times the matrix, the point takes row 0 plus row 3, giving (1,2,1). The samples have no
  // default, so time 1 is used, not time 5.
  const std::vector<Case> cases = {
      {"scale, then rotate, then translate",
       "double3 xformOp:translate = (0, 0, 5)\n float xformOp:rotateZ = 90\n double3 xformOp:scale = (2, 1, 1)\n"
       " uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:rotateZ\", \"xformOp:scale\"]\n",
       {0, 2, 5}},
      {"rotateXYZ turns about X, then Y, then Z", "float3 xformOp:rotateXYZ = (0, 90, 90)\n"
       " uniform token[] xformOpOrder = [\"xformOp:rotateXYZ\"]\n", {0, 0, -1}},
      {"an inverse op", "double3 xformOp:translate:p = (1, 2, 3)\n"
       " uniform token[] xformOpOrder = [\"!invert!xformOp:translate:p\"]\n", {0, -2, -3}},
      {"a unit quaternion", "quatd xformOp:orient = (0.7071067811865476, 0, 0, 0.7071067811865476)\n"
       " uniform token[] xformOpOrder = [\"xformOp:orient\"]\n", {0, 1, 0}},
      {"a matrix, row vectors",
       "matrix4d xformOp:transform = ((0, 1, 0, 0), (1, 0, 0, 0), (0, 0, 1, 0), (1, 1, 1, 1))\n"
       " uniform token[] xformOpOrder = [\"xformOp:transform\"]\n", {1, 2, 1}},
      {"the earliest sample without a default", "double xformOp:rotateY.timeSamples = { 5: 0, 1: 90 }\n"
       " uniform token[] xformOpOrder = [\"xformOp:rotateY\"]\n", {0, 0, -1}},
      {"no ops", "", {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto local = local_transform(prim_with(c.ops));
    ASSERT_TRUE(local.ok()) << c.what << ": " << local.error();
    expect_near(local->transform.apply({1, 0, 0}), c.image_of_x);
    EXPECT_FALSE(local->resets_stack) << c.what;
  }
  // The reset token is reported as a flag on the result rather than as an op.
  const auto reset = local_transform(prim_with("uniform token[] xformOpOrder = [\"!resetXformStack!\"]\n"));
  ASSERT_TRUE(reset.ok());
  EXPECT_TRUE(reset->resets_stack);
}

TEST(UsdLocalTransform, UnusableOpsFail) {
  // In order, the cases are: an op named in the order with no value; a vector with two components;
  // an unsupported op name; a name without the xformOp prefix; and a scale with a zero component,
  // which has no inverse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"uniform token[] xformOpOrder = [\"xformOp:translate\"]\n", "xformOp:translate has no value"},
      {"double3 xformOp:translate = (1, 2)\n uniform token[] xformOpOrder = [\"xformOp:translate\"]\n",
       "xformOp:translate is not a usable xformOp"},
      {"double3 xformOp:shear = (1, 2, 3)\n uniform token[] xformOpOrder = [\"xformOp:shear\"]\n",
       "xformOp:shear is not a usable xformOp"},
      {"uniform token[] xformOpOrder = [\"translate\"]\n", "unknown xformOp translate"},
      {"double3 xformOp:scale = (0, 1, 1)\n uniform token[] xformOpOrder = [\"!invert!xformOp:scale\"]\n",
       "xformOp:scale cannot be inverted"},
  };
  for (const auto& [ops, text] : cases) {
    const auto local = local_transform(prim_with(ops));
    ASSERT_FALSE(local.ok()) << ops;
    EXPECT_EQ(local.error(), text);
  }
}

TEST(UsdaScene, PlacesEveryTraversedMesh) {
  test::TempDir dir;
  const std::string triangle =
      "int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n"
      " point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n";
  // Traced: mesh m gets parent a's translate, so point 1 is (11,0,0). The mirrored mesh combines
  // its z scale of -1 with that translate. The class prim is not traversed. The root mesh is
  // untransformed, so point 7 is (1,0,0), giving nine points in all.
  const std::string path = dir.write(
      "scene.usda",
      "#usda 1.0\ndef Xform \"a\" {\n double3 xformOp:translate = (10, 0, 0)\n"
      " uniform token[] xformOpOrder = [\"xformOp:translate\"]\n"
      " def Mesh \"m\" {\n" + triangle + " }\n"
      " def Mesh \"mirrored\" {\n double3 xformOp:scale = (1, 1, -1)\n"
      " uniform token[] xformOpOrder = [\"xformOp:scale\"]\n" +
      triangle + " }\n"
      " class Mesh \"abstract\" {\n" + triangle + " }\n}\n"
      "def Mesh \"root\" {\n" + triangle + "}\n");
  const auto scene = read_usda_scene(path);
  ASSERT_TRUE(scene.ok()) << scene.error().text();
  ASSERT_EQ(scene->positions.size(), 9u);
  EXPECT_EQ(scene->positions[1], (Vec3{11, 0, 0}));
  EXPECT_EQ(scene->positions[7], (Vec3{1, 0, 0}));
  // The mirrored copy is turned to keep its side.
  EXPECT_EQ(scene->indices, (std::vector<Triangle>{{0, 1, 2}, {3, 5, 4}, {6, 7, 8}}));

  const std::string broken = dir.write(
      "broken.usda", "def Xform \"a\" {\n def Mesh \"m\" {\n int[] faceVertexCounts = [3]\n }\n}\n");
  const auto failed = read_usda_scene(broken);
  ASSERT_FALSE(failed.ok());
  // Errors name the failing prim by its path.
  EXPECT_EQ(failed.error().text(), "USD parse error: /a/m: faceVertexIndices missing");

  const auto empty = read_usda_scene(dir.write("empty.usda", "#usda 1.0\nclass Mesh \"m\" {\n}\n"));
  ASSERT_FALSE(empty.ok());
  // A file whose only mesh is a class prim has no traversed Mesh.
  EXPECT_EQ(empty.error().text(), "USD parse error: no Mesh prim found");
}

}  // namespace
}  // namespace vorrel::io
