/*
 * Builds MeshIoError values by kind and renders their user-facing text. Each factory fills kind
 * and detail; too_large also stores the count and limit, and unsupported_save_format adds the path
 * being saved, which text() uses to pick the longer message. cancelled and os are Io errors, so
 * their text starts with "I/O error: ".
 */
#include "io/mesh_io.h"

#include <cstring>

#include <fmt/format.h>

namespace vorrel::io {

MeshIoError MeshIoError::unsupported_format(std::string extension) {
  return {MeshIoErrorKind::UnsupportedFormat, std::move(extension)};
}

MeshIoError MeshIoError::unsupported_save_format(std::string extension, std::string path) {
  MeshIoError error = unsupported_format(std::move(extension));
  error.saving = std::move(path);
  return error;
}

MeshIoError MeshIoError::invalid_mesh(std::string text) { return {MeshIoErrorKind::InvalidMesh, std::move(text)}; }

MeshIoError MeshIoError::io(std::string text) { return {MeshIoErrorKind::Io, std::move(text)}; }

// Shown as "I/O error: cancelled".
MeshIoError MeshIoError::cancelled() { return io("cancelled"); }

MeshIoError MeshIoError::os(int error_number, std::string_view path) {
  char buffer[256];
  // GNU strerror_r returns the description, which may or may not live in buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return io(fmt::format("{} (os error {}): {}", description, error_number, path));
}

MeshIoError MeshIoError::obj_parse(std::string text) { return {MeshIoErrorKind::ObjParse, std::move(text)}; }

MeshIoError MeshIoError::usd_parse(std::string text) { return {MeshIoErrorKind::UsdParse, std::move(text)}; }

MeshIoError MeshIoError::too_large(std::string what, uint64_t count, uint64_t limit) {
  return {MeshIoErrorKind::TooLarge, std::move(what), count, limit};
}

// Each kind adds its prefix to detail; TooLarge reads as e.g. "mesh too large: vertex count 5
// exceeds limit 3".
std::string MeshIoError::text() const {
  switch (kind) {
    case MeshIoErrorKind::UnsupportedFormat:
      if (saving.empty()) return "unsupported format: " + detail;
      return fmt::format("unsupported format: {} (cannot save {}; use .obj, .glb, .gltf, .usda, .usdc or .usd)", detail,
                         saving);
    case MeshIoErrorKind::Io:
      return "I/O error: " + detail;
    case MeshIoErrorKind::ObjParse:
      return "OBJ parse error: " + detail;
    case MeshIoErrorKind::UsdParse:
      return "USD parse error: " + detail;
    case MeshIoErrorKind::TooLarge:
      return fmt::format("mesh too large: {} count {} exceeds limit {}", detail, count, limit);
    case MeshIoErrorKind::InvalidMesh:
      return "invalid mesh: " + detail;
  }
  // Reached only for a kind value outside the enumerators, which then shows detail alone.
  return detail;
}

}  // namespace vorrel::io
