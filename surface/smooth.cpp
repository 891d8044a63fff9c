#include "surface/smooth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel.h"
#include "surface/connectivity.h"
#include "surface/vertex_normals.h"

namespace vorrel {
namespace {

// dst = p + f · (mean of neighbours − p) for every vertex p of src; false,
// with dst untouched, for a non-finite f.
bool laplacian_step(std::span<const Vec3> src, std::span<Vec3> dst, const VertexRings& rings, double f) {
  if (!std::isfinite(f)) return false;
  parallel_for(0, src.size(), [&](size_t v) {
    std::span<const uint32_t> ring = rings.of(v);
    Vec3 p = src[v];
    if (ring.empty()) {
      dst[v] = p;
      return;
    }
    Vec3 sum;
    for (uint32_t u : ring) sum += src[u];
    Vec3 mean = sum / static_cast<double>(ring.size());
    dst[v] = p + f * (mean - p);
  });
  return true;
}

void parallel_copy(std::span<const Vec3> src, std::span<Vec3> dst) {
  parallel_for_chunks(0, src.size(),
                      [&](size_t lo, size_t hi) { std::copy(src.begin() + lo, src.begin() + hi, dst.begin() + lo); });
}

// Pass-band rule with pass-band frequency 0.1.
double taubin_mu(double lambda) { return -lambda / (1.0 - 0.1 * lambda); }

std::vector<Vec3> unit_vertex_normals(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  std::vector<Vec3> normals = area_weighted_normal_sums(positions, triangles);
  for (Vec3& n : normals) {
    double length = norm(n);
    if (length > 1e-12) n = n / length;
  }
  return normals;
}

// Mean length of the undirected edges, each counted once from its lower
// vertex, summed in vertex and ring order; 1.0 for a mesh without edges.
double mean_edge_length(std::span<const Vec3> positions, const VertexRings& rings) {
  double sum = 0.0;
  uint64_t count = 0;
  for (size_t v = 0; v < positions.size(); ++v) {
    for (uint32_t u : rings.of(v)) {
      if (u <= v) continue;
      sum += norm(positions[u] - positions[v]);
      ++count;
    }
  }
  return count == 0 ? 1.0 : sum / static_cast<double>(count);
}

// exp(−x / two_sigma_sq) for x > 0, and its limit 1 otherwise (x = 0, or a
// negative or NaN x that stands for no difference), also when two_sigma_sq is 0.
double gaussian_falloff(double x, double two_sigma_sq) { return x > 0.0 ? std::exp(-x / two_sigma_sq) : 1.0; }

void bilateral_step(std::span<Vec3> positions, std::span<const Triangle> triangles, std::vector<Vec3>& scratch,
                    const VertexRings& rings, double two_sigma_n_sq) {
  std::vector<Vec3> normals = unit_vertex_normals(positions, triangles);
  double sigma_c = mean_edge_length(positions, rings);
  double two_sigma_c_sq = 2.0 * (sigma_c * sigma_c);
  parallel_for(0, positions.size(), [&](size_t v) {
    Vec3 p = positions[v];
    double weight_sum = 0.0;
    Vec3 weighted_offsets;
    for (uint32_t u : rings.of(v)) {
      Vec3 d = positions[u] - p;
      double spatial = gaussian_falloff(norm_squared(d), two_sigma_c_sq);
      double similarity = gaussian_falloff(1.0 - dot(normals[u], normals[v]), two_sigma_n_sq);
      double w = spatial * similarity;
      weight_sum += w;
      weighted_offsets += w * d;
    }
    scratch[v] = weight_sum > 1e-12 ? p + weighted_offsets / weight_sum : p;
  });
  parallel_copy(scratch, positions);
}

}  // namespace

Status smooth_surface(std::span<Vec3> positions, std::span<const Triangle> indices, const SmoothingOptions& options,
                      const RunContext& context) {
  return options.bilateral ? bilateral_smooth(positions, indices, options.iterations, options.sigma_n, context)
                           : taubin_smooth(positions, indices, options.iterations, options.lambda, context);
}

Status taubin_smooth(std::span<Vec3> positions, std::span<const Triangle> indices, uint64_t iterations,
                     double lambda, const RunContext& context) {
  if (positions.empty() || iterations == 0) return std::nullopt;
  VORREL_CHECK(check_triangle_indices(indices, positions.size()));
  VertexRings rings = one_rings(positions.size(), indices);
  VORREL_CHECK(check_cancelled(context));
  double mu = taubin_mu(lambda);
  std::vector<Vec3> scratch(positions.size());
  StageProgress stage = StageProgress::start("Taubin smooth", iterations, *context.io);
  for (uint64_t i = 0; i < iterations; ++i) {
    VORREL_CHECK(check_cancelled(context));
    stage.update(i);
    // The λ step goes to the scratch copy and the μ step back, so no pass
    // copies the positions; a μ step that cannot run leaves the λ result.
    if (laplacian_step(positions, scratch, rings, lambda) && !laplacian_step(scratch, positions, rings, mu)) {
      parallel_copy(scratch, positions);
    }
  }
  stage.finish();
  return std::nullopt;
}

Status bilateral_smooth(std::span<Vec3> positions, std::span<const Triangle> indices, uint64_t iterations,
                        double sigma_n, const RunContext& context) {
  if (positions.empty() || iterations == 0) return std::nullopt;
  VORREL_CHECK(check_triangle_indices(indices, positions.size()));
  VertexRings rings = one_rings(positions.size(), indices);
  VORREL_CHECK(check_cancelled(context));
  std::vector<Vec3> scratch(positions.size());
  StageProgress stage = StageProgress::start("bilateral smooth", iterations, *context.io);
  double two_sigma_n_sq = 2.0 * (sigma_n * sigma_n);
  for (uint64_t i = 0; i < iterations; ++i) {
    VORREL_CHECK(check_cancelled(context));
    stage.update(i);
    bilateral_step(positions, indices, scratch, rings, two_sigma_n_sq);
  }
  stage.finish();
  return std::nullopt;
}

}  // namespace vorrel
