/*
 * Moves mesh vertices in place using a distance field. The offset projection puts each vertex at a
 * set distance from its nearest input surface point. The iso projection walks each vertex along
 * the field gradient onto a level. Both run per vertex in parallel, each task writing only its own
 * vertex, and clamp the total move to max_displacement from the vertex's start.
 */
#include "surface/project.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/parallel.h"

namespace vorrel {

Status project_to_offset_surface(std::span<Vec3> vertices, const DistanceField& field,
                                 std::span<const Vec3> input_positions, std::span<const Triangle> input_triangles,
                                 const OffsetProjection& projection, const RunContext& context) {
  const double offset = projection.offset, max_displacement = projection.max_displacement;
  if (vertices.empty() || !(max_displacement > 0.0)) return std::nullopt;
  // The first failing vertex (by index) names the error, whatever the schedule.
  std::atomic<uint64_t> first_failure{std::numeric_limits<uint64_t>::max()};
  parallel_for(0, vertices.size(), [&](size_t i) {
    if (context.cancelled()) return;
    const Vec3 p = vertices[i];
    auto found = nearest_surface_point(field, input_positions, input_triangles, p);
    if (!found) {
      uint64_t current = first_failure.load(std::memory_order_relaxed);
      // Lowers first_failure to i only while i is smaller, so the lowest failing index wins under
      // any schedule.
      while (i < current && !first_failure.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
      }
      return;
    }
    // A vertex with no nearest point or an infinite distance stays where it is.
    if (!found->has_value() || !std::isfinite((*found)->squared_distance)) return;
    const Vec3 q = (*found)->point;
    const double d = std::sqrt((*found)->squared_distance);
    // At (near) zero distance the direction away from q is undefined, so the vertex is left
    // unmoved.
    if (d < 1e-12) return;
    // Places the vertex on the ray from q through p at distance offset; p 2 units from q with
    // offset 0.5 scales p−q by 0.25.
    Vec3 target = q + (p - q) * (offset / d);
    const Vec3 move = target - p;
    const double move_squared = norm_squared(move);
    if (move_squared > max_displacement * max_displacement) {
      target = p + move * (max_displacement / std::sqrt(move_squared));
    }
    vertices[i] = target;
  });
  VORREL_CHECK(check_cancelled(context));
  const uint64_t failed = first_failure.load();
  if (failed == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  // Repeats the failed lookup for the lowest failing vertex to return its error.
  return nearest_surface_point(field, input_positions, input_triangles, vertices[failed]).error();
}

void project_to_iso_surface(std::span<Vec3> vertices, const DistanceField& field, uint64_t max_steps, double iso,
                            double max_displacement) {
  if (vertices.empty() || max_steps == 0 || !(max_displacement > 0.0)) return;
  const double h = field.cell_size;
  parallel_for(0, vertices.size(), [&](size_t i) {
    const Vec3 start = vertices[i];
    Vec3 p = start;
    for (uint64_t step = 0; step < max_steps; ++step) {
      const double s = sample(field, p);
      const double e = std::abs(s - iso);
      if (e < 1e-4 * h) break;
      const Vec3 g = gradient(field, p);
      const double g_length = norm(g);
      if (g_length < 1e-6) break;
      const double direction = s - iso > 0.0 ? 1.0 : -1.0;
      // The step length is the remaining error capped at one cell, taken against the gradient when
      // above iso and along it when below.
      p = p - (g * (direction * std::min(e, h))) / g_length;
      const Vec3 moved = p - start;
      const double moved_squared = norm_squared(moved);
      if (moved_squared > max_displacement * max_displacement) {
        p = start + moved * (max_displacement / std::sqrt(moved_squared));
        break;
      }
    }
    vertices[i] = p;
  });
}

}  // namespace vorrel
