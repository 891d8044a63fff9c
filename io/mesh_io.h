#pragma once
// The file layer's shared record and error: every reader returns a
// MeshWithAttributes and every writer takes one; every failure is a MeshIoError
// value whose text is what the module shows its users.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"

namespace vorrel::io {

using Uv = std::array<float, 2>;

// Positions and triangles plus optional face-varying attributes: entry 3t + k
// belongs to corner k of triangle t.
struct MeshWithAttributes {
  std::vector<Vec3> positions;
  std::vector<Triangle> indices;
  std::optional<std::vector<Uv>> uvs;
  std::optional<std::vector<Vec3>> normals;
};

enum class MeshIoErrorKind { UnsupportedFormat, Io, ObjParse, UsdParse, TooLarge, InvalidMesh };

struct MeshIoError {
  MeshIoErrorKind kind;
  std::string detail;  // the payload text; for TooLarge, "vertex" or "triangle"
  uint64_t count = 0;  // TooLarge only
  uint64_t limit = 0;  // TooLarge only
  std::string saving{};  // UnsupportedFormat on saving: the path that was not written

  static MeshIoError unsupported_format(std::string extension);
  // The same, for a save to `path`; the text adds the path and the extensions that can be written.
  static MeshIoError unsupported_save_format(std::string extension, std::string path);
  static MeshIoError io(std::string text);
  // "{description} (os error {errno}): {path}" for a failure the operating
  // system reported on the file at `path`.
  static MeshIoError os(int error_number, std::string_view path);
  static MeshIoError obj_parse(std::string text);
  static MeshIoError usd_parse(std::string text);
  static MeshIoError too_large(std::string what, uint64_t count, uint64_t limit);
  // A mesh a writer refuses because no reader could use the file: "invalid mesh: {text}".
  static MeshIoError invalid_mesh(std::string text);
  // The Io error "cancelled" that readers and writers stop with once their
  // call is cancelled (base/context.h).
  static MeshIoError cancelled();

  // The user-facing text, e.g. "unsupported format: stl".
  std::string text() const;
};

template <class T>
using IoResult = Expected<T, MeshIoError>;
// A value or the text of what is wrong with the file's contents, which the
// reader that asked for it turns into its MeshIoError.
template <class T>
using Parsed = Expected<T, std::string>;
// Success (nullopt) or the failure.
using IoStatus = std::optional<MeshIoError>;

// The cancelled error when the call is cancelled, else nullopt.
inline IoStatus check_io_cancelled(const RunContext& context) {
  if (context.cancelled()) return MeshIoError::cancelled();
  return std::nullopt;
}

// Whether a loop over millions of items should stop at item `i`: the flag is
// read once every 65536 items (well under a millisecond of any reader's work
// per item), so the check costs one branch per item.
inline bool cancelled_at(const RunContext& context, uint64_t i) {
  return (i & 0xFFFF) == 0 && context.cancelled();
}

// Count limits enforced by the readers.
inline constexpr uint64_t kMaxVertices = 200000000;
inline constexpr uint64_t kMaxTriangles = 400000000;

}  // namespace vorrel::io
