/*
 * Turns the options a user gives into the settings of a proxy build, in a fixed order: every
 * unsigned count option is checked against its limit in the option table, a quality preset then
 * overrides voxel_res, smooth and remesh, and a face target last overrides the voxel resolution,
 * sets the edge length and raises remesh to at least 3. The option table pairs each name with a
 * member pointer of ProxyOptions, its help text and, for counts, a limit. A face target is turned
 * into a resolution from the surface area of the distinct triangles of the input.
 */
#include "pipeline/options.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/memory.h"
#include "base/parallel.h"
#include "volume/grid.h"
#include "volume/repeated_triangles.h"

namespace vorrel {
namespace {

struct Preset {
  const char* name;
  uint64_t voxel_res, smooth, remesh;
};

// Looked up by lowercased name. Each preset replaces voxel_res, smooth and remesh.
constexpr Preset kPresets[] = {
    {"balanced", 128, 5, 3},
    {"fast", 64, 3, 0},
    {"high", 256, 5, 5},
};

// A face target is clamped into the range [kMinTargetFaces, kMaxTargetFaces].
constexpr uint64_t kMaxTargetFaces = 4294967295u;
constexpr uint64_t kMinTargetFaces = 16;
// What the remesher holds per face of its result, at the least: the face's
// corners, half a vertex with its position and normal, and its edges in the
// edge map. A target whose faces cannot be held is refused before any work.
constexpr uint64_t kRemeshBytesPerFace = 128;

// Only A–Z change, so non-ASCII text is shown back exactly as given.
std::string ascii_lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ⌈x⌉ as an unsigned count, saturating; NaN gives 0.
uint64_t saturating_ceil(double x) {
  // Non-positive input and NaN give 0, and 3.2 gives 4. Anything at or above 2^64 saturates to the
  // largest uint64.
  if (std::isnan(x) || x <= 0.0) return 0;
  double c = std::ceil(x);
  if (c >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(c);
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const OptionSpec> proxy_option_table() {
  static constexpr OptionSpec kTable[] = {
      {"quality", &ProxyOptions::quality,
       "\"fast\", \"balanced\", or \"high\". Overrides voxel_res, smooth,\n        and remesh when set."},
      {"target_faces", &ProxyOptions::target_faces,
       "Hit a target output face count: picks the voxel\n        resolution and remesh edge length automatically; with\n        the distance field (use_sdf) the proxy lands within 5% of it."},
      {"voxel_res", &ProxyOptions::voxel_res, "Voxel grid resolution along the longest axis. Default 128."},
      {"offset", &ProxyOptions::offset,
       "Outward offset of the proxy surface, in voxel cells.\n        0.1 = tight wrap with a small standoff; larger = "
       "looser hull."},
      {"close", &ProxyOptions::close,
       "Gap-sealing radius in cells (sign classification only).\n        Seals holes up to ~2x this size in open "
       "meshes. Default 1.\n        With sign=\"winding\" it only pads the grid."},
      {"smooth", &ProxyOptions::smooth, "Taubin smoothing iterations (at most 1000). Default 5.",
       kMaxSmoothIterations},
      {"smooth_lambda", &ProxyOptions::smooth_lambda, "Smoothing strength per iteration. Default 0.5."},
      {"remesh", &ProxyOptions::remesh, "Isotropic remeshing iterations (at most 100). 0 = skip.\n        Default 0.",
       kMaxRemeshIterations},
      {"adaptive_remesh", &ProxyOptions::adaptive_remesh, "Curvature-adaptive edge length during remesh."},
      {"bilateral", &ProxyOptions::bilateral, "Use feature-preserving bilateral smoothing instead of Taubin."},
      {"bilateral_sigma_n", &ProxyOptions::bilateral_sigma_n, "Bilateral normal weight. Lower = sharper features."},
      {"project", &ProxyOptions::project,
       "Max displacement of the final projection onto the offset\n        surface, in voxel cells. The projection "
       "places proxy vertices on\n        the true input surface. 0 disables. Default 2.0."},
      {"use_sdf", &ProxyOptions::use_sdf,
       "Use the exact signed distance field (default True). False\n        selects the legacy binary voxelization path."},
      {"sign", &ProxyOptions::sign,
       "Inside/outside rule of the distance field. \"flood\" (default)\n        closes gaps up to ~2x `close` cells "
       "and floods the outside;\n        \"winding\" takes the input's generalized winding number, so\n        open "
       "scans with holes of any size become solids (no `close`\n        needed)."},
  };
  return kTable;
}

// smooth = 2000 with a limit of 1000 gives "smooth must be at most 1000, got 2000".
std::optional<OptionError> count_limit_error(std::string_view name, uint64_t value, uint64_t limit) {
  if (value <= limit) return std::nullopt;
  return OptionError{fmt::format("{} must be at most {}, got {}", name, limit, value)};
}

// A linear search over the table; an unknown name gives nullptr.
const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& spec : proxy_option_table()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// The default settings with remesh raised to 3.
ProxySettings lod_chain_defaults() {
  ProxySettings settings;
  settings.remesh = 3;
  return settings;
}

namespace {

// The surface area of the input with every repeated triangle (the same corner
// coordinates in the same order as an earlier one) counted once, so that
// copies of a mesh laid over each other ask for the faces of one copy. The
// areas are computed in parallel and added in triangle order, one sum for any
// thread count.
Expected<double> distinct_area(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  // distinct holds indices into triangles, one for each first occurrence.
  VORREL_TRY(const std::vector<uint32_t> distinct, distinct_triangles(positions, triangles));
  std::vector<double> areas(distinct.size());
  parallel_map(areas, [&](size_t i) {
    const Triangle& t = triangles[distinct[i]];
    const Vec3 p0 = positions[t[0]], p1 = positions[t[1]], p2 = positions[t[2]];
    return 0.5 * norm(cross(p1 - p0, p2 - p0));
  });
  // Summing in index order gives the same rounding for any thread count.
  double area = 0.0;
  for (const double a : areas) area += a;
  return area;
}

}  // namespace

Expected<TargetResolution> target_face_resolution(std::span<const Vec3> positions,
                                                  std::span<const Triangle> triangles, uint64_t target_faces) {
  const Bounds box = bounding_box(positions);
  const Vec3 lo = box.min, hi = box.max;
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  VORREL_TRY(const double area, distinct_area(positions, triangles));
  const double target = static_cast<double>(std::max(target_faces, kMinTargetFaces));
  // An equilateral triangle of edge e has area √3/4·e², so `target` of them covering `area` gives
  // this e. With area 1 and target 10000, e ≈ 0.0152. The 1e-12 floor keeps the edge nonzero for a
  // flat or empty input.
  const double edge = std::max(std::sqrt(4.0 * area / (target * std::sqrt(3.0))), 1e-12);
  const double longest = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-12});
  // Two cells per target edge along the longest axis: a longest side of 1 and an edge of 0.0152
  // give ⌈131.6⌉ = 132, kept within 32 to 512.
  uint64_t resolution = saturating_ceil(2.0 * longest / edge);
  resolution = std::clamp<uint64_t>(resolution, 32, 512);
  return TargetResolution{resolution, edge};
}

ResolveResult resolve_settings(const ProxyOptions& options, std::span<const Vec3> positions,
                               std::span<const Triangle> triangles) {
  for (const OptionSpec& spec : proxy_option_table()) {
    // Only the unsigned count options are checked here, against their max_count.
    if (auto* field = std::get_if<uint64_t ProxyOptions::*>(&spec.field)) {
      VORREL_CHECK(count_limit_error(spec.name, options.*(*field), spec.max_count));
    }
  }
  ProxySettings settings = options;
  // target_faces is set again only after a target has been resolved.
  settings.target_faces.reset();

  if (options.quality) {
    std::string lowered = ascii_lowercase(*options.quality);
    const Preset* preset = nullptr;
    for (const Preset& p : kPresets) {
      // Preset names are distinct, so at most one matches. An unknown name is reported in its
      // lowercased form.
      if (lowered == p.name) preset = &p;
    }
    if (!preset) return OptionError{"unknown quality preset " + lowered + "; expected fast/balanced/high"};
    settings.voxel_res = preset->voxel_res;
    settings.smooth = preset->smooth;
    settings.remesh = preset->remesh;
  }

  if (options.target_faces) {
    // Clamped before the memory check, so even an enormous request is checked at the
    // kMaxTargetFaces size.
    const uint64_t target = std::max(std::min(*options.target_faces, kMaxTargetFaces), kMinTargetFaces);
    // Refuses a target whose remesh storage cannot be held, before the area is computed.
    VORREL_CHECK(check_obtainable(fmt::format("a remeshed proxy of {} faces", target),
                                  saturating_bytes(target, kRemeshBytesPerFace)));
    VORREL_TRY(TargetResolution rule, target_face_resolution(positions, triangles, target));
    settings.voxel_res = rule.voxel_res;
    settings.target_edge = rule.edge;
    settings.target_faces = target;
    // A face target needs remeshing to reach its edge length, so remesh is kept at three
    // iterations or more.
    settings.remesh = std::max<uint64_t>(settings.remesh, 3);
  }
  return settings;
}

}  // namespace vorrel
