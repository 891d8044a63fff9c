#include "io/dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

// A cancelled save stops at its first flush with the Io error "cancelled", in
// every format, before the file can hold the whole mesh.
TEST(Dispatch, CancelledSaveFailsInEveryFormat) {
  MeshWithAttributes mesh;
  for (uint32_t i = 0; i < 3000; ++i) {
    mesh.positions.push_back({double(i), double(i % 7), 0.5});
    mesh.indices.push_back({i, (i + 1) % 3000, (i + 2) % 3000});
  }
  std::atomic<bool> cancel{true};
  const RunContext context{&ProgressIo::silent(), &cancel};
  for (const char* extension : {"obj", "glb", "usda", "usdc"}) {
    SCOPED_TRACE(extension);
    const std::string path = ::testing::TempDir() + "cancelled_save." + extension;
    IoStatus failure = save_mesh_file(path, mesh, context);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, MeshIoErrorKind::Io);
    EXPECT_EQ(failure->detail, "cancelled");
    ::unlink(path.c_str());
    cancel.store(false);
    EXPECT_FALSE(save_mesh_file(path, mesh, context).has_value());
    ::unlink(path.c_str());
    cancel.store(true);
  }
}

// A cancelled load stops with the same error in every format and for scenes,
// and the same files load whole when the call is not cancelled. The mesh is
// large enough that each reader's loops pass their cancel checks.
TEST(Dispatch, CancelledLoadFailsInEveryFormat) {
  MeshWithAttributes mesh;
  for (uint32_t i = 0; i < 70000; ++i) {
    mesh.positions.push_back({double(i), double(i % 7), 0.5});
    mesh.indices.push_back({i, (i + 1) % 70000, (i + 2) % 70000});
  }
  mesh.uvs.emplace(3 * mesh.indices.size(), Uv{0.25f, 0.5f});
  std::atomic<bool> cancel{false};
  const RunContext context{&ProgressIo::silent(), &cancel};
  for (const char* extension : {"obj", "glb", "gltf", "usda", "usdc"}) {
    SCOPED_TRACE(extension);
    const std::string path = ::testing::TempDir() + "cancelled_load." + extension;
    ASSERT_FALSE(save_mesh_file(path, mesh, context).has_value());
    cancel.store(true);
    for (const auto& loaded : {load_mesh_file(path, context), load_scene_file(path, context)}) {
      if (!loaded.ok() && loaded.error().kind == MeshIoErrorKind::UsdParse) continue;  // a crate file's scene
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error().text(), "I/O error: cancelled");
    }
    cancel.store(false);
    IoResult<MeshWithAttributes> loaded = load_mesh_file(path, context);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(loaded->indices.size(), mesh.indices.size());
    ::unlink(path.c_str());
  }
}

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

TEST(Dispatch, ExtensionsMatchInEitherCase) {
  const std::pair<const char*, std::optional<MeshFormat>> cases[] = {
      {"MESH.OBJ", MeshFormat::Obj},     {"a.Obj", MeshFormat::Obj},   {"a.GLTF", MeshFormat::Gltf},
      {"a.gLb", MeshFormat::Glb},        {"a.USDA", MeshFormat::Usda}, {"a.USD", MeshFormat::Usdc},
      {"a.usdC", MeshFormat::Usdc},      {"a.OBJ.stl", std::nullopt},  {"a.\xC3\x93" "BJ", std::nullopt},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(format_of(path), format) << path;
}

TEST(Dispatch, UnknownFormatsTouchNoFile) {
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
