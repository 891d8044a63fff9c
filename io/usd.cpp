/*
 * Reads a mesh from USDA text and writes one back as USDA. Reading checks that the whole file is
 * UTF-8, parses it into a layer, takes the first traversed Mesh prim depth-first, parses its
 * faceVertexCounts, faceVertexIndices and points from the raw value text, and fan-triangulates the
 * faces, reversing winding for a leftHanded orientation. The list parsers give nothing on any
 * malformed piece and poll cancellation, so callers check cancellation before treating nothing as
 * missing. Writing streams a fixed header, the extent, the triangles, the points and any
 * per-corner normals and uvs.
 */
#include "io/usd.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "base/parallel.h"
#include "io/file_reader.h"
#include "io/file_writer.h"
#include "io/number_format.h"
#include "io/utf8.h"

namespace vorrel::io {
namespace {

// The whole file, which must be valid UTF-8.
IoResult<FileContent> read_file_text(const std::string& path) {
  Expected<FileContent, FileReadFailure> file = read_whole_file(path);
  if (!file) return MeshIoError::io(file.error().describe(path));
  // Checked over the whole buffer before parsing, so one bad byte anywhere fails the read as an
  // I/O error.
  if (!is_valid_utf8(std::string_view(file->begin(), file->size))) {
    return MeshIoError::io("stream did not contain valid UTF-8");
  }
  return std::move(file).value();
}

// The whole piece must be consumed: "+5" gives 5, while "+-5", "5x", an empty piece and values
// outside int64 give nothing.
std::optional<int64_t> parse_int(std::string_view piece) {
  // from_chars takes a leading "-" but no "+"; after a "+" no second sign may follow.
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && (piece.front() == '-' || piece.front() == '+')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Only `a` is lowercased, so `b` must already be lowercase: "INF" matches "inf", but nothing
// matches "Inf".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Digits with at most one point and at least one digit, then an optional
// exponent with at least one digit.
bool is_decimal_number(std::string_view s) {
  // No sign is accepted here, since parse_double strips it first: ".5" and "5." pass, "." fails
  // with no digit and "1e" fails with no exponent digit.
  size_t i = 0, digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// Takes one optional sign, then inf, infinity or nan in any case, or a plain decimal; "--1" fails
// because the second sign reaches is_decimal_number, and hexadecimal text fails too.
std::optional<double> parse_double(std::string_view piece) {
  double sign = 1.0;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    if (piece.front() == '-') sign = -1.0;
    piece.remove_prefix(1);
  }
  if (equals_ignoring_case(piece, "inf") || equals_ignoring_case(piece, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(piece, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (!is_decimal_number(piece)) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero or a subnormal, which
    // strtod gives for text already known to be a plain decimal number.
    value = std::strtod(std::string(piece).c_str(), nullptr);
  } else if (error != std::errc() || end != piece.data() + piece.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" gives negative zero.
  return sign * value;
}

// Calls fn(piece) for every comma-separated, trimmed piece of `text`.
template <class Fn>
void for_each_piece(std::string_view text, Fn&& fn) {
  // fn runs at least once, even for empty text, and each comma adds a piece: "1,,2," gives "1",
  // "", "2" and "".
  for (;;) {
    const size_t comma = text.find(',');
    fn(trim_unicode_whitespace(text.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

// Exactly three numbers: "1,2" and "1,2,3,4" fail, and so does an empty tuple, whose single empty
// piece is no number; value_or keeps the slot filled while `ok` records the failure.
std::optional<Vec3> parse_tuple(std::string_view inside) {
  std::array<double, 3> values{};
  size_t count = 0;
  bool ok = true;
  for_each_piece(inside, [&](std::string_view piece) {
    if (count >= 3) {
      ok = false;
      return;
    }
    const std::optional<double> value = parse_double(piece);
    if (!value) ok = false;
    values[count++] = value.value_or(0.0);
  });
  if (!ok || count != 3) return std::nullopt;
  return Vec3{values[0], values[1], values[2]};
}

// Appends "({:.6}, {:.6}, ...)" for the components.
template <class T, size_t N>
void append_tuple(std::string& out, const std::array<T, N>& components) {
  out.push_back('(');
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) out.append(", ");
    append_fixed(out, components[i], 6);
  }
  out.push_back(')');
}

// Writes "[e0, e1, ...]" through `writer`, formatting entries with `append`;
// the text goes out in pieces so huge arrays never sit in memory as text.
// Gives up, writing nothing more, once `context` is cancelled; the caller
// checks the flag.
template <class Range, class Append>
void write_array(FileWriter& writer, const Range& entries, Append&& append, const RunContext& context) {
  // An empty range writes "[]"; text is handed to the writer each time the buffer reaches 64 KiB,
  // so a cancelled call leaves the array unclosed in the file.
  constexpr size_t kFlushSize = 1 << 16;
  std::string out = "[";
  bool first = true;
  uint64_t count = 0;
  for (const auto& entry : entries) {
    if (cancelled_at(context, ++count)) return;
    if (!first) out.append(", ");
    first = false;
    append(out, entry);
    if (out.size() >= kFlushSize) {
      writer.write(out);
      out.clear();
    }
  }
  out.push_back(']');
  writer.write(out);
}

std::array<double, 3> components(const Vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

namespace {

// The text strictly inside the brackets of a `[ ... ]` value.
std::optional<std::string_view> list_inside(std::optional<std::string_view> value) {
  // No trimming is done, so the value must start with '[' and end with ']'; "[]" gives an empty
  // view and a lone "[" gives nothing.
  if (!value || value->size() < 2 || value->front() != '[' || value->back() != ']') return std::nullopt;
  return value->substr(1, value->size() - 2);
}

}  // namespace

// Empty pieces are skipped, so "[]" gives an empty list and "[1,,2,]" gives {1, 2}; any other bad
// piece, or cancellation, makes the whole result nothing.
std::optional<std::vector<int64_t>> parse_int_list(std::optional<std::string_view> value, const RunContext& context) {
  const std::optional<std::string_view> inside = list_inside(value);
  if (!inside) return std::nullopt;
  std::vector<int64_t> values;
  bool ok = true;
  uint64_t pieces = 0;
  for_each_piece(*inside, [&](std::string_view piece) {
    if (cancelled_at(context, ++pieces)) ok = false;
    if (piece.empty() || !ok) return;
    const std::optional<int64_t> parsed = parse_int(piece);
    if (parsed) {
      values.push_back(*parsed);
    } else {
      ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return values;
}

// Takes each '(' ... ')' span in turn and ignores the text between spans; "[]" gives no points,
// while a '(' with no later ')' or a tuple that is not three numbers makes the result nothing.
std::optional<std::vector<Vec3>> parse_vec3_list(std::optional<std::string_view> value, const RunContext& context) {
  const std::optional<std::string_view> inside = list_inside(value);
  if (!inside) return std::nullopt;
  std::vector<Vec3> points;
  std::string_view rest = *inside;
  for (;;) {
    if (cancelled_at(context, points.size() + 1)) return std::nullopt;
    const size_t open = rest.find('(');
    if (open == std::string_view::npos) return points;
    const size_t close = rest.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::optional<Vec3> point = parse_tuple(rest.substr(open + 1, close - open - 1));
    if (!point) return std::nullopt;
    points.push_back(*point);
    rest.remove_prefix(close + 1);
  }
}

// Splits on brackets, parentheses, commas and whitespace, so nesting is flattened: "[(1, 2), (3,
// 4)]" gives {1, 2, 3, 4}; only an absent value or a token that is not a number gives nothing.
std::optional<std::vector<double>> parse_numbers(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::vector<double> numbers;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of("()[], \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.size(), rest.find_first_of("()[], \t\r\n"));
    const std::optional<double> number = parse_double(rest.substr(0, end));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    rest.remove_prefix(end);
  }
  return numbers;
}

// Each string runs from a quote to the next quote of the same kind, so 'a"b' gives a"b; an
// unclosed quote ends the scan, keeping the strings already found, and brackets are not required.
std::vector<std::string> parse_string_list(std::optional<std::string_view> value) {
  std::vector<std::string> strings;
  if (!value) return strings;
  std::string_view rest = *value;
  for (;;) {
    const size_t open = rest.find_first_of("\"'");
    if (open == std::string_view::npos) return strings;
    const size_t close = rest.find(rest[open], open + 1);
    if (close == std::string_view::npos) return strings;
    strings.emplace_back(rest.substr(open + 1, close - open - 1));
    rest.remove_prefix(close + 1);
  }
}

namespace {

// The triangle count of the fan triangulation, or nothing when a face count
// fails the checks below (the fan loop then reports which).
std::optional<uint64_t> fan_triangle_count(auto counts, uint64_t total) {
  // Sums count - 2 per face: counts {3, 4} give 1 + 2 = 3 triangles.
  uint64_t triangles = 0;
  for (const auto count : counts) {
    if (count < 3 || static_cast<uint64_t>(count) > total) return std::nullopt;
    triangles += static_cast<uint64_t>(count) - 2;
  }
  return triangles;
}

template <class Int>
bool is_vertex_index(Int index) {
  // Fits a uint32 when non-negative and at most 0xFFFFFFFF; whether it names an existing point is
  // checked against the point count in triangles_from_faces.
  return index >= 0 && int64_t{index} <= int64_t{0xFFFFFFFF};
}

// Faces that are all triangles: the indices are the triangles as they stand,
// checked in one branch-free sweep.
template <class Int>
Parsed<std::vector<Triangle>> copy_triangles(std::span<const Int> indices) {
  std::vector<Triangle> triangles(indices.size() / 3);
  bool all_in_range = true;
  for (size_t i = 0; i < triangles.size(); ++i) {
    const Int a = indices[3 * i], b = indices[3 * i + 1], c = indices[3 * i + 2];
    // Bitwise & evaluates every check with no branch, and the casts run regardless; a bad index is
    // reported only after the sweep, and the triangles are then dropped.
    all_in_range &= is_vertex_index(a) & is_vertex_index(b) & is_vertex_index(c);
    triangles[i] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
  }
  if (!all_in_range) return std::string("vertex index out of range");
  return triangles;
}

template <class Int>
Parsed<std::vector<Triangle>> fan_triangulate(std::span<const Int> counts, std::span<const Int> indices) {
  const uint64_t total = indices.size();
  const std::optional<uint64_t> n = fan_triangle_count(counts, total);
  // Every face contributes at least one triangle, so as many triangles as faces
  // means every face is a triangle.
  if (n && *n == counts.size() && *n <= total / 3) return copy_triangles(indices.first(3 * *n));
  std::vector<Triangle> triangles;
  // Reserved up front only within what the indices can feed, so a hostile count
  // table cannot claim memory the fan loop would refuse anyway.
  if (n && *n <= total) triangles.reserve(*n);
  uint64_t start = 0;
  for (const Int count : counts) {
    // Rechecked here to name the failing case; counts {4} with 3 indices fail here, while counts
    // {3, 3} with 5 indices pass the first face and fail the second as truncated.
    if (count < 3 || static_cast<uint64_t>(count) > total) return std::string("bad faceVertexCounts entry");
    const uint64_t size = static_cast<uint64_t>(count);
    if (start + size > total) return std::string("faceVertexIndices truncated");
    // Fans from the face's first corner: a quad a, b, c, d gives (a, b, c) and (a, c, d).
    for (uint64_t j = 1; j + 1 < size; ++j) {
      const Int a = indices[start], b = indices[start + j], c = indices[start + j + 1];
      if (!is_vertex_index(a) || !is_vertex_index(b) || !is_vertex_index(c)) {
        return std::string("vertex index out of range");
      }
      triangles.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)});
    }
    start += size;
  }
  return triangles;
}

}  // namespace

// Both overloads share fan_triangulate, so int32 and int64 tables follow the same rules.
Parsed<std::vector<Triangle>> triangulate_faces(std::span<const int64_t> counts,
                                                               std::span<const int64_t> indices) {
  return fan_triangulate(counts, indices);
}

Parsed<std::vector<Triangle>> triangulate_faces(std::span<const int32_t> counts,
                                                               std::span<const int32_t> indices) {
  return fan_triangulate(counts, indices);
}

Parsed<std::vector<Triangle>> triangles_from_faces(std::span<const int64_t> counts,
                                                                  std::span<const int64_t> indices,
                                                                  uint64_t point_count, bool left_handed) {
  // Reversing for leftHanded swaps corners 1 and 2; indices at or past point_count get their own
  // message, apart from the negative or over-32-bit case caught during triangulation.
  Parsed<std::vector<Triangle>> triangles = triangulate_faces(counts, indices);
  if (!triangles) return triangles;
  for (Triangle& t : *triangles) {
    if (left_handed) std::swap(t[1], t[2]);
    if (t[0] >= point_count || t[1] >= point_count || t[2] >= point_count) {
      return std::string("faceVertexIndices out of range");
    }
  }
  return triangles;
}

// Gives six floats, the low corner then the high corner, all zero for no positions: (1, 5, 0) and
// (-2, 3, 4) give (-2, 3, 0, 1, 5, 4).
std::array<float, 6> compute_extent(std::span<const Vec3> positions) {
  if (positions.empty()) return {};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A not-a-number coordinate fails both comparisons and so never wins; equal
  // values (0 and -0) keep the bound already held. Fixed blocks joined in
  // their order keep the first of equal values, as one pass would.
  struct Box {
    std::array<double, 3> lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    void take(const std::array<double, 3>& low, const std::array<double, 3>& high) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = low[axis] < lo[axis] ? low[axis] : lo[axis];
        hi[axis] = high[axis] > hi[axis] ? high[axis] : hi[axis];
      }
    }
  };
  constexpr size_t kBlock = size_t{1} << 15;
  // One box per 32768 positions, rounded up (70000 positions give 3), and each task writes only
  // its own box, so the per-block pass shares no writes.
  std::vector<Box> blocks((positions.size() + kBlock - 1) / kBlock);
  parallel_for_blocks(positions.size(), kBlock, [&](size_t b, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const std::array<double, 3> p{positions[i].x, positions[i].y, positions[i].z};
      blocks[b].take(p, p);
    }
  });
  Box box;
  for (const Box& block : blocks) box.take(block.lo, block.hi);
  return {static_cast<float>(box.lo[0]), static_cast<float>(box.lo[1]), static_cast<float>(box.lo[2]),
          static_cast<float>(box.hi[0]), static_cast<float>(box.hi[1]), static_cast<float>(box.hi[2])};
}

// Only positions and triangles are set. Each list is followed by a cancellation check before its
// missing check, so a list cut short by cancellation reports cancellation, not a missing property.
IoResult<MeshWithAttributes> read_mesh_prim(const usda::Prim& prim, const RunContext& context) {
  const auto value = [&](std::string_view name) {
    // An absent property and a property without a value both read as nothing.
    const usda::Property* property = prim.property(name);
    return property ? property->value() : std::nullopt;
  };
  const std::optional<std::vector<int64_t>> counts = parse_int_list(value("faceVertexCounts"), context);
  VORREL_CHECK(check_io_cancelled(context));
  if (!counts) return MeshIoError::usd_parse("faceVertexCounts missing");
  const std::optional<std::vector<int64_t>> indices = parse_int_list(value("faceVertexIndices"), context);
  VORREL_CHECK(check_io_cancelled(context));
  if (!indices) return MeshIoError::usd_parse("faceVertexIndices missing");
  std::optional<std::vector<Vec3>> points = parse_vec3_list(value("points"), context);
  VORREL_CHECK(check_io_cancelled(context));
  if (!points) return MeshIoError::usd_parse("points missing");
  const std::vector<std::string> orientation = parse_string_list(value("orientation"));
  // Right-handed unless orientation holds exactly one string equal to leftHanded.
  const bool left_handed = orientation.size() == 1 && orientation[0] == "leftHanded";
  Parsed<std::vector<Triangle>> triangles =
      triangles_from_faces(*counts, *indices, points->size(), left_handed);
  if (!triangles) return MeshIoError::usd_parse(triangles.error());
  MeshWithAttributes mesh;
  // points->size() was already used for the index check, so the points can move into the mesh.
  mesh.positions = std::move(*points);
  mesh.indices = std::move(triangles).value();
  return mesh;
}

namespace {

// The first Mesh of a depth-first walk over the prims that are traversed.
const usda::Prim* first_mesh(const std::vector<usda::Prim>& prims) {
  // A prim that is not traversed is skipped with all its children; a Mesh is returned without
  // looking below it, and children are searched before later siblings.
  for (const usda::Prim& prim : prims) {
    if (!prim.is_traversed()) continue;
    if (prim.type_name == "Mesh") return &prim;
    if (const usda::Prim* found = first_mesh(prim.children)) return found;
  }
  return nullptr;
}

}  // namespace

IoResult<UsdaFile> open_usda(const std::string& path, const RunContext& context) {
  VORREL_TRY(FileContent file, read_file_text(path));
  VORREL_CHECK(check_io_cancelled(context));
  UsdaFile opened{std::move(file), {}};
  // The layer is parsed from the buffer already held in `opened`, so the returned UsdaFile carries
  // the same text the layer was read from.
  Parsed<usda::Layer> layer = usda::parse_layer(std::string_view(opened.text.begin(), opened.text.size));
  if (!layer) return MeshIoError::usd_parse(layer.error());
  opened.layer = std::move(layer).value();
  VORREL_CHECK(check_io_cancelled(context));
  return opened;
}

IoResult<MeshWithAttributes> read_usda(const std::string& path, const RunContext& context) {
  VORREL_TRY(UsdaFile file, open_usda(path, context));
  // Only the first Mesh found is read; any others in the file are ignored.
  const usda::Prim* mesh = first_mesh(file.layer.roots);
  if (!mesh) return MeshIoError::usd_parse("no `def Mesh` found");
  return read_mesh_prim(*mesh, context);
}

IoStatus write_usda(const std::string& path, const MeshWithAttributes& mesh, const RunContext& context) {
  VORREL_TRY(FileWriter writer, FileWriter::create(path, context.cancel));

  // The header is fixed: prim "proxy" with proxy purpose, Y up, one metre per unit and no
  // subdivision.
  writer.write(
      "#usda 1.0\n(\n    defaultPrim = \"proxy\"\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n\n"
      "def Mesh \"proxy\"\n{\n"
      "    uniform token subdivisionScheme = \"none\"\n"
      "    uniform token purpose = \"proxy\"\n");

  // The extent is written as [low, high]; an empty mesh gives two zero tuples.
  const std::array<float, 6> extent = compute_extent(mesh.positions);
  std::string line = "    float3[] extent = [";
  append_tuple(line, std::array<float, 3>{extent[0], extent[1], extent[2]});
  line.append(", ");
  append_tuple(line, std::array<float, 3>{extent[3], extent[4], extent[5]});
  line.append("]\n");
  writer.write(line);

  writer.write("    int[] faceVertexCounts = ");
  write_array(writer, mesh.indices, [](std::string& out, const Triangle&) { out.push_back('3'); }, context);
  writer.write("\n    int[] faceVertexIndices = ");
  write_array(writer, mesh.indices, [](std::string& out, const Triangle& t) {
    fmt::format_to(std::back_inserter(out), "{}, {}, {}", t[0], t[1], t[2]);
  }, context);
  writer.write("\n    point3f[] points = ");
  write_array(
      writer, mesh.positions, [](std::string& out, const Vec3& p) { append_tuple(out, components(p)); }, context);
  writer.write("\n");
  if (mesh.normals) {
    writer.write("    normal3f[] normals = ");
    write_array(
        writer, *mesh.normals, [](std::string& out, const Vec3& n) { append_tuple(out, components(n)); }, context);
    // faceVarying expects one value per face corner in faceVertexIndices order, which is how
    // per-corner arrays such as read_obj's are laid out.
    writer.write(" (\n        interpolation = \"faceVarying\"\n    )\n");
  }
  if (mesh.uvs) {
    writer.write("    texCoord2f[] primvars:st = ");
    write_array(writer, *mesh.uvs, [](std::string& out, const Uv& uv) { append_tuple(out, uv); }, context);
    writer.write(" (\n        interpolation = \"faceVarying\"\n    )\n");
  }
  writer.write("}\n");
  // Checked once after all writes: when cancellation cut an array short, the cancellation is
  // returned instead of finishing the writer.
  VORREL_CHECK(check_io_cancelled(context));
  return writer.finish();
}

}  // namespace vorrel::io
