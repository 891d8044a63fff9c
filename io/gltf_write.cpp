/*
 * Writes one mesh as glTF 2.0, either as a GLB container or as a .gltf document with a base64
 * buffer. write_gltf converts positions to float32 and, when the mesh has normals or texture
 * coordinates, runs CornerSplitter to turn per-corner values into per-vertex ones with a new
 * triangle list; otherwise the mesh's own triangles are used. sections_of then lays out the
 * buffer, document builds the JSON around it, and write_glb or write_json streams the JSON and the
 * raw arrays. Written is the state these steps share, and its triangles pointer must be set before
 * sections_of runs.
 */
#include "io/gltf_write.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "io/base64.h"
#include "io/file_writer.h"
#include "io/number_format.h"

namespace vorrel::io {
namespace {

using Float3 = std::array<float, 3>;

// Ends a vertex's chain of copies; the size check in write_gltf keeps every real vertex number
// below it.
constexpr uint32_t kNoCopy = UINT32_MAX;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// The arrays as they go into the buffer.
struct Written {
  std::vector<Float3> positions;
  std::optional<std::vector<Float3>> normals;
  std::optional<std::vector<Uv>> uvs;
  std::vector<Triangle> split_triangles;  // used when the mesh has attributes
  // Points either at the caller's mesh indices or at split_triangles, so both must outlive every
  // use of this Written.
  const std::vector<Triangle>* triangles = nullptr;
};

Float3 to_float3(const Vec3& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

std::vector<Float3> float_positions(const std::vector<Vec3>& positions) {
  std::vector<Float3> out(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) out[i] = to_float3(positions[i]);
  return out;
}

// One vertex per distinct (vertex, normal, texture coordinate) of the corners,
// compared bit for bit in float32. Each vertex chains to its split-off copies,
// which a corner walks before adding one more; chains are as long as the
// number of distinct values around a vertex.
class CornerSplitter {
 public:
  // Attribute arrays start with one zero entry per original vertex, so a vertex no corner uses
  // keeps zeros; copies are appended past these N entries.
  CornerSplitter(const MeshWithAttributes& mesh, Written& out) : mesh_(mesh), out_(out) {
    const size_t n = mesh.positions.size();
    if (mesh.normals) out.normals.emplace(n, Float3{});
    if (mesh.uvs) out.uvs.emplace(n, Uv{});
    next_.assign(n, kNoCopy);
    used_.assign(n, false);
  }

  IoStatus run(const RunContext& context) {
    out_.split_triangles.resize(mesh_.indices.size());
    for (size_t t = 0; t < mesh_.indices.size(); ++t) {
      if (cancelled_at(context, t)) return MeshIoError::cancelled();
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = mesh_.indices[t][k];
        // Checked before vertex_for, which indexes used_ and next_ by v.
        if (v >= mesh_.positions.size()) {
          return MeshIoError::io(fmt::format("triangle {} refers to vertex {} of {}", t, v, mesh_.positions.size()));
        }
        // The corner number 3t + k selects that corner's normal and texture coordinate in the
        // face-varying arrays.
        out_.split_triangles[t][k] = vertex_for(v, 3 * t + static_cast<size_t>(k));
      }
    }
    out_.triangles = &out_.split_triangles;
    return std::nullopt;
  }

 private:
  Float3 normal_of(size_t corner) const {
    return corner < mesh_.normals->size() ? to_float3((*mesh_.normals)[corner]) : Float3{};
  }
  Uv uv_of(size_t corner) const { return corner < mesh_.uvs->size() ? (*mesh_.uvs)[corner] : Uv{}; }

  // Comparing bits keeps 0.0 and -0.0 apart and treats NaNs with equal bits as equal, so two
  // vertices never share differing float32 values.
  bool holds(uint32_t vertex, const Float3& normal, const Uv& uv) const {
    return (!out_.normals || std::memcmp(&(*out_.normals)[vertex], &normal, sizeof normal) == 0) &&
           (!out_.uvs || std::memcmp(&(*out_.uvs)[vertex], &uv, sizeof uv) == 0);
  }

  void store(uint32_t vertex, const Float3& normal, const Uv& uv) {
    if (out_.normals) (*out_.normals)[vertex] = normal;
    if (out_.uvs) (*out_.uvs)[vertex] = uv;
  }

  // Walks v's chain until a vertex holds the corner's values or the chain ends, then appends a
  // copy. Example: vertex 5 of a 10-vertex mesh has corners with normals A, A, B: the first stores
  // A at 5, the second finds 5 holds A and returns 5, the third finds no match, creates vertex 10
  // with B and links next_[5] to 10.
  uint32_t vertex_for(uint32_t v, size_t corner) {
    const Float3 normal = out_.normals ? normal_of(corner) : Float3{};
    const Uv uv = out_.uvs ? uv_of(corner) : Uv{};
    if (!used_[v]) {
      used_[v] = true;
      store(v, normal, uv);
      return v;
    }
    uint32_t at = v;
    while (!holds(at, normal, uv)) {
      if (next_[at] == kNoCopy) {
        const auto copy = static_cast<uint32_t>(out_.positions.size());
        out_.positions.push_back(out_.positions[v]);
        if (out_.normals) out_.normals->emplace_back();
        if (out_.uvs) out_.uvs->emplace_back();
        store(copy, normal, uv);
        next_.push_back(kNoCopy);
        next_[at] = copy;
        return copy;
      }
      at = next_[at];
    }
    return at;
  }

  const MeshWithAttributes& mesh_;
  Written& out_;
  std::vector<uint32_t> next_;
  std::vector<bool> used_;
};

// Rounds up to a multiple of 4: 13 gives 16, 12 stays 12.
uint64_t padded_to_4(uint64_t n) { return (n + 3) / 4 * 4; }

struct Bounds {
  // Starting at the extremes, an empty or all non-finite mesh keeps max -FLT_MAX and min FLT_MAX,
  // which are still finite numbers in the JSON.
  float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
};

// Coordinates that are not finite as float32 (NaN, infinities, magnitudes
// beyond float32) leave the bounds unchanged: JSON has no number for them, and
// the file would not load again.
Bounds float_bounds(const std::vector<Float3>& positions) {
  Bounds bounds;
  for (const Float3& p : positions) {
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(p[axis])) continue;
      if (p[axis] > bounds.max[axis]) bounds.max[axis] = p[axis];
      if (p[axis] < bounds.min[axis]) bounds.min[axis] = p[axis];
    }
  }
  return bounds;
}

