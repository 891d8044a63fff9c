/*
 * Derives the adaptive target edge length from curvature. Each vertex's angle deficit is computed
 * independently. The deficits are divided by the 95th-percentile positive deficit and clamped to
 * [0, 1], then averaged over vertex rings. LengthRule::target interpolates between the max and min
 * factors by the mean of the two ends' values. build_maps_and_curvature builds the maps and
 * computes the field only for an adaptive rule.
 */
#include "surface/remesh/curvature.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/parallel.h"

namespace vorrel {
namespace {

double corner_angle(Vec3 e, Vec3 f) {
  const double le = norm(e), lf = norm(f);
  // A zero-length side has no defined angle; returning 0 avoids dividing by zero.
  if (!(le > 1e-12 && lf > 1e-12)) return 0.0;
  // Rounding can push the cosine just outside [-1, 1], where acos would return NaN.
  return std::acos(std::clamp(dot(e, f) / (le * lf), -1.0, 1.0));
}

// Sum of the corner angles at v of its live triangles, added in increasing
// triangle order and corner order: the order a scatter over the triangles in
// index order would add them in.
double angle_sum(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v) {
  const std::span<const uint32_t> faces = vertex_faces.faces(v);
  double sum = 0.0;
  for (size_t i = 0; i < faces.size(); ++i) {
    // Skipping only adjacent repeats assumes a triangle's entries are listed next to each other.
    if (i > 0 && faces[i] == faces[i - 1]) continue;  // listed once per corner; all corners are visited below
    const Triangle& tri = mesh.triangles[faces[i]];
    for (int j = 0; j < 3; ++j) {
      if (tri[j] != v) continue;
      const Vec3 p = mesh.positions[tri[j]];
      sum += corner_angle(mesh.positions[tri[(j + 1) % 3]] - p, mesh.positions[tri[(j + 2) % 3]] - p);
    }
  }
  return sum;
}

}  // namespace

double angle_deficit(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v) {
  // A flat vertex sums to 2π and gives 0; the absolute value makes saddles count like peaks. A
  // cube corner has three right angles: 2π − 3π/2 = π/2.
  return std::abs(2.0 * std::numbers::pi - angle_sum(mesh, vertex_faces, v));
}

void smooth_over_rings(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, int passes,
                       std::vector<double>& field) {
  std::vector<double> next(field.size());
  const size_t indexable = std::min<size_t>(field.size(), std::numeric_limits<uint32_t>::max());
  for (int pass = 0; pass < passes; ++pass) {
    parallel_for_chunks(0, field.size(), [&](size_t first, size_t last) {
      std::vector<uint32_t> neighbours;
      for (size_t v = first; v < last; ++v) {
        // Vertices past the uint32_t range cannot be passed to ring(), so they keep their value.
        if (v >= indexable) {
          next[v] = field[v];
          continue;
        }
        ring(mesh, vertex_faces, static_cast<uint32_t>(v), neighbours);
        double sum = field[v];
        for (uint32_t w : neighbours) sum += field[w];
        // A vertex with an empty ring divides by 1 and keeps its value.
        next[v] = sum / static_cast<double>(neighbours.size() + 1);
      }
    });
    // The swap makes the next pass read this one; every entry of `next` is rewritten before it is
    // read again.
    field.swap(next);
  }
}

double LengthRule::target(std::span<const double> curvature, uint32_t a, uint32_t b) const {
  if (!adaptive) return base;
  // With factors 0.25 and 3: curvature 0 at both ends gives 3 · base, 1 gives 0.25 · base, and 0.5
  // gives 1.625 · base.
  return base * (max_factor + (min_factor - max_factor) * (curvature[a] + curvature[b]) / 2.0);
}

std::vector<double> curvature_field(const RemeshMesh& mesh) {
  VertexFaceMap vertex_faces;
  vertex_faces.build(mesh);
  return curvature_field(mesh, vertex_faces);
}

std::vector<double> curvature_field(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces) {
  std::vector<double> curvature(mesh.positions.size());
  parallel_map(curvature, [&](size_t v) {
    return angle_deficit(mesh, vertex_faces, static_cast<uint32_t>(v));
  });
  std::vector<double> positive;
  for (double k : curvature) {
    if (k > 0.0) positive.push_back(k);
  }
  // With no positive deficit, every deficit is zero and the field is returned as it is.
  if (positive.empty()) return curvature;
  const size_t c = positive.size();
  // c = 10 gives floor(9.5) = 9, the largest value; c = 100 gives index 95.
  const size_t position = std::min(c - 1, static_cast<size_t>(std::floor(0.95 * static_cast<double>(c))));
  std::nth_element(positive.begin(), positive.begin() + static_cast<ptrdiff_t>(position), positive.end());
  const double reference = std::max(positive[position], 1e-10);
  // Deficits above the reference clamp to 1, so about the top 5 % all read as maximally curved.
  parallel_for(0, curvature.size(), [&](size_t v) { curvature[v] = std::clamp(curvature[v] / reference, 0.0, 1.0); });
  return curvature;
}

std::vector<double> build_maps_and_curvature(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule) {
  build_maps(mesh, ws);
  // A uniform rule's target never reads the field, so an empty one is returned.
  if (!rule.adaptive) return {};
  std::vector<double> field = curvature_field(mesh, ws.vertex_faces);
  smooth_over_rings(mesh, ws.vertex_faces, kCurvatureSmoothing, field);
  return field;
}

}  // namespace vorrel
