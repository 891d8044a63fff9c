#include "io/gltf_io.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "io/asset_folder.h"
#include "io/embedded_buffers.h"
#include "io/file_reader.h"
#include "io/scene.h"

namespace vorrel::io {
namespace {

constexpr int kModeTriangles = 4;

MeshIoError gltf_error(std::string_view text) { return MeshIoError::obj_parse(fmt::format("glTF: {}", text)); }

// ---- Import ----------------------------------------------------------------

// Images decoded so far, by image index. Pixels are dropped right after
// decoding: only success matters.
struct ImageDecoding {
  std::vector<bool> decoded;
};

bool decode_image(tinygltf::Image* image, int index, std::string* err, std::string* warn, const unsigned char* bytes,
                  int size, ImageDecoding& state) {
  if (!tinygltf::LoadImageData(image, index, err, warn, 0, 0, bytes, size, nullptr)) return false;
  image->image = {};
  if (static_cast<size_t>(index) >= state.decoded.size()) state.decoded.resize(static_cast<size_t>(index) + 1);
  state.decoded[static_cast<size_t>(index)] = true;
  return true;
}

// Images in buffer views are decoded after the import, once their ranges are
// checked: the importer would hand the decoder an unchecked range.
bool image_loader(tinygltf::Image* image, const int index, std::string* err, std::string* warn, int, int,
                  const unsigned char* bytes, int size, void* user_data) {
  if (image->bufferView >= 0) return true;
  return decode_image(image, index, err, warn, bytes, size, *static_cast<ImageDecoding*>(user_data));
}

// Container checks the importer leaves out or reports only as "Invalid glTF
// binary.": the version must be 2 and the first chunk JSON, and the binary
// chunk's data must not end past the container (the importer allows up to its
// 8-byte header more).
std::optional<std::string> glb_header_problem(const FileContent& file) {
  const auto u32 = [&](size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, file.begin() + offset, 4);
    return uint64_t{value};
  };
  if (file.size >= 8 && u32(4) != 2) return "unsupported version";
  if (file.size < 20) return std::nullopt;
  if (std::memcmp(file.begin() + 16, "JSON", 4) != 0) return "unknown chunk type";
  const uint64_t length = std::min<uint64_t>(u32(8), file.size);
  const uint64_t json_end = 20 + u32(12);
  if (json_end + 8 > length) return std::nullopt;
  if (json_end + 8 + u32(json_end) > length) return "BIN chunk exceeds the GLB container";
  return std::nullopt;
}

// The importer's file-system access, confined to the asset's folder. It looks
// a reference up as "{folder}/{reference}" and then as "./{reference}"; only
// the first form names the reference relative to the asset, so the second is
// never found. The first refusal is kept for the error text.
struct ConfinedFiles {
  AssetFolder folder;
  std::optional<std::string> refusal;
  // Buffers decoded ahead of the import, answered by their reference names.
  std::vector<std::vector<unsigned char>>* embedded = nullptr;