// The buffer's sections in order: positions, normals, texture coordinates,
// triangles. Every element is a multiple of 4 bytes, so no padding falls
// between them.
struct Section {
  uint64_t length;
  int target;
};

std::vector<Section> sections_of(const Written& w) {
  const uint64_t n = w.positions.size();
  // Bytes: 12 per vertex for a float32 triple, 8 for a pair, 12 per triangle for three uint32.
  // Example: 4 vertices with normals and 2 triangles give 48, 48 and 24 bytes.
  std::vector<Section> sections{{12 * n, kArrayBuffer}};
  if (w.normals) sections.push_back({12 * n, kArrayBuffer});
  if (w.uvs) sections.push_back({8 * n, kArrayBuffer});
  sections.push_back({12 * uint64_t{w.triangles->size()}, kElementArrayBuffer});
  return sections;
}

uint64_t buffer_length(const std::vector<Section>& sections) {
  uint64_t total = 0;
  for (const Section& s : sections) total += padded_to_4(s.length);
  return total;
}

// The document around the buffer's data URI: `head` ends after the buffer's
// byteLength, `tail` starts with the end of the buffer object.
struct Document {
  std::string head;
  std::string tail;
};

// Buffer view i and accessor i describe the same section, since both follow the section order;
// next ends as the index of the triangle accessor, which the primitive's indices field names.
Document document(const Written& w, const std::vector<Section>& sections) {
  const Bounds bounds = float_bounds(w.positions);
  Document doc;
  doc.head = fmt::format(R"({{"asset":{{"version":"2.0","generator":"vorrel"}},"buffers":[{{"byteLength":{})",
                         buffer_length(sections));
  std::string views;
  // For the example above the views start at offsets 0, 48 and 96, and the buffer is 120 bytes
  // long.
  uint64_t offset = 0;
  for (const Section& s : sections) {
    if (!views.empty()) views += ',';
    views += fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":{},"target":{}}})", offset, s.length, s.target);
    offset += padded_to_4(s.length);
  }
  const size_t n = w.positions.size();
  std::string accessors = fmt::format(
      R"({{"bufferView":0,"componentType":5126,"count":{},"type":"VEC3","max":[{},{},{}],"min":[{},{},{}]}})", n,
      format_shortest(bounds.max[0]), format_shortest(bounds.max[1]), format_shortest(bounds.max[2]),
      format_shortest(bounds.min[0]), format_shortest(bounds.min[1]), format_shortest(bounds.min[2]));
  std::string attributes = R"("POSITION":0)";
  size_t next = 1;
  if (w.normals) {
    accessors += fmt::format(R"(,{{"bufferView":{},"componentType":5126,"count":{},"type":"VEC3"}})", next, n);
    attributes += fmt::format(R"(,"NORMAL":{})", next++);
  }
  if (w.uvs) {
    accessors += fmt::format(R"(,{{"bufferView":{},"componentType":5126,"count":{},"type":"VEC2"}})", next, n);
    attributes += fmt::format(R"(,"TEXCOORD_0":{})", next++);
  }
  // Three indices per triangle.
  accessors += fmt::format(R"(,{{"bufferView":{},"componentType":5125,"count":{},"type":"SCALAR"}})", next,
                           3 * w.triangles->size());
  doc.tail = fmt::format(
      R"(}}],"bufferViews":[{}],"accessors":[{}],"materials":[{{"doubleSided":true,"pbrMetallicRoughness":{{"baseColorFactor":[0.8,0.8,0.8,1.0]}}}}],"meshes":[{{"primitives":[{{"attributes":{{{}}},"indices":{},"material":0}}]}}],"nodes":[{{"mesh":0}}],"scenes":[{{"nodes":[0]}}],"scene":0}})",
      views, accessors, attributes, next);
  return doc;
}

