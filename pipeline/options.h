#pragma once
// The proxy options: their one table (name, type, default, documentation),
// the record a caller fills, and its resolution into the settings the pipeline
// runs with (quality presets and the target-face rule). Shared by the array
// functions and the file-to-file function of the module.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/mesh.h"
#include "surface/remesh.h"
#include "surface/smooth.h"
#include "volume/sdf.h"

namespace vorrel {

// The settings a proxy call runs with, one field per stage option. The field
// initialisers are the options' defaults (the option table reads them from a
// default-constructed record); a stage that declares an options record
// (SmoothingOptions, RemeshParams) owns the defaults of its fields, and the
// pipeline builds that record (and the projection's OffsetProjection, which
// is in world units) from these settings.
struct ProxySettings {
  std::optional<double> target_edge;     // world units; only with target_faces
  std::optional<uint64_t> target_faces;  // clamped to 2^32 − 1 and raised to 16
  uint64_t voxel_res = 128;              // cells along the longest axis
  double offset = 0.1;                   // cells, outward
  uint64_t close = 1;                    // cells of gap closing
  uint64_t smooth = SmoothingOptions{}.iterations;
  double smooth_lambda = SmoothingOptions{}.lambda;
  uint64_t remesh = RemeshParams{}.iterations;  // 0 skips
  double bilateral_sigma_n = SmoothingOptions{}.sigma_n;
  double project = 2.0;  // cells of largest projection move; 0 skips
  bool adaptive_remesh = RemeshParams{}.adaptive;
  bool bilateral = SmoothingOptions{}.bilateral;
  bool use_sdf = true;
  SignRule sign = SignRule::Flood;
};

// The options as a caller passes them: the settings before resolution plus the
// preset name. `target_faces` holds the request as given; resolution replaces
// it by the clamped count and derives `target_edge`.
struct ProxyOptions : ProxySettings {
  std::optional<std::string> quality;
};

// A rejected option (shown to users as ValueError with this message).
struct OptionError {
  std::string message;
};

// The kinds of value an option takes, each with the field it is stored in.
using OptionField = std::variant<uint64_t ProxyOptions::*, double ProxyOptions::*, bool ProxyOptions::*,
                                 std::optional<uint64_t> ProxyOptions::*, std::optional<std::string> ProxyOptions::*,
                                 SignRule ProxyOptions::*>;

// One keyword option of the proxy functions. The table of these is the one
// place an option is declared: the module builds its keyword lists, argument
// readers, defaults and docstrings from it.
struct OptionSpec {
  const char* name;
  OptionField field;
  // The docstring's entry after "name: ", continuation lines indented by eight.
  const char* doc;
  // Counts only: the largest value accepted. Iteration counts far beyond any
  // use would run for hours, so they are refused at once instead.
  uint64_t max_count = std::numeric_limits<uint64_t>::max();
};

// Generous bounds: the presets use at most 5 iterations of each.
inline constexpr uint64_t kMaxSmoothIterations = 1000;
inline constexpr uint64_t kMaxRemeshIterations = 100;

// The levels of a LOD chain: level k > 0 halves the base resolution k − 1
// times down to a floor of 8, so after 64 halvings of a 64-bit resolution
// every further level would repeat the floor level.
inline constexpr uint64_t kMaxLodLevels = 64;

// "{name} must be at most {limit}, got {value}" for a count above `limit`.
std::optional<OptionError> count_limit_error(std::string_view name, uint64_t value, uint64_t limit);

// Every option of generate_proxy and proxy_from_path, in signature order.
std::span<const OptionSpec> proxy_option_table();

// The names of the sign rules, indexed by SignRule.
inline constexpr std::array<const char*, 2> kSignRuleNames = {"flood", "winding"};

// The options the LOD chain function also takes, in its signature order.
inline constexpr std::array<const char*, 6> kLodChainOptions = {"smooth", "remesh", "offset", "close", "project",
                                                                "sign"};

// The table entry of an option name; nullptr for a name not in the table.
const OptionSpec* find_option(std::string_view name);

// The settings of every level of a LOD chain before its resolution is set:
// the defaults with three remeshing iterations.
ProxySettings lod_chain_defaults();

// Resolution fails with an OptionError for an unknown preset, or with an
// InternalError when the target-face rule meets a triangle index out of range.
using ResolveResult = std::variant<ProxySettings, OptionError, InternalError>;

ResolveResult resolve_settings(const ProxyOptions& options, std::span<const Vec3> positions,
                               std::span<const Triangle> triangles);

struct TargetResolution {
  uint64_t voxel_res;
  double edge;
};

// Grid resolution and edge length that make about `target_faces` equilateral
// triangles of the input's surface area (resolution within 32 … 512). A
// triangle that repeats an earlier one's corner coordinates adds no area.
Expected<TargetResolution> target_face_resolution(std::span<const Vec3> positions,
                                                  std::span<const Triangle> triangles, uint64_t target_faces);

}  // namespace vorrel
