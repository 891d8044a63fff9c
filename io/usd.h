#pragma once
// USD text layers: the reader parses the layer (io/usda_layer.h) and reads
// the first Mesh of its own prims, in the order a stage traverses them (def
// prims that are active and not under a class or over); composition arcs to
// other layers are not followed. Each array is taken at its default value,
// else at its earliest time sample; faces are fanned into triangles, turned
// for a leftHanded orientation, and a triangle that indexes a point that is
// not there refuses the mesh. The writer writes a fixed one-prim layer. Also
// the face triangulation and the extent shared with the crate format.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "io/file_reader.h"
#include "io/mesh_io.h"
#include "io/usda_layer.h"

namespace vorrel::io {

// Positions and triangles; never attributes. No count limits apply. Stops
// with the cancelled error within 65536 array entries of `context` being
// cancelled.
IoResult<MeshWithAttributes> read_usda(const std::string& path, const RunContext& context = RunContext{});

// A text layer's bytes and its prim tree, which views them.
struct UsdaFile {
  FileContent text;
  usda::Layer layer;
};
// Io for a file that cannot be read or is not UTF-8; UsdParse for syntax.
IoResult<UsdaFile> open_usda(const std::string& path, const RunContext& context = RunContext{});

// The triangles of a Mesh prim in its own coordinates, checked as read_usda
// checks them.
IoResult<MeshWithAttributes> read_mesh_prim(const usda::Prim& prim, const RunContext& context = RunContext{});

// Writes the mesh as the "/proxy" Mesh prim; attributes, when present, are
// written face-varying, normals before texture coordinates.
IoStatus write_usda(const std::string& path, const MeshWithAttributes& mesh,
                    const RunContext& context = RunContext{});

// Fans every face from its first index. Fails with a text for a count below 3
// or above the index total, for too few indices, and for an index outside
// [0, 2^32). Indices left after the last face are ignored.
Parsed<std::vector<Triangle>> triangulate_faces(std::span<const int64_t> counts,
                                                               std::span<const int64_t> indices);
// The same for the 32-bit arrays of crate files.
Parsed<std::vector<Triangle>> triangulate_faces(std::span<const int32_t> counts,
                                                               std::span<const int32_t> indices);

// triangulate_faces, then the triangles turned for a leftHanded orientation
// ((a, b, c) becomes (a, c, b)) and checked against the point count:
// "faceVertexIndices out of range".
Parsed<std::vector<Triangle>> triangles_from_faces(std::span<const int64_t> counts,
                                                                  std::span<const int64_t> indices,
                                                                  uint64_t point_count, bool left_handed);

// Minimum x, y, z then maximum x, y, z, rounded to float32; not-a-number
// coordinates never win; six zeros for no positions.
std::array<float, 6> compute_extent(std::span<const Vec3> positions);

// Readers of the value texts of io/usda_layer.h. A missing value reads as
// nothing, and so does an array whose call is cancelled while it is read.
//
// A `[...]` list of comma-separated signed 64-bit integers; empty pieces are
// skipped; any malformed piece makes the whole list absent.
std::optional<std::vector<int64_t>> parse_int_list(std::optional<std::string_view> value,
                                                  const RunContext& context = RunContext{});
// The "(x, y, z)" tuples of a `[...]` list; any malformed tuple makes the
// whole list absent. Text between tuples is ignored.
std::optional<std::vector<Vec3>> parse_vec3_list(std::optional<std::string_view> value,
                                                 const RunContext& context = RunContext{});
// Every number of a scalar, tuple or tuple of tuples (a matrix), in order;
// absent if anything else is there.
std::optional<std::vector<double>> parse_numbers(std::optional<std::string_view> value);
// The quoted strings of a string, token or list of them, in order.
std::vector<std::string> parse_string_list(std::optional<std::string_view> value);

}  // namespace vorrel::io