  // The reference text of a looked-up path, nullopt for the "./" form.
  std::optional<std::string_view> reference_of(const std::string& candidate) const {
    const std::string prefix = folder.root() == "/" ? "/" : folder.root() + "/";
    if (folder.root().empty() || candidate.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return std::string_view(candidate).substr(prefix.size());
  }

  ReferenceResolution resolve(const std::string& candidate) {
    const std::optional<std::string_view> reference = reference_of(candidate);
    if (!reference) return {};
    ReferenceResolution resolution = folder.resolve(*reference);
    if (resolution.refusal && !refusal) {
      refusal = fmt::format("external file \"{}\" refused: {}", *reference, *resolution.refusal);
    }
    return resolution;
  }
};

bool confined_file_exists(const std::string& candidate, void* user_data) {
  auto* files = static_cast<ConfinedFiles*>(user_data);
  if (const std::optional<size_t> number = embedded_buffer_number(candidate)) {
    return files->embedded && *number < files->embedded->size();
  }
  return files->resolve(candidate).file.has_value();
}

std::string unexpanded(const std::string& path, void*) { return path; }

// Resolved again, so that a link swapped in since the lookup cannot lead out.
bool confined_read(std::vector<unsigned char>* out, std::string* err, const std::string& candidate, void* user_data) {
  auto* files = static_cast<ConfinedFiles*>(user_data);
  if (const std::optional<size_t> number = embedded_buffer_number(candidate)) {
    if (!files->embedded || *number >= files->embedded->size()) return false;
    *out = std::move((*files->embedded)[*number]);
    return true;
  }
  const ReferenceResolution resolution = files->resolve(candidate);
  if (!resolution.file) {
    if (err) *err += "not found";
    return false;
  }
  auto file = read_whole_file(*resolution.file);
  if (!file) {
    if (err) *err += file.error().describe(*resolution.file);
    return false;
  }
  out->assign(file->begin(), file->end());
  return true;
}

bool refuse_writing(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not supported";
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The model of the document text (or binary container) at `data`, its
// images checked; `embedded` holds the buffers that extract_embedded_buffers
// took out of the text.
IoResult<tinygltf::Model> import_document(const std::string& path, std::string_view data, bool binary,
                                          std::vector<std::vector<unsigned char>>* embedded) {
  tinygltf::TinyGLTF importer;
  ImageDecoding images;
  importer.SetImageLoader(image_loader, &images);
  ConfinedFiles files{AssetFolder(path, trusted_by_environment()), std::nullopt, embedded};
  importer.SetFsCallbacks({confined_file_exists, unexpanded, confined_read, refuse_writing, &files});
  tinygltf::Model model;
  std::string err, warn;
  const std::string& base_dir = files.folder.root();
  bool ok = false;
  try {
    const auto size = static_cast<unsigned int>(data.size());
    ok = binary ? importer.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(data.data()),
                                                size, base_dir)
                : importer.LoadASCIIFromString(&model, &err, &warn, data.data(), size, base_dir);
  } catch (const std::bad_alloc&) {
    // The importer allocates what the document declares before it checks it against the file.
    return gltf_error(fmt::format("the document declares more data than its {} bytes hold or memory allows: {}",
                                  data.size(), path));
  } catch (const std::length_error&) {
    return gltf_error(fmt::format("the document declares more data than its {} bytes hold or memory allows: {}",
                                  data.size(), path));
  } catch (const std::exception& e) {
    // The importer indexes some containers with bounds-checked access.
    return gltf_error(e.what());
  }
  // A refused image is only a warning to the importer; it fails the load all the same.
  if (files.refusal) return gltf_error(*files.refusal);
  if (!ok) return gltf_error(err.empty() ? "invalid glTF document" : trimmed(err));

  for (size_t i = 0; i < model.images.size(); ++i) {
    tinygltf::Image& image = model.images[i];
    if (image.bufferView >= 0) {
      if (static_cast<size_t>(image.bufferView) >= model.bufferViews.size()) return gltf_error("image buffer view out of range");
      const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(image.bufferView)];
      if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return gltf_error("image buffer out of range");
      const std::vector<unsigned char>& bytes = model.buffers[static_cast<size_t>(view.buffer)].data;
      if (view.byteOffset > bytes.size() || view.byteLength > bytes.size() - view.byteOffset || view.byteLength > INT_MAX) {
        return gltf_error(fmt::format("image {} buffer view exceeds its buffer", i));
      }
      if (!decode_image(&image, static_cast<int>(i), &err, &warn, bytes.data() + view.byteOffset,
                        static_cast<int>(view.byteLength), images)) {
        return gltf_error(trimmed(err));
      }
    }
    if (i >= images.decoded.size() || !images.decoded[i]) {
      return gltf_error(fmt::format("image {} could not be loaded{}{}", i, image.uri.empty() ? "" : ": ", image.uri));
    }
  }
  return model;
}

IoResult<tinygltf::Model> import_asset(const std::string& path, const RunContext& context) {
  // The importer takes the document's length as a 32-bit count.
  auto file = read_whole_file(path, UINT_MAX);
  if (!file) return gltf_error(file.error().describe(path));
  const bool binary = file->size >= 4 && std::memcmp(file->begin(), "glTF", 4) == 0;
  if (binary) {
    if (auto problem = glb_header_problem(*file)) return gltf_error(*problem);
  }
  const std::string_view data(file->begin(), file->size);
  if (!binary) {
    std::optional<EmbeddedBuffers> extracted = extract_embedded_buffers(data, context);
    VORREL_CHECK(check_io_cancelled(context));
    if (extracted) {
      IoResult<tinygltf::Model> model = import_document(path, extracted->document, false, &extracted->buffers);
      VORREL_CHECK(check_io_cancelled(context));
      // A document that fails with its buffers taken out is imported again
      // as it is, so that a broken file fails with the importer's own text.
      if (model) return model;
    }
  }
  return import_document(path, data, binary, nullptr);
}

// ---- Accessors ------------------------------------------------------------

// A validated accessor: element i starts at data + i * stride and is readable.
// Sparse accessors are materialised into `owned`, which `data` then points to.
struct AccessorView {
  const unsigned char* data = nullptr;
  size_t count = 0;
  size_t stride = 0;
  int component_type = 0;
  int components = 0;
  std::shared_ptr<const std::vector<unsigned char>> owned;
};

size_t component_size(int component_type) {
  switch (component_type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

int component_count(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
  }
}

// The bytes of a buffer view, or nullopt when the view, its buffer or its range
// within the buffer is missing.
std::optional<std::basic_string_view<unsigned char>> view_bytes(const tinygltf::Model& model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= model.bufferViews.size()) return std::nullopt;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(index)];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return std::nullopt;
  const std::vector<unsigned char>& buffer = model.buffers[static_cast<size_t>(view.buffer)].data;
  if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) return std::nullopt;
  return std::basic_string_view<unsigned char>(buffer.data() + view.byteOffset, view.byteLength);
}

