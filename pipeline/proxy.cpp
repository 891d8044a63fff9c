#include "pipeline/proxy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "volume/marching_cubes.h"
#include "base/context.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "surface/clearance.h"
#include "surface/enclose.h"
#include "surface/project.h"
#include "surface/remesh.h"
#include "surface/repair.h"
#include "surface/shrink_fit.h"
#include "surface/smooth.h"
#include "surface/stray_shells.h"
#include "surface/untangle.h"
#include "volume/repeated_triangles.h"
#include "volume/sdf.h"
#include "volume/voxelize.h"

namespace vorrel {
namespace {

constexpr uint64_t kMaxPinholeLoop = 8;

// The offset in cells as the stages use it: negative and NaN count as 0. It is
// bounded by the grid resolution so that an infinite or absurd offset cannot
// demand an unbounded grid or dilation count; a proxy that far out is a blob
// more than twice the input's size either way.
double effective_offset(const ProxySettings& settings) {
  double o = settings.offset > 0.0 ? settings.offset : 0.0;
  return std::min(o, static_cast<double>(std::max<uint64_t>(settings.voxel_res, 1)));
}

// Hands the free pages of the allocator's heaps back to the system. The
// extraction and sealing free many pieces of a few kilobytes amid live ones,
// which the allocator keeps resident otherwise; the enclosure's index of a
// proxy of millions of faces would then come on top of them.
void return_free_pages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Projection and shrink-fit run only for a positive distance (NaN disables).
bool projection_enabled(const ProxySettings& settings) { return settings.project > 0.0; }

// Blocks of the parallel passes below; fixed, so the kept order is one for
// any thread count.
constexpr size_t kFiniteBlock = 1 << 15;

// The input without vertices that have a non-finite coordinate and without the
// triangles that use them, in their order; the stages require finite data.
// Every index must be below the vertex count. Each block counts what it keeps,
// a prefix sum of the counts places the blocks, and each block writes its own
// range.
Mesh finite_part(std::span<const Vec3> positions, std::span<const Triangle> indices) {
  constexpr uint32_t kNoVertex = 0xFFFFFFFFu;
  std::vector<uint32_t> renumber(positions.size());
  std::vector<size_t> vertex_starts((positions.size() + kFiniteBlock - 1) / kFiniteBlock);
  parallel_for_blocks(positions.size(), kFiniteBlock, [&](size_t b, size_t lo, size_t hi) {
    size_t kept = 0;
    for (size_t v = lo; v < hi; ++v) kept += is_finite(positions[v]) ? 1 : 0;
    vertex_starts[b] = kept;
  });
  Mesh kept;
  kept.positions.resize(exclusive_scan_in_place(vertex_starts));
  parallel_for_blocks(positions.size(), kFiniteBlock, [&](size_t b, size_t lo, size_t hi) {
    size_t next = vertex_starts[b];
    for (size_t v = lo; v < hi; ++v) {
      if (!is_finite(positions[v])) {
        renumber[v] = kNoVertex;
        continue;
      }
      renumber[v] = static_cast<uint32_t>(next);
      kept.positions[next++] = positions[v];
    }
  });
  const auto map = [&](const Triangle& t) { return Triangle{renumber[t[0]], renumber[t[1]], renumber[t[2]]}; };
  const auto whole = [](const Triangle& t) { return t[0] != kNoVertex && t[1] != kNoVertex && t[2] != kNoVertex; };
  std::vector<size_t> triangle_starts((indices.size() + kFiniteBlock - 1) / kFiniteBlock);
  parallel_for_blocks(indices.size(), kFiniteBlock, [&](size_t b, size_t lo, size_t hi) {
    size_t count = 0;
    for (size_t i = lo; i < hi; ++i) count += whole(map(indices[i])) ? 1 : 0;
    triangle_starts[b] = count;
  });
  kept.indices.resize(exclusive_scan_in_place(triangle_starts));
  parallel_for_blocks(indices.size(), kFiniteBlock, [&](size_t b, size_t lo, size_t hi) {
    size_t next = triangle_starts[b];
    for (size_t i = lo; i < hi; ++i) {
      const Triangle mapped = map(indices[i]);
      if (whole(mapped)) kept.indices[next++] = mapped;
    }
  });
  return kept;
}

// Distance from the input, in cells, at which the far field reaches w cells.
// The transform combines a band cell's own distance with the offset to it as
// if the two were perpendicular, so past the input it grows more slowly than
// the true distance: about D/√2 within √2 band widths, and √((D − b)² + b²)
// beyond the band's edge b.
double far_field_reach_cells(double w, double band) {
  const double sqrt2 = std::sqrt(2.0);
  if (w <= band * sqrt2) return w * sqrt2;
  return band + std::sqrt(w * w - band * band);
}

// Runs `step` with a console that tallies the stages it reports itself, and
// gives the rest of its time (set-up, copies, clean-up) a line of its own
// labelled `label`, so the call's lines add up to its time.
template <class Step>
auto with_remainder_line(std::string_view label, const RunContext& context, Step&& step) {
  const ProgressIo& io = *context.io;
  const ProgressIo::Clock::time_point start = io.now(io.context);
  StageTally tally(io);
  auto result = step(RunContext{&tally.io(), context.cancel});
  report_stage(label, std::max(seconds_between(start, io.now(io.context)) - tally.seconds(), 0.0), io);
  return result;
}

// Runs the validity guard on a stage's result and reports what it undid.
Status untangle_after(Mesh& proxy, std::span<const Vec3> before, const char* stage, UntangleScope scope,
                      const RunContext& context) {
  auto line = StageProgress::start(fmt::format("guard after {}", stage), 0, *context.io);
  Expected<uint64_t> pulled = untangle(proxy.positions, before, proxy.indices, scope);
  line.finish();
  VORREL_TRY(const uint64_t moved, std::move(pulled));
  if (moved != 0) write_console(fmt::format("  untangled {} vertices after {}\n", moved, stage), *context.io);
  return std::nullopt;
}

SmoothingOptions smoothing_options(const ProxySettings& settings) {
  return {.iterations = settings.smooth,
          .lambda = settings.smooth_lambda,
          .bilateral = settings.bilateral,
          .sigma_n = settings.bilateral_sigma_n};
}

Status smooth_proxy(Mesh& proxy, const SmoothingOptions& options, const RunContext& context) {
  if (options.iterations == 0 || proxy.positions.empty()) return std::nullopt;
  const std::vector<Vec3> before = proxy.positions;
  VORREL_CHECK(smooth_surface(proxy.positions, proxy.indices, options, context));
  return untangle_after(proxy, before, "smoothing", UntangleScope::AroundTurnedFaces, context);
}

// Pushes the proxy out where an input vertex is outside it: nearest proxy
// points are searched within `reach`, and pushed faces pass `margin` beyond
// the input vertex (world units).
Status enclose(Mesh& proxy, std::span<const Vec3> positions, std::span<const Triangle> indices, double reach,
               double margin, const RunContext& context) {
  auto line = StageProgress::start("enclosure", 0, *context.io);
  Expected<EnclosureResult> result = enclose_input(proxy.positions, proxy.indices, positions, indices, reach, margin);
  line.finish();
  VORREL_TRY(const EnclosureResult enclosed, std::move(result));
  if (enclosed.outside_before == 0) return std::nullopt;
  std::string still;
  if (enclosed.outside_after != 0) still = fmt::format(" ({} still outside)", enclosed.outside_after);
  write_console(fmt::format("  pushed out {} vertices to enclose {} input vertices{}\n", enclosed.moved,
                            enclosed.outside_before, still),
                *context.io);
  return std::nullopt;
}

// Pushes out the faces whose chords cut into the input, to `offset` from it.
Status clear_faces(Mesh& proxy, const DistanceField& field, std::span<const Vec3> positions,
                   std::span<const Triangle> indices, double offset, const OffsetProjection& projection,
                   const RunContext& context) {
  auto line = StageProgress::start("face clearance", 0, *context.io);
  Expected<uint64_t> result =
      clear_faces_of_input(proxy, field, positions, indices, offset, projection.max_displacement);
  line.finish();
  VORREL_TRY(const uint64_t pushed, std::move(result));
  if (pushed != 0) write_console(fmt::format("  pushed {} vertices so faces clear the input\n", pushed), *context.io);
  return std::nullopt;
}

RemeshParams remesh_params(const ProxySettings& settings, bool with_target_faces) {
  RemeshParams params;
  params.target_edge = settings.target_edge;
  if (with_target_faces) params.target_faces = settings.target_faces;
  params.iterations = settings.remesh;
  params.adaptive = settings.adaptive_remesh;
  return params;
}

void seal(Mesh& proxy, const char* what, const RunContext& context) {
  auto line = StageProgress::start(fmt::format("seal {} pinholes", what), 0, *context.io);
  const uint64_t filled = seal_pinholes(proxy.indices, proxy.positions.size(), kMaxPinholeLoop, context);
  line.finish();
  if (filled != 0) write_console(fmt::format("  sealed {} {} pinholes\n", filled, what), *context.io);
}

// Drops the extracted components that wrap no input (bubbles around samples
// of the wrong sign).
void remove_strays(Mesh& proxy, std::span<const Vec3> positions, std::span<const Triangle> indices,
                   const RunContext& context) {
  auto line = StageProgress::start("stray shells", 0, *context.io);
  const uint64_t removed = remove_stray_shells(proxy, positions, indices);
  line.finish();
  if (removed != 0) write_console(fmt::format("  removed {} stray shells\n", removed), *context.io);
}

// Fewer steps between neighbouring float64 values across a cell than this,
// at the grid's farthest corner from the origin, leave the stages that place
// vertices inside cells (marching cubes, smoothing, projection) on a lattice too
// coarse for the grid: far from the origin the proxy comes out non-manifold or
// turned inside out, with about one step per cell.
constexpr double kMinCoordinateStepsPerCell = 64.0;

// Warns when the coordinates are too coarse for the grid's cells: the input
// lies too far from the origin for its size and the resolution.
void warn_if_coordinates_too_coarse(Vec3 origin, const std::array<uint64_t, 3>& counts, double h,
                                    const RunContext& context) {
  double distance = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double far = origin[axis] + static_cast<double>(counts[axis]) * h;
    distance = std::max({distance, std::abs(origin[axis]), std::abs(far)});
  }
  const double step = std::nextafter(distance, INFINITY) - distance;
  if (!(h < kMinCoordinateStepsPerCell * step)) return;
  write_console(fmt::format("  warning: coordinates too coarse for the grid: {:g} units from the origin neighbouring "
                            "coordinates are {:g} apart, against cells {:g} wide; the proxy may be invalid: move the "
                            "input towards the origin or lower voxel_res\n",
                            distance, step, h),
                *context.io);
}

Expected<Mesh> distance_field_path(std::span<const Vec3> positions, std::span<const Triangle> indices,
                                   const ProxySettings& settings, const RunContext& context) {
  const double o = effective_offset(settings);
  const double w = std::max(o, 1.0);
  const double band = std::clamp(w + 0.6, 2.0, 4.0);
  // The grid must reach past the cells where the far field exceeds the iso
  // level, or the extracted surface is cut open at the border.
  const uint64_t standard_pad = settings.close + static_cast<uint64_t>(std::ceil(band)) + 2;
  const uint64_t iso_pad = static_cast<uint64_t>(std::ceil(far_field_reach_cells(w, band))) + 2;
  const uint64_t extra_pad = iso_pad > standard_pad ? iso_pad - standard_pad : 0;
  const DistanceFieldOptions field_options{.voxel_res = settings.voxel_res,
                                           .close = settings.close,
                                           .band = band,
                                           .extra_pad = extra_pad,
                                           .sign = settings.sign};
  VORREL_TRY(DistanceField field, with_remainder_line("sdf set-up", context, [&](const RunContext& tallied) {
               return build_distance_field(positions, indices, field_options, tallied);
             }));
  const double h = field.cell_size;
  warn_if_coordinates_too_coarse(field.origin, {field.nx, field.ny, field.nz}, h, context);
  const double iso = w * h;
  VORREL_CHECK(check_cancelled(context));
  VORREL_CHECK(compute_far_field(field, iso, context));
  VORREL_CHECK(check_cancelled(context));

  // Only the projections read the field after extraction: without them its
  // memory goes back before the extracted pieces are welded into one mesh.
  Mesh proxy = projection_enabled(settings) ? extract_iso_surface(field, iso, context)
                                            : extract_iso_surface(std::move(field), iso, context);
  VORREL_CHECK(check_cancelled(context));
  seal(proxy, "marching-cubes", context);
  remove_strays(proxy, positions, indices, context);
  VORREL_CHECK(check_cancelled(context));
  VORREL_CHECK(smooth_proxy(proxy, smoothing_options(settings), context));
  VORREL_CHECK(check_cancelled(context));

  if (settings.remesh > 0) {
    std::optional<RemeshProjection> projection;
    if (projection_enabled(settings)) projection.emplace(RemeshProjection{field, iso, 1.5 * h});
    VORREL_TRY(proxy, with_remainder_line("remesh set-up and clean-up", context, [&](const RunContext& tallied) {
                 return isotropic_remesh(proxy.positions, proxy.indices, remesh_params(settings, true),
                                         projection ? &*projection : nullptr, tallied);
               }));
    seal(proxy, "remesh", context);
    VORREL_CHECK(check_cancelled(context));
  }

  if (projection_enabled(settings)) {
    auto stage = StageProgress::start(fmt::format("project to offset surface ({:.2f} cells)", o), 0, *context.io);
    const std::vector<Vec3> before = proxy.positions;
    const OffsetProjection projection{.offset = o * h, .max_displacement = h * settings.project};
    VORREL_CHECK(project_to_offset_surface(proxy.positions, field, positions, indices, projection, context));
    stage.finish();
    VORREL_CHECK(untangle_after(proxy, before, "projection", UntangleScope::AroundTurnedFaces, context));
    VORREL_CHECK(check_cancelled(context));
    if (settings.remesh > 0) {
      // The projection bunches the remeshed vertices along creases; and the
      // remeshed edges are long against the offset, so the faces between
      // projected vertices can cut into convex parts of the input.
      // Its collapses must not take a face-count request out of reach.
      std::optional<uint64_t> keep_faces;
      if (settings.target_faces) keep_faces = proxy.indices.size();
      auto opening = StageProgress::start("open small angles", 0, *context.io);
      VORREL_TRY(proxy, open_small_angles(proxy.positions, proxy.indices, keep_faces, context));
      opening.finish();
      VORREL_CHECK(clear_faces(proxy, field, positions, indices, o * h, projection, context));
    }
  }
  // The grid is released before the enclosure, which does not read it: its
  // pages go back while they are not needed, on a line of their own.
  {
    auto releasing = StageProgress::start("release the grid", 0, *context.io);
    field = DistanceField{};
    return_free_pages();
  }
  // Input vertices left outside lie within a fraction of a cell of the
  // proxy (chords across sharp convex edges, smoothing across thin parts).
  const double margin = std::clamp(o, 0.01, 1.0) * h;
  VORREL_CHECK(enclose(proxy, positions, indices, 0.5 * h + margin, margin, context));
  return proxy;
}

Expected<Mesh> binary_voxel_path(std::span<const Vec3> positions, std::span<const Triangle> indices,
                                 const ProxySettings& settings, const RunContext& context) {
  // Dilation passes: the offset rounded half away from zero (NaN and negative give 0).
  const uint64_t passes = static_cast<uint64_t>(std::round(effective_offset(settings)));
  // Each pass grows the solid by one cell; the padding leaves room for all of
  // them plus an outside layer, so the extracted surface stays closed.
  VORREL_TRY(VoxelGrid grid, voxelize(positions, indices, settings.voxel_res, passes, context));
  const double h = grid.cell_size;
  warn_if_coordinates_too_coarse(grid.origin, {grid.nx, grid.ny, grid.nz}, h, context);
  VORREL_CHECK(check_cancelled(context));
  if (passes > 0) {
    auto stage = StageProgress::start(fmt::format("dilate (\u00d7{})", passes), 0, *context.io);
    VORREL_CHECK(dilate(grid, passes));
    stage.finish();
  }
  VORREL_CHECK(check_cancelled(context));
  Mesh proxy = extract_voxel_surface(grid, context);
  grid = VoxelGrid{};
  remove_strays(proxy, positions, indices, context);
  VORREL_CHECK(check_cancelled(context));
  VORREL_CHECK(smooth_proxy(proxy, smoothing_options(settings), context));
  VORREL_CHECK(check_cancelled(context));

  if (settings.remesh > 0) {
    VORREL_TRY(proxy, with_remainder_line("remesh set-up and clean-up", context, [&](const RunContext& tallied) {
                 return isotropic_remesh(proxy.positions, proxy.indices, remesh_params(settings, false), nullptr,
                                         tallied);
               }));
    VORREL_CHECK(check_cancelled(context));
  }

  if (projection_enabled(settings)) {
    const double distance = h * settings.project;
    auto stage = StageProgress::start(
        fmt::format("shrink-fit ({:.2f} voxels = {:.4f} world)", settings.project, distance), 0, *context.io);
    const std::vector<Vec3> before = proxy.positions;
    shrink_fit(proxy.positions, positions, distance);
    stage.finish();
    VORREL_CHECK(untangle_after(proxy, before, "shrink-fit", UntangleScope::AroundTurnedFaces, context));
    VORREL_CHECK(check_cancelled(context));
  }
  // Shrink-fit lays proxy vertices onto input vertices, so the input between
  // them can poke through, by up to about half a cell.
  VORREL_CHECK(enclose(proxy, positions, indices, h, 0.01 * h, context));
  return proxy;
}

// Fills `kept` with the triangles that remain after most repeats of the same
// indices are dropped, in their order; leaves it empty when none is dropped.
Status keep_first_copies(std::span<const Triangle> indices, std::vector<Triangle>& kept, const RunContext& context) {
  VORREL_TRY(const std::vector<uint32_t> firsts, without_index_repeats(indices, context));
  if (firsts.size() == indices.size()) return std::nullopt;
  VORREL_CHECK(allocate_filled(kept, firsts.size(), Triangle{}, "the triangles without repeats"));
  parallel_map(kept, [&](size_t i) { return indices[firsts[i]]; });
  return std::nullopt;
}

// Why a proxy came out empty, for the warning that replaces a silent empty
// result. `positions` and `indices` are the finite part of the input.
std::string empty_proxy_cause(std::span<const Vec3> positions, std::span<const Triangle> indices, bool any_input,
                              uint64_t voxel_res) {
  if (!any_input) return "the input has no triangles";
  if (positions.empty()) return "no vertex of the input has finite coordinates";
  if (indices.empty()) return "no triangle of the input has three finite corners";
  Vec3 lo = positions[indices[0][0]], hi = lo;
  for (const Triangle& t : indices) {
    for (uint32_t v : t) {
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], positions[v][axis]);
        hi[axis] = std::max(hi[axis], positions[v][axis]);
      }
    }
  }
  const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const double distance = std::max({std::abs(lo.x), std::abs(lo.y), std::abs(lo.z), std::abs(hi.x),
                                    std::abs(hi.y), std::abs(hi.z)});
  // Squared distances of cells across the grid must stay finite.
  if (!(extent < 1e150)) {
    return fmt::format("the input's extent {:g} is too large for the grid; scale it down", extent);
  }
  // A cell must be wide enough to tell its centre from its neighbours' at the
  // input's distance from the origin, and wide enough to be a normal number.
  const double cell = extent / static_cast<double>(std::max<uint64_t>(voxel_res, 1));
  if (extent == 0.0 || cell < distance * 1e-12 || cell < 1e-280) {
    return fmt::format("the input's extent {:g} is too small for a grid {:g} units from the origin; scale it up or "
                       "move it towards the origin",
                       extent, distance);
  }
  return "the offset surface of the input lies nowhere inside the grid";
}

}  // namespace

