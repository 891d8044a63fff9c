#include "io/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

TEST(Dispatch, ExtensionOfTheFinalComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"mesh.obj", "obj"},
      {"dir.v2/mesh.tar.usdc", "usdc"},
      {"dir.obj/mesh", std::nullopt},
      {"mesh.obj//", "obj"},
      {"mesh.", ""},
      {".obj", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/...", ""},
      {"mesh.\xC3\xA9", "\xC3\xA9"},
      {"mesh.\xFF", std::nullopt},          // not UTF-8
      {"mesh.\xC0\xAF", std::nullopt},      // overlong form
      {"mesh.\xED\xA0\x80", std::nullopt},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
}

TEST(Dispatch, UnknownFormatsTouchNoFile) {
  EXPECT_EQ(format_of("MESH.OBJ"), std::nullopt);
  EXPECT_EQ(format_of("mesh.usd"), MeshFormat::Usdc);
  EXPECT_EQ(load_mesh_file("/nonexistent/mesh.\xFF").error().text(), "unsupported format: ");
  EXPECT_EQ(save_mesh_file("/nonexistent/mesh.stl", {}).value().text(),
            "unsupported format: stl (cannot save /nonexistent/mesh.stl; use .obj, .glb, .gltf, .usda, .usdc or .usd)");
}

// A triangle that refers to a missing vertex would make the file fail in every
// later use, so it is not written, and an existing file stays as it was.
TEST(Dispatch, RefusesToSaveIndicesOutOfRange) {
  test::TempDir dir;
  const std::string path = dir.write("bad.glb", "previous");
  MeshWithAttributes mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 0xFFFFFFFFu}}, {}, {}};
  const IoStatus refused = save_mesh_file(path, mesh);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(),
            "invalid mesh: triangle 1 (0, 1, 4294967295) refers to vertex 4294967295, but the mesh has 3 vertices; "
            "nothing was written");
  EXPECT_EQ(test::read_file(path), "previous");
}

}  // namespace
}  // namespace vorrel::io