// Whether `count` tightly packed elements of `size` bytes fit in `bytes` from `offset` on.
bool packed_fits(std::basic_string_view<unsigned char> bytes, int64_t offset, uint64_t count, uint64_t size) {
  return offset >= 0 && static_cast<uint64_t>(offset) <= bytes.size() &&
         count <= (bytes.size() - static_cast<uint64_t>(offset)) / size;
}

// The accessor's dense elements as they lie in their buffer view.
IoResult<AccessorView> dense_view(const tinygltf::Model& model, int index, size_t element_size) {
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  const auto fail = [&](std::string_view what) { return gltf_error(fmt::format("accessor {} {}", index, what)); };
  if (static_cast<size_t>(accessor.bufferView) >= model.bufferViews.size()) return fail("refers to a missing buffer view");
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return fail("refers to a missing buffer");
  const auto bytes = view_bytes(model, accessor.bufferView);
  if (!bytes) return fail("has a buffer view that exceeds its buffer");
  const size_t stride = view.byteStride != 0 ? view.byteStride : element_size;
  if (stride < element_size) return fail("has a stride smaller than its elements");
  if (accessor.count > 0) {
    const size_t available = bytes->size();
    const bool fits = accessor.byteOffset <= available && element_size <= available - accessor.byteOffset &&
                      (accessor.count - 1) <= (available - accessor.byteOffset - element_size) / stride;
    if (!fits) return fail("exceeds its buffer view");
  }
  return AccessorView{bytes->data() + accessor.byteOffset, accessor.count, stride, accessor.componentType,
                      component_count(accessor.type), nullptr};
}

// Sparse substitution: the dense elements (zeros without a buffer view) with
// the listed elements replaced, checked like dense data: both lists must lie
// in their buffer views and every index must name an element of the accessor.
IoResult<AccessorView> sparse_view(const tinygltf::Model& model, int index, size_t element_size,
                                   const std::optional<AccessorView>& base) {
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  const auto& sparse = accessor.sparse;
  const auto fail = [&](std::string_view what) { return gltf_error(fmt::format("accessor {} {}", index, what)); };
  if (sparse.count < 1 || static_cast<size_t>(sparse.count) > accessor.count) return fail("has a sparse count out of range");
  // Without a buffer view nothing bounds the count but the document's word;
  // no accessor the reader uses may hold more than three corners per triangle.
  if (accessor.count > 3 * kMaxTriangles) return fail("has more elements than a mesh may hold");
  const size_t index_size = component_size(sparse.indices.componentType);
  if (sparse.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
      sparse.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      sparse.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    return fail("has sparse indices that are not unsigned integers");
  }
  const auto index_bytes = view_bytes(model, sparse.indices.bufferView);
  const auto value_bytes = view_bytes(model, sparse.values.bufferView);
  const auto count = static_cast<uint64_t>(sparse.count);
  if (!index_bytes || !packed_fits(*index_bytes, sparse.indices.byteOffset, count, index_size)) {
    return fail("has sparse indices that exceed their buffer view");
  }
  if (!value_bytes || !packed_fits(*value_bytes, sparse.values.byteOffset, count, element_size)) {
    return fail("has sparse values that exceed their buffer view");
  }

  auto owned = std::make_shared<std::vector<unsigned char>>(accessor.count * element_size);
  unsigned char* out = owned->data();
  if (base) {
    for (size_t i = 0; i < accessor.count; ++i) std::memcpy(out + i * element_size, base->data + i * base->stride, element_size);
  }
  const unsigned char* indices = index_bytes->data() + sparse.indices.byteOffset;
  const unsigned char* values = value_bytes->data() + sparse.values.byteOffset;
  for (size_t k = 0; k < count; ++k) {
    const unsigned char* p = indices + k * index_size;
    uint64_t target = 0;
    std::memcpy(&target, p, index_size);  // little-endian, widened
    if (target >= accessor.count) return fail(fmt::format("has a sparse index {} out of range", target));
    std::memcpy(out + target * element_size, values + k * element_size, element_size);
  }
  return AccessorView{out, accessor.count, element_size, accessor.componentType, component_count(accessor.type),
                      std::move(owned)};
}