Expected<Mesh> build_proxy(std::span<const Vec3> positions, std::span<const Triangle> indices,
                           const ProxySettings& settings, const RunContext& context) {
  const std::span<const Triangle> original_indices = indices;
  auto preparing = StageProgress::start("prepare input", 0, *context.io);
  Mesh finite;
  if (!parallel_all_of(positions.size(), [&](size_t v) { return is_finite(positions[v]); })) {
    VORREL_CHECK(check_triangle_indices(indices, positions.size()));
    finite = finite_part(positions, indices);
    positions = finite.positions;
    indices = finite.indices;
  }
  // Copies of a triangle's indices change no stage's result: the stages that
  // minimise over triangles keep the smaller index on ties, the one that sums
  // them counts one copy, and the others use only which vertices are used.
  // Dropping them first spares every stage a pass over them.
  std::vector<Triangle> firsts;
  VORREL_CHECK(keep_first_copies(indices, firsts, context));
  if (!firsts.empty()) indices = firsts;
  preparing.finish();
  Expected<Mesh> proxy = settings.use_sdf ? distance_field_path(positions, indices, settings, context)
                                          : binary_voxel_path(positions, indices, settings, context);
  if (!proxy.ok()) return proxy;
  if (proxy->indices.empty()) {
    write_console(fmt::format("  warning: empty proxy: {}\n",
                              empty_proxy_cause(positions, indices, !original_indices.empty(), settings.voxel_res)),
                  *context.io);
  }
  write_console(fmt::format("  proxy: {} vertices, {} faces\n", proxy->positions.size(), proxy->indices.size()),
                *context.io);
  return proxy;
}

}  // namespace vorrel
