// The crate writer: builds the tables of the one-prim "/proxy" layer in a fixed
// order, so token, field and fieldset numbering is the same on every run, and
// lays the file out as header, values, sections and table of contents. The
// integer codings and the float3 conversion run in parallel; every block of
// work writes bytes of its own at offsets fixed before it starts, so the file
// is the same for any thread count.

#include <array>
#include <cstring>

#include "base/parallel.h"
#include "io/file_writer.h"
#include "io/usd.h"
#include "io/usdc/usdc.h"

namespace vorrel::io::usdc {
namespace {

// Ends each fieldset in the flat fieldsets array, so a fieldset is named only by its start
// position and runs up to this marker.
constexpr int32_t kFieldsetEnd = -1;
// Int arrays this long or longer are stored with the integer coding.
constexpr size_t kMinCodedInts = 16;

void append_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// One property of the Mesh prim. uniform adds a variability field and face_varying adds an
// interpolation field to its spec.
struct Attribute {
  std::string_view name;
  std::string_view type_name;
  ValueRep value;
  bool uniform = false;
  bool face_varying = false;
};

// More than the attribute values can take: an integer coding of n values is at
// most 4.25 n + 5 bytes before LZ4, which adds less than a tenth and 21 bytes,
// and a triangle adds four values. Reserving it once spares the copies of a
// growing array; pages that stay unused are never touched.
size_t data_capacity(const MeshArrays& mesh) {
  const size_t triangles = mesh.indices.size();
  const size_t vertices = mesh.positions.size();
  const size_t vectors = vertices + (mesh.normals ? mesh.normals->size() : 0);
  const size_t uvs = mesh.uvs ? mesh.uvs->size() : 0;
  // 12 bytes per float3 vector, 8 per uv pair, 24 per triangle for its four coded ints, plus a
  // fixed 1024. For example, 1000 vertices and 2000 triangles without normals or uvs give 1024 +
  // 12000 + 48000 = 61024 bytes.
  return 1024 + 12 * vectors + 8 * uvs + 24 * triangles;
}

// The attribute values in the order they go to the data: extent, face arrays,
// normals, points, texture coordinates; then the two token values.
std::vector<Attribute> write_attribute_values(CrateWriter& crate, const MeshArrays& mesh) {
  // Comes before any value is written, because reserve_data adds to the current data size and
  // write_float3_array writes through a pointer into the data.
  crate.reserve_data(data_capacity(mesh));
  // Six floats, min then max, stored as two float3 tuples.
  const std::array<float, 6> extent = compute_extent(mesh.positions);
  const ValueRep extent_rep = crate.write_float_tuples(ValueType::Float3, extent);

  // Every face has three corners. From 16 triangles on, this array takes the integer coding.
  const std::vector<int32_t> counts(mesh.indices.size(), 3);
  const ValueRep counts_rep = crate.write_int_array(counts);
  // The triangles are packed uint32 triples, read in place as the int corners.
  const std::span<const int32_t> corners(reinterpret_cast<const int32_t*>(mesh.indices.data()),
                                         3 * mesh.indices.size());
  const ValueRep indices_rep = crate.write_int_array(corners);

  std::optional<ValueRep> normals_rep;
  // The order of these writes fixes the data offsets: normals precede points, and the uvs follow
  // them.
  if (mesh.normals) normals_rep = crate.write_float3_array(*mesh.normals);
  const ValueRep points_rep = crate.write_float3_array(mesh.positions);
  std::optional<ValueRep> uvs_rep;
  if (mesh.uvs) {
    std::vector<float> uv_components;
    uv_components.reserve(2 * mesh.uvs->size());
    // Flattened to u, v pairs; write_float_tuples divides the count by two to get the tuple count.
    for (const Uv& uv : *mesh.uvs) uv_components.insert(uv_components.end(), {uv[0], uv[1]});
    uvs_rep = crate.write_float_tuples(ValueType::Float2, uv_components);
  }
  // "proxy" is already a token from the primChildren vector, so only "none" can be new here. These
  // values are inlined and add no data bytes.
  const ValueRep purpose_rep = token_value(crate.intern_token("proxy"));
  const ValueRep scheme_rep = token_value(crate.intern_token("none"));

  // The list is ordered by attribute name, and this one order gives the properties vector, the
  // property paths and the attribute specs (path index i + 2).
  std::vector<Attribute> attributes = {
      {"extent", "float3[]", extent_rep},
      {"faceVertexCounts", "int[]", counts_rep},
      {"faceVertexIndices", "int[]", indices_rep},
  };
  // The face-varying attributes get an interpolation field, and the two token attributes are
  // uniform.
  if (normals_rep) attributes.push_back({"normals", "normal3f[]", *normals_rep, false, true});
  attributes.push_back({"points", "point3f[]", points_rep});
  if (uvs_rep) attributes.push_back({"primvars:st", "texCoord2f[]", *uvs_rep, false, true});
  attributes.push_back({"purpose", "token", purpose_rep, true});
  attributes.push_back({"subdivisionScheme", "token", scheme_rep, true});
  return attributes;
}

// Fields are interned in the order typeName, variability, default, interpolation. Equal fields and
// equal fieldsets are shared: purpose and subdivisionScheme share the typeName and variability
// fields, but their defaults differ, so their fieldsets differ.
void add_attribute_spec(CrateWriter& crate, const Attribute& attribute, int32_t path_index) {
  std::vector<int32_t> fields;
  fields.push_back(crate.intern_field("typeName", token_value(crate.intern_token(attribute.type_name))));
  if (attribute.uniform) fields.push_back(crate.intern_field("variability", kVariabilityUniform));
  fields.push_back(crate.intern_field("default", attribute.value));
  if (attribute.face_varying) {
    fields.push_back(crate.intern_field("interpolation", token_value(crate.intern_token("faceVarying"))));
  }
  crate.add_spec(path_index, crate.intern_fieldset(fields), SpecType::Attribute);
}

// Layout: token count, size of the text, then the compressed text of the tokens, each ended by a
// zero byte. The tokens ";-)" and "" alone give a 5-byte text.
Bytes tokens_section(const CrateTables& t) {
  Bytes text;
  for (const std::string& token : t.tokens) {
    append_bytes(text, ByteView(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
    text.push_back(0);
  }
  Bytes out;
  append_le<uint64_t>(out, t.tokens.size());
  append_le<uint64_t>(out, text.size());
  append_compressed(text, out);
  return out;
}

// The name token indices go through the integer coding, and the value words go as raw u64s in a
// separately compressed block.
Bytes fields_section(const CrateTables& t) {
  std::vector<int32_t> names;
  Bytes reps;
  for (const CrateField& field : t.fields) {
    names.push_back(static_cast<int32_t>(field.name));
    append_le(reps, field.rep.bits);
  }
  Bytes out;
  append_le<uint64_t>(out, t.fields.size());
  write_compressed_ints(names, out);
  append_compressed(reps, out);
  return out;
}

// The path count is written twice, then three coded arrays of equal length, one entry per path.
Bytes paths_section(const CrateTables& t) {
  Bytes out;
  append_le<uint64_t>(out, t.path_indices.size());
  append_le<uint64_t>(out, t.path_indices.size());
  write_compressed_ints(t.path_indices, out);
  write_compressed_ints(t.element_tokens, out);
  write_compressed_ints(t.jumps, out);
  return out;
}

// The specs are split into three columns of equal length, each column stored with the integer
// coding.
Bytes specs_section(const CrateTables& t) {
  std::vector<int32_t> paths, fieldsets, types;
  for (const CrateSpec& spec : t.specs) {
    paths.push_back(spec.path);
    fieldsets.push_back(spec.fieldset);
    types.push_back(static_cast<int32_t>(spec.type));
  }
  Bytes out;
  append_le<uint64_t>(out, t.specs.size());
  write_compressed_ints(paths, out);
  write_compressed_ints(fieldsets, out);
  write_compressed_ints(types, out);
  return out;
}

Bytes fieldsets_section(const CrateTables& t) {
  Bytes out;
  append_le<uint64_t>(out, t.fieldsets.size());
  write_compressed_ints(t.fieldsets, out);
  return out;
}

// Only a zero count, because no string values are written.
Bytes strings_section() {
  Bytes out;
  append_le<uint64_t>(out, 0);
  return out;
}

}  // namespace

// The token index is the payload of an inlined word, so the value needs no data bytes.
ValueRep token_value(uint32_t token_index) { return ValueRep::inlined(ValueType::Token, token_index); }

// The first use of a text appends it and gets the next index; later uses return that index.
uint32_t CrateWriter::intern_token(std::string_view text) {
  const auto it = token_index_.find(absl::string_view(text.data(), text.size()));
  if (it != token_index_.end()) return it->second;
  const uint32_t index = static_cast<uint32_t>(tables_.tokens.size());
  tables_.tokens.emplace_back(text);
  token_index_.emplace(tables_.tokens.back(), index);
  return index;
}

// The name token is interned even when the field already exists. A field is shared only when both
// its name and its value word bits match.
uint32_t CrateWriter::intern_field(std::string_view name, ValueRep rep) {
  const uint32_t name_token = intern_token(name);
  const auto [it, inserted] =
      field_index_.try_emplace(std::pair{name_token, rep.bits}, static_cast<uint32_t>(tables_.fields.size()));
  if (inserted) tables_.fields.push_back({name_token, rep});
  return it->second;
}

// Keyed on the whole list of field indices. The first fieldset of four fields starts at 0 and
// takes five entries with its end marker, so the next new one starts at 5.
int32_t CrateWriter::intern_fieldset(const std::vector<int32_t>& field_indices) {
  const auto [it, inserted] =
      fieldset_start_.try_emplace(field_indices, static_cast<int32_t>(tables_.fieldsets.size()));
  if (inserted) {
    tables_.fieldsets.insert(tables_.fieldsets.end(), field_indices.begin(), field_indices.end());
    tables_.fieldsets.push_back(kFieldsetEnd);
  }
  return it->second;
}

// Layout: a u64 count, then one u32 token index per name. With no flags set, the word is neither
// an array nor inlined and holds the offset of the count.
ValueRep CrateWriter::write_token_vector(std::span<const std::string_view> names) {
  const uint64_t offset = kHeaderSize + tables_.data.size();
  std::vector<uint32_t> indices;
  for (const std::string_view name : names) indices.push_back(intern_token(name));
  append_le<uint64_t>(tables_.data, indices.size());
  for (const uint32_t index : indices) append_le(tables_.data, index);
  return ValueRep::make(ValueType::TokenVector, 0, offset);
}

// The offset points at the tuple count: 6 extent floats give a count of 2, followed by the 24 raw
// float bytes.
ValueRep CrateWriter::write_float_tuples(ValueType type, std::span<const float> components) {
  const uint64_t offset = kHeaderSize + tables_.data.size();
  const size_t tuple_size = type == ValueType::Float2 ? 2 : 3;
  append_le<uint64_t>(tables_.data, components.size() / tuple_size);
  append_bytes(tables_.data, ByteView(reinterpret_cast<const uint8_t*>(components.data()), 4 * components.size()));
  return ValueRep::make(type, ValueRep::kArray, offset);
}

// The data is resized before the parallel loop, and the pointer is taken after that, so each chunk
// writes only its own 12-byte slots. Doubles are narrowed to float32.
ValueRep CrateWriter::write_float3_array(std::span<const Vec3> vectors) {
  const uint64_t offset = kHeaderSize + tables_.data.size();
  append_le<uint64_t>(tables_.data, vectors.size());
  const size_t at = tables_.data.size();
  tables_.data.resize(at + 12 * vectors.size());
  uint8_t* const out = tables_.data.data() + at;
  // Each vector has its own 12 bytes, so the ranges can go in any order.
  parallel_for_chunks(0, vectors.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Vec3& v = vectors[i];
      const std::array<float, 3> xyz = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
      std::memcpy(out + 12 * i, xyz.data(), sizeof xyz);
    }
  });
  return ValueRep::make(ValueType::Float3, ValueRep::kArray, offset);
}

// Five triangles give 5 counts, stored as 20 raw bytes after the count word. Six give 18 corners,
// which take the coding and set the compressed flag.
ValueRep CrateWriter::write_int_array(std::span<const int32_t> values) {
  const uint64_t offset = kHeaderSize + tables_.data.size();
  append_le<uint64_t>(tables_.data, values.size());
  if (values.size() < kMinCodedInts) {
    for (const int32_t v : values) append_le(tables_.data, v);
    return ValueRep::make(ValueType::Int, ValueRep::kArray, offset);
  }
  write_compressed_ints(values, tables_.data);
  return ValueRep::make(ValueType::Int, ValueRep::kArray | ValueRep::kCompressed, offset);
}

void CrateWriter::reserve_data(size_t bytes) { tables_.data.reserve(tables_.data.size() + bytes); }

// The three arrays stay the same length, one entry per path.
void CrateWriter::add_path(int32_t path_index, int32_t element_token, int32_t jump) {
  tables_.path_indices.push_back(path_index);
  tables_.element_tokens.push_back(element_token);
  tables_.jumps.push_back(jump);
}

void CrateWriter::add_spec(int32_t path_index, int32_t fieldset, SpecType type) {
  tables_.specs.push_back({path_index, fieldset, type});
}

// The order of calls fixes every index: the layer fields are interned first, so upAxis,
// metersPerUnit, primChildren and defaultPrim become fields 0 to 3, and the layer fieldset starts
// at 0.
CrateWriter build_proxy_crate(const MeshArrays& mesh) {
  CrateWriter crate;
  // Indices 0 and 1 are fixed by convention of the format.
  crate.intern_token(";-)");
  crate.intern_token("");

  const uint32_t up_axis = crate.intern_field("upAxis", token_value(crate.intern_token("Y")));
  const uint32_t meters_per_unit = crate.intern_field("metersPerUnit", kMetersPerUnitOne);
  const std::array<std::string_view, 1> children = {"proxy"};
  // This token vector is written before the attribute values, so it is the first value in the
  // data.
  const uint32_t prim_children = crate.intern_field("primChildren", crate.write_token_vector(children));
  const uint32_t default_prim = crate.intern_field("defaultPrim", token_value(crate.intern_token("proxy")));
  const int32_t layer_fieldset = crate.intern_fieldset(
      {int32_t(up_axis), int32_t(meters_per_unit), int32_t(prim_children), int32_t(default_prim)});

  // The attribute values follow the layer fields and come before the prim fields.
  const std::vector<Attribute> attributes = write_attribute_values(crate, mesh);

  const uint32_t specifier = crate.intern_field("specifier", kSpecifierDef);
  const uint32_t type_name = crate.intern_field("typeName", token_value(crate.intern_token("Mesh")));
  std::vector<std::string_view> names;
  for (const Attribute& attribute : attributes) names.push_back(attribute.name);
  // The properties vector is written after all the attribute values in the data.
  const uint32_t properties = crate.intern_field("properties", crate.write_token_vector(names));
  const int32_t prim_fieldset = crate.intern_fieldset({int32_t(specifier), int32_t(type_name), int32_t(properties)});

  // Path 0 is the pseudo root with the empty token and path 1 is the prim. Attribute names are
  // non-empty and tokens 0 and 1 are taken, so each negated name token is at most -2. The last
  // attribute gets jump -2 and the others 0.
  crate.add_path(0, static_cast<int32_t>(crate.intern_token("")), -1);
  crate.add_path(1, static_cast<int32_t>(crate.intern_token("proxy")), -1);
  for (size_t i = 0; i < attributes.size(); ++i) {
    const bool last = i + 1 == attributes.size();
    crate.add_path(static_cast<int32_t>(i + 2), -static_cast<int32_t>(crate.intern_token(attributes[i].name)),
                   last ? -2 : 0);
  }

  // The spec path indices match the path entries added above.
  crate.add_spec(0, layer_fieldset, SpecType::PseudoRoot);
  crate.add_spec(1, prim_fieldset, SpecType::Prim);
  for (size_t i = 0; i < attributes.size(); ++i) add_attribute_spec(crate, attributes[i], static_cast<int32_t>(i + 2));
  return crate;
}

// All sections are built in memory first, because their sizes set the offsets in the table of
// contents and the header.
IoStatus save_crate(const std::string& path, const CrateTables& tables, const std::atomic<bool>* cancel) {
  struct Section {
    const char* name;
    Bytes bytes;
  };
  const std::array<Section, 6> sections = {{
      {"TOKENS", tokens_section(tables)},
      {"STRINGS", strings_section()},
      {"FIELDS", fields_section(tables)},
      {"FIELDSETS", fieldsets_section(tables)},
      {"PATHS", paths_section(tables)},
      {"SPECS", specs_section(tables)},
  }};

  Bytes toc;
  append_le<uint64_t>(toc, sections.size());
  // The first section starts after the header and the data. After the loop, offset is the position
  // of the table of contents.
  uint64_t offset = kHeaderSize + tables.data.size();
  for (const Section& section : sections) {
    // Names are zero-padded to 16 bytes; the longest, "FIELDSETS", has 9 characters.
    std::array<uint8_t, 16> name{};
    std::memcpy(name.data(), section.name, std::strlen(section.name));
    append_bytes(toc, name);
    append_le<uint64_t>(toc, offset);
    append_le<uint64_t>(toc, section.bytes.size());
    offset += section.bytes.size();
  }

  Bytes header(kHeaderSize, 0);
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  header[9] = 8;  // version 0.8.0
  // The table of contents offset goes at bytes 16 to 23 of the header.
  std::memcpy(header.data() + 16, &offset, 8);

  // The write order here must match the offsets computed above. Cancelling reaches only the file
  // writer; the crate is already built when the file is opened.
  VORREL_TRY(FileWriter writer, FileWriter::create(path, cancel));
  writer.write(header.data(), header.size());
  writer.write(tables.data.data(), tables.data.size());
  for (const Section& section : sections) writer.write(section.bytes.data(), section.bytes.size());
  writer.write(toc.data(), toc.size());
  return writer.finish();
}

}  // namespace vorrel::io::usdc

namespace vorrel::io {

// The spans view the mesh's own vectors, so the mesh must outlive this object.
MeshArrays::MeshArrays(const MeshWithAttributes& mesh) : positions(mesh.positions), indices(mesh.indices) {
  if (mesh.uvs) uvs = std::span<const Uv>(*mesh.uvs);
  if (mesh.normals) normals = std::span<const Vec3>(*mesh.normals);
}

// The whole crate is built in memory before anything is written.
IoStatus write_usdc(const std::string& path, const MeshArrays& mesh, const RunContext& context) {
  const usdc::CrateWriter crate = usdc::build_proxy_crate(mesh);
  return usdc::save_crate(path, crate.tables(), context.cancel);
}

}  // namespace vorrel::io
