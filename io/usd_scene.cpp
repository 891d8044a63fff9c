/*
 * Reads a text layer's scene: open_usda parses the layer, then SceneWalk visits each root prim
 * depth-first, carrying the parent's world transform down to its children. Each traversed Mesh
 * prim is read by read_mesh_prim and appended by append_placed at its world transform.
 * local_transform builds a prim's transform from its xformOps, using op_transform for each op,
 * inverse for "!invert!" ops, and a flag for "!resetXformStack!". The walk keeps its first
 * failure, which stops every later visit and becomes the read's result.
 */
#include "io/usd_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "io/usd.h"

namespace vorrel::io {
namespace {

// Entries sit at m[4*row+col]. For axis 2 (Z), a=0 and b=1, so m[0]=c, m[1]=s, m[4]=-s and m[5]=c;
// at 90 degrees the X row becomes (0, 1, 0).
Transform rotation(int axis, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  Transform r;
  // Rows map the axes for row vectors: a positive angle turns the next axis
  // towards the one after it.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  r.m[static_cast<size_t>(4 * a + a)] = c;
  r.m[static_cast<size_t>(4 * a + b)] = s;
  r.m[static_cast<size_t>(4 * b + a)] = -s;
  r.m[static_cast<size_t>(4 * b + b)] = c;
  return r;
}

// The rotation of an orient op's quaternion as USD reads one that is not of
// unit length: by 2 acos(w) about the direction of (x, y, z).
Transform orientation(double w, double x, double y, double z) {
  // A zero vector part gives the default Transform whatever w is. Clamping w keeps sqrt(1 - w*w)
  // real. Example: w=0.6 with (0, 0, 2) gives scale 0.8/2=0.4, so the call receives (0.6, 0, 0,
  // 0.8).
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0) return Transform{};
  w = std::clamp(w, -1.0, 1.0);
  const double scale = std::sqrt(1.0 - w * w) / length;
  return Transform::rotation(w, x * scale, y * scale, z * scale);
}

// The inverse by Gauss-Jordan elimination with partial pivoting; nothing for
// a singular matrix.
std::optional<Transform> inverse(const Transform& t) {
  // Each row holds the matrix in columns 0-3 and the identity in 4-7; once elimination makes the
  // left half the identity, the right half is the inverse.
  std::array<double, 32> a{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) a[static_cast<size_t>(8 * r + c)] = t.at(r, c);
    a[static_cast<size_t>(8 * r + 4 + r)] = 1.0;
  }
  const auto at = [&](int r, int c) -> double& { return a[static_cast<size_t>(8 * r + c)]; };
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::abs(at(r, col)) > std::abs(at(pivot, col))) pivot = r;
    }
    // The pivot is the largest magnitude left in the column, so an exact zero means every
    // candidate is zero; nearly singular matrices still invert.
    if (at(pivot, col) == 0.0) return std::nullopt;
    for (int c = 0; c < 8; ++c) std::swap(at(col, c), at(pivot, c));
    const double scale = 1.0 / at(col, col);
    for (int c = 0; c < 8; ++c) at(col, c) *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == col || at(r, col) == 0.0) continue;
      const double factor = at(r, col);
      for (int c = 0; c < 8; ++c) at(r, c) -= factor * at(col, c);
    }
  }
  Transform result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) result.m[static_cast<size_t>(4 * r + c)] = at(r, 4 + c);
  }
  return result;
}

// The transform of one op from its type ("translate", "rotateXYZ", ...) and
// its numbers; nothing when the count does not fit the type.
std::optional<Transform> op_transform(std::string_view type, const std::vector<double>& v) {
  Transform t;
  const auto axis_of = [](char c) { return c == 'X' ? 0 : c == 'Y' ? 1 : 2; };
  if (type == "translate" && v.size() == 3) return Transform::translation(v[0], v[1], v[2]);
  if (type == "scale" && v.size() == 3) return Transform::scaling(v[0], v[1], v[2]);
  if ((type == "translateX" || type == "translateY" || type == "translateZ") && v.size() == 1) {
    // Row 3 holds the translation for row vectors, so translateY sets m[13].
    t.m[static_cast<size_t>(12 + axis_of(type.back()))] = v[0];
    return t;
  }
  if ((type == "scaleX" || type == "scaleY" || type == "scaleZ") && v.size() == 1) {
    // The diagonal index is 5*axis: scaleZ sets m[10].
    t.m[static_cast<size_t>(5 * axis_of(type.back()))] = v[0];
    return t;
  }
  if ((type == "rotateX" || type == "rotateY" || type == "rotateZ") && v.size() == 1) {
    return rotation(axis_of(type.back()), v[0]);
  }
  // Nine characters, as in rotateZXY. Each letter is checked, and each turn is appended with then,
  // so the first letter's turn applies first.
  if (type.size() == 9 && type.substr(0, 6) == "rotate" && v.size() == 3) {
    // rotateXYZ turns about X first, then Y, then Z; the value holds the
    // angles in X, Y, Z order whatever the order of turning.
    for (const char axis : type.substr(6)) {
      if (axis != 'X' && axis != 'Y' && axis != 'Z') return std::nullopt;
      const int index = axis_of(axis);
      t = t.then(rotation(index, v[static_cast<size_t>(index)]));
    }
    return t;
  }
  if (type == "orient" && v.size() == 4) return orientation(v[0], v[1], v[2], v[3]);
  if (type == "transform" && v.size() == 16) {
    // The 16 numbers fill m row by row in the order they are written.
    std::copy(v.begin(), v.end(), t.m.begin());
    return t;
  }
  return std::nullopt;
}

