/*
 * Dispatches reading and writing of mesh files by format. format_of picks the format from the
 * extension; read_usd and load_scene_file then look at the first bytes to tell crate, zip and text
 * USD apart. Before any save, every triangle index is checked against the vertex count.
 * save_mesh_arrays sends non-crate formats through save_mesh_file on a copy; the crate path runs
 * the same check itself.
 */
#include "io/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/parallel.h"
#include "io/file_reader.h"
#include "io/gltf_io.h"
#include "io/gltf_write.h"
#include "io/obj.h"
#include "io/usd.h"
#include "io/usd_scene.h"
#include "io/usdc/usdc.h"
#include "io/utf8.h"

namespace vorrel::io {
namespace {

std::string unsupported_text(std::string_view path) { return extension_of(path).value_or(""); }

constexpr char kUsdzRefusal[] = "usdz packages are not supported; unzip or run `usdcat in.usdz -o out.usdc` first";
constexpr char kCrateSceneRefusal[] = "the scene of a crate file is read through pxr: pip install .[usd]";

enum class UsdEncoding { Crate, Zip, Text };

// The encoding told by the file's first bytes.
IoResult<UsdEncoding> usd_encoding(const std::string& path) {
  Expected<RegularFile, FileReadFailure> file = RegularFile::open(path);
  if (!file) return MeshIoError::io(file.error().describe(path));
  // Zero-filled, so a file shorter than eight bytes can never match the crate magic.
  char head[8] = {};
  ssize_t n;
  do {
    // A single read, retried only when a signal interrupts it. Whatever bytes arrive decide the
    // encoding.
    n = ::read(file->fd(), head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return MeshIoError::os(errno, path);
  if (n >= 8 && std::memcmp(head, "PXR-USDC", 8) == 0) return UsdEncoding::Crate;
  if (n >= 2 && head[0] == 'P' && head[1] == 'K') return UsdEncoding::Zip;
  // Anything else, including an empty file, is treated as a text layer and left to the text reader
  // to reject.
  return UsdEncoding::Text;
}

// Every reader would accept a triangle that refers to a missing vertex, and
// the file would then fail in every later use; such a mesh is not written.
IoStatus first_index_out_of_range(std::span<const Vec3> positions, std::span<const Triangle> indices) {
  const uint64_t vertex_count = positions.size();
  const auto in_range = [&](size_t t) {
    return indices[t][0] < vertex_count && indices[t][1] < vertex_count && indices[t][2] < vertex_count;
  };
  // The parallel pass covers the common case where every index is valid. The sequential scan runs
  // only on failure, so the error names the lowest-numbered offending triangle whatever the thread
  // scheduling.
  if (parallel_all_of(indices.size(), in_range)) return std::nullopt;
  for (size_t t = 0; t < indices.size(); ++t) {
    for (uint32_t index : indices[t]) {
      if (index >= vertex_count) {
        return MeshIoError::invalid_mesh(fmt::format(
            "triangle {} ({}, {}, {}) refers to vertex {}, but the mesh has {} vertices; nothing was written", t,
            indices[t][0], indices[t][1], indices[t][2], index, vertex_count));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extension_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this check, ".." would yield an empty extension, because its last dot is not at
  // position 0.
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".obj" has none. For "a.tar.gz" the last
  // dot wins, giving "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

std::optional<MeshFormat> format_of(std::string_view path) {
  std::optional<std::string> extension = extension_of(path);
  if (!extension) return std::nullopt;
  // Users name files MODEL.OBJ as often as model.obj; only ASCII letters fold.
  for (char& c : *extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (*extension == "obj") return MeshFormat::Obj;
  if (*extension == "gltf") return MeshFormat::Gltf;
  if (*extension == "glb") return MeshFormat::Glb;
  if (*extension == "usda") return MeshFormat::Usda;
  // For loading, a ".usd" file is not bound to the crate format: read_usd decides by content.
  if (*extension == "usdc" || *extension == "usd") return MeshFormat::Usdc;
  return std::nullopt;
}

IoResult<MeshWithAttributes> load_mesh_file(const std::string& path, const RunContext& context) {
  const std::optional<MeshFormat> format = format_of(path);
  // The error carries the raw extension, or empty text when there is none.
  if (!format) return MeshIoError::unsupported_format(unsupported_text(path));
  switch (*format) {
    case MeshFormat::Obj:
      return read_obj(path, context);
    case MeshFormat::Gltf:
    case MeshFormat::Glb:
      return read_gltf(path, context);
    case MeshFormat::Usda:
    case MeshFormat::Usdc:
      return read_usd(path, context);
  }
  // Reached only for a MeshFormat value outside the listed cases.
  return MeshIoError::unsupported_format(unsupported_text(path));
}

IoStatus save_mesh_file(const std::string& path, const MeshWithAttributes& mesh, const RunContext& context) {
  const std::optional<MeshFormat> format = format_of(path);
  if (!format) return MeshIoError::unsupported_save_format(unsupported_text(path), path);
  VORREL_CHECK(first_index_out_of_range(mesh.positions, mesh.indices));
  switch (*format) {
    case MeshFormat::Obj:
      return write_obj(path, mesh, context);
    case MeshFormat::Gltf:
      return write_gltf(path, mesh, GltfContainer::Json, context);
    case MeshFormat::Glb:
      return write_gltf(path, mesh, GltfContainer::Binary, context);
    case MeshFormat::Usda:
      return write_usda(path, mesh, context);
    case MeshFormat::Usdc:
      return write_usdc(path, mesh, context);
  }
  return MeshIoError::unsupported_format(unsupported_text(path));
}

IoStatus save_mesh_arrays(const std::string& path, std::span<const Vec3> positions, std::span<const Triangle> indices,
                          const RunContext& context) {
  if (format_of(path) != MeshFormat::Usdc) {
    MeshWithAttributes mesh;
    mesh.positions.assign(positions.begin(), positions.end());
    mesh.indices.assign(indices.begin(), indices.end());
    return save_mesh_file(path, mesh, context);
  }
  // This path bypasses save_mesh_file, so its index check is repeated here.
  VORREL_CHECK(first_index_out_of_range(positions, indices));
  return write_usdc(path, MeshArrays(positions, indices), context);
}

IoResult<MeshWithAttributes> load_scene_file(const std::string& path, const RunContext& context) {
  const std::optional<MeshFormat> format = format_of(path);
  if (!format) return MeshIoError::unsupported_format(unsupported_text(path));
  // OBJ has no node tree, so the plain reader already gives its scene.
  if (*format == MeshFormat::Obj) return read_obj(path, context);
  if (*format == MeshFormat::Gltf || *format == MeshFormat::Glb) return read_gltf_scene(path, context);
  // Only Usda and Usdc reach this point. Content decides, so a crate file named ".usda" is still
  // refused with the crate text.
  VORREL_TRY(UsdEncoding encoding, usd_encoding(path));
  if (encoding == UsdEncoding::Crate) return MeshIoError::usd_parse(kCrateSceneRefusal);
  if (encoding == UsdEncoding::Zip) return MeshIoError::usd_parse(kUsdzRefusal);
  return read_usda_scene(path, context);
}

IoResult<MeshWithAttributes> read_usd(const std::string& path, const RunContext& context) {
  VORREL_TRY(UsdEncoding encoding, usd_encoding(path));
  // A file named ".usda" that begins with "PXR-USDC" is read as a crate.
  if (encoding == UsdEncoding::Crate) return read_usdc(path, context);
  if (encoding == UsdEncoding::Zip) return MeshIoError::usd_parse(kUsdzRefusal);
  return read_usda(path, context);
}

}  // namespace vorrel::io