// The accessor's elements, nullopt when it has no data (neither a buffer view
// nor sparse values), or an error when any element would lie outside its
// buffer view or buffer.
IoResult<std::optional<AccessorView>> view_accessor(const tinygltf::Model& model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
    return gltf_error(fmt::format("accessor {} does not exist", index));
  }
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  if (accessor.bufferView < 0 && !accessor.sparse.isSparse) return std::optional<AccessorView>();
  const size_t element_size = component_size(accessor.componentType) * static_cast<size_t>(component_count(accessor.type));
  if (element_size == 0) return gltf_error(fmt::format("accessor {} has an unknown component or element type", index));
  std::optional<AccessorView> dense;
  if (accessor.bufferView >= 0) {
    VORREL_TRY(dense, dense_view(model, index, element_size));
  }
  if (!accessor.sparse.isSparse) return dense;
  VORREL_TRY(AccessorView sparse, sparse_view(model, index, element_size, dense));
  return std::optional<AccessorView>(std::move(sparse));
}

template <class T>
T load_component(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Attribute accessor of the primitive if it exists and holds float VEC-n data
// (or, for texture coordinates, the integer types that normalise to floats).
IoResult<std::optional<AccessorView>> attribute_view(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                                                     const std::string& name, int components, bool integer_allowed) {
  const auto it = primitive.attributes.find(name);
  if (it == primitive.attributes.end()) return std::optional<AccessorView>();
  auto view = view_accessor(model, it->second);
  if (!view || !*view) return view;
  const AccessorView& v = **view;
  const bool float_data = v.component_type == TINYGLTF_COMPONENT_TYPE_FLOAT;
  const bool integer_data = v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                            v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
  if (v.components != components || !(float_data || (integer_allowed && integer_data))) {
    return std::optional<AccessorView>();
  }
  return view;
}

// Component c of element i, converted to float; unsigned byte and short
// components map to [0, 1].
float float_component(const AccessorView& view, size_t i, int c) {
  const unsigned char* p = view.data + i * view.stride;
  switch (view.component_type) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return static_cast<float>(p[c]) * (1.0f / 255.0f);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return static_cast<float>(load_component<uint16_t>(p + 2 * c)) * (1.0f / 65535.0f);
    default: return load_component<float>(p + 4 * c);
  }
}

IoResult<std::optional<std::vector<uint32_t>>> read_indices(const tinygltf::Model& model,
                                                           const tinygltf::Primitive& primitive,
                                                           const RunContext& context) {
  if (primitive.indices < 0) return std::optional<std::vector<uint32_t>>();
  VORREL_TRY(const std::optional<AccessorView> view, view_accessor(model, primitive.indices));
  if (!view) return std::optional<std::vector<uint32_t>>();
  const AccessorView& v = *view;
  if (v.components != 1) return gltf_error(fmt::format("accessor {} holds indices that are not scalars", primitive.indices));
  std::vector<uint32_t> indices(v.count);
  for (size_t i = 0; i < v.count; ++i) {
    if (cancelled_at(context, i)) return MeshIoError::cancelled();
    const unsigned char* p = v.data + i * v.stride;
    switch (v.component_type) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: indices[i] = p[0]; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: indices[i] = load_component<uint16_t>(p); break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: indices[i] = load_component<uint32_t>(p); break;
      default: return gltf_error(fmt::format("accessor {} has an index component type that is not unsigned", primitive.indices));
    }
  }
  return std::optional<std::vector<uint32_t>>(std::move(indices));
}

