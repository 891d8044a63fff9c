#pragma once
// Smoothing filters for the proxy surface.
//
// Input: positions, moved in place, and the triangles that connect them (left
// untouched); an iteration count and the filter's parameter.
//
// Requirements and failures: with no vertices or no iterations both filters
// return at once without starting a stage (no index is read then). Otherwise
// they first check every triangle index against the vertex count and fail with
// an internal error naming the first one out of range, without touching the
// positions. Cancelled, they stop with the cancellation error between
// iterations, the positions left as the last whole iteration made them.
//
// Parallel: every iteration updates all vertices simultaneously from the
// previous one, each vertex summing its neighbours in a fixed order, so the
// results are identical for any number of threads.
//
// Prints: each filter's stage line with one item per iteration on the
// context's console.
//
// Each vertex's neighbours are its one-ring in order of first appearance when
// the triangles are visited in order, a triangle (a, b, c) contributing in the
// order b→a, a→b, c→b, b→c, a→c, c→a (x→y: x joins y's ring). A vertex used by
// no triangle has no neighbours and never moves.
//

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"
#include "base/context.h"

namespace vorrel {

// What the smoothing stage takes; the pipeline fills it from the proxy
// settings, whose defaults are these.
struct SmoothingOptions {
  uint64_t iterations = 5;  // passes of the chosen filter; 0 skips
  double lambda = 0.5;      // Taubin: step towards the neighbours' mean, fraction per pass
  bool bilateral = false;   // the feature-preserving filter instead of Taubin's
  double sigma_n = 0.3;     // bilateral: normal weight (dimensionless); lower keeps sharper features
};

// Runs the filter `options` selects with its parameter (see below).
Status smooth_surface(std::span<Vec3> positions, std::span<const Triangle> indices, const SmoothingOptions& options,
                      const RunContext& context = RunContext{});

// Taubin's shrink-free smoothing: per iteration one uniform Laplacian step
// p += λ (mean of neighbours − p), then one with μ = −λ / (1 − 0.1 λ).
// A step whose factor is not finite is skipped: at λ = 10 the pass-band rule
// has no μ, so only the λ steps run (and a NaN or infinite λ moves nothing),
// instead of turning every position into NaN.
// Reports the stage "Taubin smooth" with one item per iteration on
// `context.io`; stops with the cancellation error between iterations.
Status taubin_smooth(std::span<Vec3> positions, std::span<const Triangle> indices, uint64_t iterations,
                     double lambda, const RunContext& context = RunContext{});

// Feature-preserving smoothing: per iteration each vertex moves fully to
// p + Σ w d / Σ w over its neighbours (d = neighbour − p), with
// w = exp(−|d|² / 2σc²) · exp(−max(1 − n_u·n_v, 0) / 2σn²), σc the current mean
// edge length and n the area-weighted unit vertex normals. A weight sum not
// above 1e-12 leaves the vertex in place. With sigma_n = 0 the normal weight
// takes its limit: 1 for equal normals, 0 otherwise.
// Reports the stage "bilateral smooth" with one item per iteration on
// `context.io`; stops with the cancellation error between iterations.
Status bilateral_smooth(std::span<Vec3> positions, std::span<const Triangle> indices, uint64_t iterations,
                        double sigma_n, const RunContext& context = RunContext{});

}  // namespace vorrel