template <class Sink>
void write_buffer(Sink& sink, const Written& w) {
  // Writes the arrays in the order sections_of lists them with no padding, which matches the
  // offsets because each section length is already a multiple of 4.
  sink.write(w.positions.data(), w.positions.size() * sizeof(Float3));
  if (w.normals) sink.write(w.normals->data(), w.normals->size() * sizeof(Float3));
  if (w.uvs) sink.write(w.uvs->data(), w.uvs->size() * sizeof(Uv));
  sink.write(w.triangles->data(), w.triangles->size() * sizeof(Triangle));
}

IoStatus write_glb(const std::string& path, const Written& w, const std::vector<Section>& sections,
                   const std::atomic<bool>* cancel) {
  const Document doc = document(w, sections);
  // Padding with spaces keeps the JSON valid while aligning the binary chunk to 4 bytes.
  std::string json = doc.head + doc.tail;
  const uint64_t json_length = padded_to_4(json.size());
  json.resize(json_length, ' ');
  const uint64_t binary_length = buffer_length(sections);
  // 28 bytes of framing: a 12-byte header (magic, version, total length) plus an 8-byte header for
  // each of the two chunks.
  const uint64_t total = 28 + json_length + binary_length;
  if (total > UINT32_MAX) return MeshIoError::io("mesh too large for a GLB container");

  VORREL_TRY(auto file, FileWriter::create(path, cancel));
  file.write("glTF");
  file.write_u32(2);
  file.write_u32(static_cast<uint32_t>(total));
  file.write_u32(static_cast<uint32_t>(json_length));
  file.write("JSON");
  file.write(json);
  file.write_u32(static_cast<uint32_t>(binary_length));
  file.write(std::string_view("BIN\0", 4));
  write_buffer(file, w);
  return file.finish();
}

IoStatus write_json(const std::string& path, const Written& w, const std::vector<Section>& sections,
                    const std::atomic<bool>* cancel) {
  // The buffer alone is held to the 32-bit limit here, as the JSON text has no fixed-width length
  // field.
  if (buffer_length(sections) > UINT32_MAX) return MeshIoError::io("mesh too large for a glTF buffer");
  const Document doc = document(w, sections);
  VORREL_TRY(auto file, FileWriter::create(path, cancel));
  file.write(doc.head);
  file.write(R"(,"uri":"data:application/octet-stream;base64,)");
  // finish runs before the closing quote is written so all encoded data ends inside the string.
  Base64Writer encoded(file);
  write_buffer(encoded, w);
  encoded.finish();
  file.write("\"");
  file.write(doc.tail);
  return file.finish();
}

}  // namespace

IoStatus write_gltf(const std::string& path, const MeshWithAttributes& mesh, GltfContainer container,
                    const RunContext& context) {
  // Chosen first so the early size check reports the same text each container's own writer uses.
  const char* too_large =
      container == GltfContainer::Binary ? "mesh too large for a GLB container" : "mesh too large for a glTF buffer";
  // Checked before splitting, which cannot more than triple the vertices of a
  // mesh that passes: no vertex number overflows 32 bits.
  if (12 * (uint64_t{mesh.positions.size()} + mesh.indices.size()) > UINT32_MAX) return MeshIoError::io(too_large);
  Written w;
  w.positions = float_positions(mesh.positions);
  // Without attributes the caller's triangles are written unchanged and no splitting runs.
  w.triangles = &mesh.indices;
  if (mesh.normals || mesh.uvs) {
    VORREL_CHECK(CornerSplitter(mesh, w).run(context));
  }
  const std::vector<Section> sections = sections_of(w);
  return container == GltfContainer::Binary ? write_glb(path, w, sections, context.cancel)
                                             : write_json(path, w, sections, context.cancel);
}

}  // namespace vorrel::io
