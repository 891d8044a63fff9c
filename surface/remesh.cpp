#include "surface/remesh.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/progress.h"
#include "surface/remesh/cleanup.h"
#include "surface/remesh/collapse.h"
#include "surface/remesh/flip.h"
#include "surface/remesh/relax.h"
#include "surface/remesh/split.h"
#include "surface/project.h"
#include "surface/untangle.h"
#include "volume/sdf.h"

namespace vorrel {
namespace {

// Mean length of the distinct edges joining two different vertices; 1.0 without any.
double mean_edge_length(const RemeshMesh& mesh, RemeshWorkspace& ws) {
  ws.edges.build(mesh);
  double sum = 0.0;
  uint64_t count = 0;
  for (uint64_t e = 0; e < ws.edges.size(); ++e) {
    if (ws.edges.lo(e) == ws.edges.hi(e)) continue;
    sum += norm(mesh.positions[ws.edges.lo(e)] - mesh.positions[ws.edges.hi(e)]);
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 1.0;
}

// Splitting to edges k times shorter multiplies the triangle count by about
// k², and the split phase needs far more passes than that once k grows: a pass
// splits at most one edge around any vertex, and on a coarse mesh each split
// adds a long edge to the vertex across from it. So a given target is held to
// at most this refinement of the mesh's own edges. The pipeline only asks for
// more when its target cannot be honoured anyway: a target-face request on a
// zero-area input (the rule's floor of 1e-12), or one so large that the voxel
// resolution it wants is over a dozen times the 512 the rule allows.
constexpr double kMaxRefinement = 4.0;

// A given target that is not a positive finite length would make the split
// phase halve edges without end, so it falls back to the derived one.
double base_target(const RemeshMesh& mesh, RemeshWorkspace& ws, const RemeshParams& params) {
  const double mean = mean_edge_length(mesh, ws);
  if (params.target_edge && std::isfinite(*params.target_edge) && *params.target_edge > 0.0) {
    return std::max(*params.target_edge, mean / kMaxRefinement);
  }
  return mean;
}

struct IterationCounts {
  uint64_t before = 0;
  uint64_t splits = 0;
  uint64_t collapses = 0;
  uint64_t flips = 0;
};

// The live triangles that do not repeat a corner: what the guard examines.
void guarded_triangles(const RemeshMesh& mesh, std::vector<Triangle>& out) {
  out.clear();
  append_where(0, mesh.triangles.size(), out, [&](size_t t) -> std::optional<Triangle> {
    if (!mesh.is_live(static_cast<uint32_t>(t)) || repeats_corner(mesh.triangles[t])) return {};
    return mesh.triangles[t];
  });
}

// Relaxation and the optional pull back onto the iso level move every vertex
// a little; the guard then pulls back the moves that made a face intersect,
// fold or turn over. Both moves pull vertices toward targets, which can slide
// the faces next to a fold into each other, hence the guard's wider scope.
Status move_and_guard(RemeshMesh& mesh, RemeshWorkspace& ws, const RemeshParams& params,
                      const RemeshProjection* projection) {
  ws.before_moves = mesh.positions;
  relax_tangential(mesh, ws, params.relax_weight);
  if (projection) {
    project_to_iso_surface(mesh.positions, projection->field, 2, projection->iso, projection->max_displacement);
  }
  guarded_triangles(mesh, ws.guarded);
  VORREL_TRY([[maybe_unused]] const uint64_t pulled,
             untangle(mesh.positions, ws.before_moves, ws.guarded, UntangleScope::AroundTurnedFaces));
  return std::nullopt;
}

// Split phase, collapse pass, flips, then the guarded moves: the body shared
// by both drivers.
Expected<IterationCounts> run_iteration(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule,
                                        const RemeshParams& params, const RemeshProjection* projection) {
  IterationCounts counts;
  counts.before = mesh.live_count();
  counts.splits = split_phase(mesh, ws, rule);
  counts.collapses = collapse_pass(mesh, ws, rule);
  counts.flips = flip_pass(mesh, ws, /*reach_built=*/true);
  VORREL_CHECK(move_and_guard(mesh, ws, params, projection));
  return counts;
}

// The header and iteration lines are a terminal's detail; a plain console
// (a log file) gets only the stage's starting and closing lines.
void write_detail(const RunContext& context, std::string_view line) {
  if (context.io->redraw) write_console(line, *context.io);
}

void write_iteration_line(uint64_t k, const IterationCounts& counts, uint64_t after, const RunContext& context) {
  write_detail(context, fmt::format("    Iter {}: {} splits, {} collapses, {} flips, {} -> {} tris\n", k,
                                    counts.splits, counts.collapses, counts.flips, counts.before, after));
}

// How far from a face-count request the result may land, as a fraction of it.
// The count the trim aims for is this close to the request, leaving the rest
// of the documented 5 % for edits the trim's refusals leave undone and for
// the pinholes the pipeline seals afterwards.
constexpr double kBudgetAim = 0.01;

// Brings the live face count to within kBudgetAim of `target` by collapsing
// the shortest or splitting the longest edges (two faces each on a closed
// surface), then evens the triangles out again with a flip pass, a
// relaxation and the pull back, under the same guard as an iteration.
Status trim_to_budget(RemeshMesh& mesh, RemeshWorkspace& ws, uint64_t target, const RemeshParams& params,
                      const RemeshProjection* projection, const RunContext& context) {
  const uint64_t slack = static_cast<uint64_t>(kBudgetAim * static_cast<double>(target));
  uint64_t collapses = 0, splits = 0;
  for (int round = 0; round < 4; ++round) {
    const uint64_t live = mesh.live_count();
    uint64_t done = 0;
    if (live > target + slack) {
      done = collapse_shortest(mesh, ws, (live - target) / 2);
      collapses += done;
    } else if (live + slack < target) {
      done = split_longest(mesh, ws, (target - live) / 2);
      splits += done;
    }
    if (done == 0) break;
  }
  const uint64_t flips = flip_pass(mesh, ws);
  VORREL_CHECK(move_and_guard(mesh, ws, params, projection));
  write_detail(context, fmt::format("    Budget: {} splits, {} collapses, {} flips, {} tris for {} requested\n", splits,
                                    collapses, flips, mesh.live_count(), target));
  return std::nullopt;
}

Status uniform_driver(RemeshMesh& mesh, RemeshWorkspace& ws, double target, const RemeshParams& params,
                      const RemeshProjection* projection, const RunContext& context) {
  const LengthRule rule{.base = target};
  const uint64_t n = params.target_faces ? std::max<uint64_t>(params.iterations, 25) : params.iterations;
  auto stage = StageProgress::start("remesh", n, *context.io);
  write_detail(context, fmt::format("    Remeshing: target_edge={:.4f}, high={:.4f}, low={:.4f}, {} iterations\n",
                                    target, target * 4.0 / 3.0, target * 4.0 / 5.0, n));
  for (uint64_t k = 1; k <= n; ++k) {
    VORREL_CHECK(check_cancelled(context));
    VORREL_TRY(const IterationCounts counts, run_iteration(mesh, ws, rule, params, projection));
    const uint64_t after = mesh.live_count();
    write_iteration_line(k, counts, after, context);
    if (counts.splits + counts.collapses + counts.flips == 0) break;
    if (params.target_faces && static_cast<double>(after) <= 1.15 * static_cast<double>(*params.target_faces)) break;
  }
  if (params.target_faces) VORREL_CHECK(trim_to_budget(mesh, ws, *params.target_faces, params, projection, context));
  return std::nullopt;
}

Status adaptive_driver(RemeshMesh& mesh, RemeshWorkspace& ws, double target, const RemeshParams& params,
                       const RemeshProjection* projection, const RunContext& context) {
  const LengthRule rule{
      .base = target, .adaptive = true, .min_factor = params.min_factor, .max_factor = params.max_factor};
  auto stage = StageProgress::start("adaptive remesh", params.iterations, *context.io);
  write_detail(context,
               fmt::format("    Adaptive remeshing: base_target={:.4f}, min_factor={:.2f}, max_factor={:.2f}, {} "
                           "iterations\n",
                           target, params.min_factor, params.max_factor, params.iterations));
  for (uint64_t k = 1; k <= params.iterations; ++k) {
    VORREL_CHECK(check_cancelled(context));
    VORREL_TRY(const IterationCounts counts, run_iteration(mesh, ws, rule, params, projection));
    if (k % 2 == 0) compact(mesh);
    write_iteration_line(k, counts, mesh.live_count(), context);
  }
  return std::nullopt;
}

}  // namespace

Expected<Mesh> isotropic_remesh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                const RemeshParams& params, const RemeshProjection* projection,
                                const RunContext& context) {
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  RemeshMesh mesh = RemeshMesh::copy_of(positions, triangles);
  RemeshWorkspace ws;
  const double target = base_target(mesh, ws, params);
  Status stopped = params.adaptive ? adaptive_driver(mesh, ws, target, params, projection, context)
                                   : uniform_driver(mesh, ws, target, params, projection, context);
  if (stopped) return *stopped;
  return cleanup_remesh(mesh, ws, context);
}

Expected<Mesh> open_small_angles(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                 std::optional<uint64_t> keep_faces, const RunContext& context) {
  // 20°: the triangles that pull the 5th-percentile smallest angle down; a
  // higher bound would spend collapses on triangles that are merely uneven.
  constexpr double kSliverAngle = 0.3490658503988659;
  constexpr int kRounds = 3;
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  RemeshMesh mesh = RemeshMesh::copy_of(positions, triangles);
  RemeshWorkspace ws;
  const double sliver_cosine = std::cos(kSliverAngle);
  for (int round = 0; round < kRounds; ++round) {
    // Most surfaces have no sliver left after a round or two; finding that
    // out costs a scan, while a round maps and plans the whole mesh.
    std::vector<uint32_t> slivers;
    append_where(0, mesh.triangles.size(), slivers, [&](size_t t) -> std::optional<uint32_t> {
      if (!mesh.is_live(static_cast<uint32_t>(t))) return {};
      if (!(smallest_angle_cosine(mesh.positions, mesh.triangles[t]) > sliver_cosine)) return {};
      return static_cast<uint32_t>(t);
    });
    if (slivers.empty()) break;
    const uint64_t collapses = collapse_sliver_edges(mesh, ws, kSliverAngle);
    const uint64_t flips = flip_pass(mesh, ws, /*reach_built=*/true);
    if (collapses + flips == 0) break;
  }
  // A split adds two faces on a closed surface (one on a boundary edge).
  for (uint64_t live = mesh.live_count(); keep_faces && live < *keep_faces; live = mesh.live_count()) {
    if (split_longest(mesh, ws, (*keep_faces - live + 1) / 2) == 0) break;
  }
  return cleanup_remesh(mesh, ws, context);
}

}  // namespace vorrel