std::optional<std::string_view> property_value(const usda::Prim& prim, std::string_view name) {
  const usda::Property* property = prim.property(name);
  return property ? property->value() : std::nullopt;
}

struct SceneWalk {
  const RunContext& context;
  MeshWithAttributes scene;
  std::optional<MeshIoError> failure;

  // Once failure is set, every later call returns at once, and children are skipped with their
  // parent. Cancellation is checked after each mesh read, before its result, so a cancelled read
  // reports the cancelled error rather than the mesh's own failure.
  void visit(const usda::Prim& prim, const std::string& parent_path, const Transform& parent) {
    if (failure || !prim.is_traversed()) return;
    const std::string path = parent_path + "/" + prim.name;
    Parsed<LocalTransform> local = local_transform(prim);
    if (!local) {
      failure = MeshIoError::usd_parse(fmt::format("{}: {}", path, local.error()));
      return;
    }
    // The prim's ops apply first, then its ancestors'; a prim that resets the stack drops its
    // ancestors' transforms.
    const Transform world = local->resets_stack ? local->transform : local->transform.then(parent);
    if (prim.type_name == "Mesh") {
      IoResult<MeshWithAttributes> mesh = read_mesh_prim(prim, context);
      if (IoStatus stop = check_io_cancelled(context)) {
        failure = *stop;
        return;
      }
      if (!mesh) {
        MeshIoError error = mesh.error();
        error.detail = fmt::format("{}: {}", path, error.detail);
        failure = error;
        return;
      }
      if (IoStatus placed = append_placed(scene, *mesh, world)) {
        failure = *placed;
        return;
      }
    }
    for (const usda::Prim& child : prim.children) visit(child, path, world);
  }
};

}  // namespace

Parsed<LocalTransform> local_transform(const usda::Prim& prim) {
  LocalTransform local;
  const std::vector<std::string> order = parse_string_list(property_value(prim, "xformOpOrder"));
  // The first op is the outermost: it applies last.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::string_view name = *it;
    if (name == "!resetXformStack!") {
      local.resets_stack = true;
      continue;
    }
    // An inverted op names the same attribute, so its value is looked up under the name without
    // the prefix.
    const bool invert = name.substr(0, 8) == "!invert!";
    if (invert) name.remove_prefix(8);
    if (name.substr(0, 8) != "xformOp:") return fmt::format("unknown xformOp {}", *it);
    std::string_view type = name.substr(8);
    // A suffix after a further colon, as in xformOp:translate:pivot, is dropped from the type but
    // kept in the attribute name that is read.
    type = type.substr(0, type.find(':'));
    const std::optional<std::vector<double>> numbers = parse_numbers(property_value(prim, name));
    if (!numbers) return fmt::format("{} has no value", name);
    std::optional<Transform> op = op_transform(type, *numbers);
    if (!op) return fmt::format("{} is not a usable xformOp", name);
    if (invert) {
      op = inverse(*op);
      if (!op) return fmt::format("{} cannot be inverted", name);
    }
    local.transform = local.transform.then(*op);
  }
  return local;
}

IoResult<MeshWithAttributes> read_usda_scene(const std::string& path, const RunContext& context) {
  VORREL_TRY(UsdaFile file, open_usda(path, context));
  SceneWalk walk{context, {}, std::nullopt};
  for (const usda::Prim& root : file.layer.roots) walk.visit(root, "", Transform{});
  if (walk.failure) return *walk.failure;
  // A layer whose meshes add neither points nor triangles fails the same way as a layer with no
  // Mesh prim.
  if (walk.scene.positions.empty() && walk.scene.indices.empty()) return MeshIoError::usd_parse(kNoMeshText);
  return std::move(walk.scene);
}

}  // namespace vorrel::io
