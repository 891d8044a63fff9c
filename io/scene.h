#pragma once
// Placing meshes in a scene: the transform record shared by the scene readers
// (glTF nodes, USD xformOps, and the composed USD stages the module gets from
// pxr) and the step that appends a mesh at its world position.
//
// Transforms are 4x4 matrices in the row-vector convention of USD
// (p' = p * M, translation in the last row), which is also how glTF's
// column-major matrices read when taken in order. A transform that mirrors
// (negative determinant) turns the triangles of the meshes it places, so
// faces keep their outward side. Attributes are not carried into scenes.
// Runs on the calling thread; prints nothing.

#include <array>

#include "io/mesh_io.h"

namespace vorrel::io {

struct Transform {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major

  double at(int row, int column) const { return m[static_cast<size_t>(4 * row + column)]; }
  // This transform, then `next`.
  Transform then(const Transform& next) const;
  Vec3 apply(const Vec3& p) const;
  double linear_determinant() const;

  static Transform translation(double x, double y, double z);
  static Transform scaling(double x, double y, double z);
  // The rotation of the quaternion w + xi + yj + zk, normalised first.
  static Transform rotation(double w, double x, double y, double z);
};

// Appends `mesh` placed by `to_world`: transformed positions, and triangles
// offset past the scene's vertices and turned for a mirroring transform.
// TooLarge when the scene would pass the count limits.
IoStatus append_placed(MeshWithAttributes& scene, const MeshWithAttributes& mesh, const Transform& to_world);

}  // namespace vorrel::io