// The data of one selected primitive.
struct PrimitiveViews {
  AccessorView positions;
  std::optional<AccessorView> texcoords;
  std::optional<AccessorView> normals;
};

// nullopt for primitives that are skipped: not TRIANGLES, or without
// readable float positions.
IoResult<std::optional<PrimitiveViews>> select_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive) {
  if (primitive.mode != kModeTriangles) return std::optional<PrimitiveViews>();
  VORREL_TRY(std::optional<AccessorView> positions, attribute_view(model, primitive, "POSITION", 3, false));
  if (!positions) return std::optional<PrimitiveViews>();
  VORREL_TRY(std::optional<AccessorView> texcoords, attribute_view(model, primitive, "TEXCOORD_0", 2, true));
  VORREL_TRY(std::optional<AccessorView> normals, attribute_view(model, primitive, "NORMAL", 3, false));
  return std::optional<PrimitiveViews>(PrimitiveViews{*positions, texcoords, normals});
}

// ---- Merge ----------------------------------------------------------------

IoStatus append_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, const PrimitiveViews& views,
                          MeshWithAttributes& out, const RunContext& context) {
  const size_t base_count = out.positions.size();
  if (views.positions.count > kMaxVertices - base_count) {
    return MeshIoError::too_large("vertex", kMaxVertices + 1, kMaxVertices);
  }
  const uint32_t base = static_cast<uint32_t>(base_count);
  out.positions.reserve(base_count + views.positions.count);
  for (size_t i = 0; i < views.positions.count; ++i) {
    if (cancelled_at(context, i)) return MeshIoError::cancelled();
    out.positions.push_back({float_component(views.positions, i, 0), float_component(views.positions, i, 1),
                             float_component(views.positions, i, 2)});
  }

  VORREL_TRY(std::optional<std::vector<uint32_t>> read, read_indices(model, primitive, context));
  std::vector<uint32_t> indices;
  if (read) {
    indices = std::move(*read);
  } else {
    indices.resize(views.positions.count);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
  }
  const uint64_t triangle_total = out.indices.size() + indices.size() / 3;
  if (triangle_total > kMaxTriangles) return MeshIoError::too_large("triangle", triangle_total, kMaxTriangles);

  // An index past the primitive's own vertices would name another primitive's
  // vertex, or none at all.
  const size_t used = indices.size() / 3 * 3;
  const auto beyond = std::find_if(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(used),
                                   [&](uint32_t i) { return i >= views.positions.count; });
  if (beyond != indices.begin() + static_cast<std::ptrdiff_t>(used)) {
    return gltf_error(fmt::format("accessor {} holds vertex index {}, but its primitive has {} vertices",
                                  primitive.indices, *beyond, views.positions.count));
  }
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    if (cancelled_at(context, t / 3)) return MeshIoError::cancelled();
    out.indices.push_back({base + indices[t], base + indices[t + 1], base + indices[t + 2]});
    for (size_t k = t; k < t + 3; ++k) {
      const uint32_t i = indices[k];
      if (out.uvs) {
        const bool present = views.texcoords && i < views.texcoords->count;
        out.uvs->push_back(present ? Uv{float_component(*views.texcoords, i, 0), float_component(*views.texcoords, i, 1)}
                                   : Uv{0.0f, 0.0f});
      }
      if (out.normals) {
        const bool present = views.normals && i < views.normals->count;
        out.normals->push_back(present ? Vec3{float_component(*views.normals, i, 0), float_component(*views.normals, i, 1),
                                              float_component(*views.normals, i, 2)}
                                       : Vec3{});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

IoResult<MeshWithAttributes> read_gltf(const std::string& path, const RunContext& context) {
  VORREL_TRY(const tinygltf::Model model, import_asset(path, context));
  VORREL_CHECK(check_io_cancelled(context));

  MeshWithAttributes out;
  bool any_texcoords = false;
  bool any_normals = false;
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      VORREL_TRY(const std::optional<PrimitiveViews> views, select_primitive(model, primitive));
      if (!views) continue;
      any_texcoords = any_texcoords || views->texcoords.has_value();
      any_normals = any_normals || views->normals.has_value();
    }
  }
  if (any_texcoords) out.uvs.emplace();
  if (any_normals) out.normals.emplace();

  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      VORREL_TRY(const std::optional<PrimitiveViews> views, select_primitive(model, primitive));
      if (!views) continue;
      VORREL_CHECK(append_primitive(model, primitive, *views, out, context));
    }
  }
  if (out.positions.empty()) return MeshIoError::obj_parse("no triangle meshes found in glTF");
  return out;
}

