#pragma once
// The local target edge length of the remesher and the curvature field the
// adaptive driver derives it from.
//
// Input: the working mesh (and optionally its vertex map). The field is
// computed per vertex in parallel, each vertex reading only its own
// triangles, and normalised by an order statistic, so it does not depend on
// the thread count. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "surface/remesh/workspace.h"

namespace vorrel {

// Local target edge length: a constant in the uniform driver; in the adaptive
// driver it shrinks from max_factor · base on flat regions to min_factor · base
// where the curvature field reaches 1.
struct LengthRule {
  double base = 1.0;  // world units
  bool adaptive = false;
  double min_factor = 0.25;
  double max_factor = 3.0;

  double target(std::span<const double> curvature, uint32_t a, uint32_t b) const;
  double split_above(std::span<const double> curvature, uint32_t a, uint32_t b) const {
    return target(curvature, a, b) * 4.0 / 3.0;
  }
  double collapse_below(std::span<const double> curvature, uint32_t a, uint32_t b) const {
    return target(curvature, a, b) * 4.0 / 5.0;
  }
};

// |2π − the sum of v's corner angles| over its live triangles.
double angle_deficit(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, uint32_t v);

// Per-vertex angle-deficit curvature in [0, 1], normalised by the deficit at
// the 95th percentile.
std::vector<double> curvature_field(const RemeshMesh& mesh);
// As above with `vertex_faces` built from the same mesh.
std::vector<double> curvature_field(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces);

// Replaces each vertex's value by the mean of it and its ring's values,
// `passes` times, each pass reading the previous one only (parallel over
// vertices, the same result for any thread count).
void smooth_over_rings(const RemeshMesh& mesh, const VertexFaceMap& vertex_faces, int passes,
                       std::vector<double>& field);

// Ring averages applied to the field the adaptive rule reads. A single noisy
// vertex of a marching-cubes surface would otherwise ask for edges a quarter
// of its neighbours' and leave slivers where the lengths change, and a
// speckle of them would drive the edges short all over; averaged, the local
// target changes gradually and isolated spikes lose their pull.
constexpr int kCurvatureSmoothing = 2;

// Builds both maps and returns the curvature field an adaptive rule reads,
// computed from the vertex map and smoothed over rings; a uniform rule reads
// none.
std::vector<double> build_maps_and_curvature(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule);

}  // namespace vorrel