namespace {

Transform node_transform(const tinygltf::Node& node) {
  Transform local;
  if (node.matrix.size() == 16) {
    std::copy(node.matrix.begin(), node.matrix.end(), local.m.begin());
    return local;
  }
  if (node.scale.size() == 3) local = Transform::scaling(node.scale[0], node.scale[1], node.scale[2]);
  if (node.rotation.size() == 4) {
    local = local.then(Transform::rotation(node.rotation[3], node.rotation[0], node.rotation[1], node.rotation[2]));
  }
  if (node.translation.size() == 3) {
    local = local.then(Transform::translation(node.translation[0], node.translation[1], node.translation[2]));
  }
  return local;
}

// Deeper chains of nodes would exhaust the stack of the walk.
constexpr size_t kMaxNodeDepth = 4096;

struct NodeWalk {
  const tinygltf::Model& model;
  const RunContext& context;
  MeshWithAttributes scene;
  size_t visits = 0;

  IoStatus visit(int index, const Transform& parent, size_t depth = 0) {
    // Every node of a forest is reached once; more visits mean a node with
    // two parents or a cycle, which would repeat or never end.
    if (depth > kMaxNodeDepth) return gltf_error("node hierarchy too deep");
    if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
      return gltf_error(fmt::format("node {} does not exist", index));
    }
    if (++visits > model.nodes.size()) return gltf_error("node hierarchy is not a tree");
    const tinygltf::Node& node = model.nodes[static_cast<size_t>(index)];
    const Transform world = node_transform(node).then(parent);
    if (node.mesh >= 0) {
      if (static_cast<size_t>(node.mesh) >= model.meshes.size()) {
        return gltf_error(fmt::format("mesh {} does not exist", node.mesh));
      }
      for (const tinygltf::Primitive& primitive : model.meshes[static_cast<size_t>(node.mesh)].primitives) {
        VORREL_TRY(const std::optional<PrimitiveViews> views, select_primitive(model, primitive));
        if (!views) continue;
        MeshWithAttributes part;
        if (auto failure = append_primitive(model, primitive, *views, part, context)) return failure;
        if (auto failure = append_placed(scene, part, world)) return failure;
        if (auto stop = check_io_cancelled(context)) return stop;
      }
    }
    for (const int child : node.children) {
      if (auto failure = visit(child, world, depth + 1)) return failure;
    }
    return std::nullopt;
  }
};

// The nodes a scene starts from: the default scene's, else every node that is
// no node's child.
std::vector<int> scene_roots(const tinygltf::Model& model) {
  if (model.defaultScene >= 0 && static_cast<size_t>(model.defaultScene) < model.scenes.size()) {
    return model.scenes[static_cast<size_t>(model.defaultScene)].nodes;
  }
  std::vector<bool> is_child(model.nodes.size(), false);
  for (const tinygltf::Node& node : model.nodes) {
    for (const int child : node.children) {
      if (child >= 0 && static_cast<size_t>(child) < is_child.size()) is_child[static_cast<size_t>(child)] = true;
    }
  }
  std::vector<int> roots;
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    if (!is_child[i]) roots.push_back(static_cast<int>(i));
  }
  return roots;
}

}  // namespace

IoResult<MeshWithAttributes> read_gltf_scene(const std::string& path, const RunContext& context) {
  VORREL_TRY(const tinygltf::Model model, import_asset(path, context));
  VORREL_CHECK(check_io_cancelled(context));
  NodeWalk walk{model, context, {}};
  for (const int root : scene_roots(model)) {
    VORREL_CHECK(walk.visit(root, Transform{}));
  }
  if (walk.scene.positions.empty()) return MeshIoError::obj_parse("no triangle meshes found in glTF");
  return std::move(walk.scene);
}
}  // namespace vorrel::io
