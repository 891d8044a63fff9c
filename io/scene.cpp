/*
 * Builds 4x4 row-vector transforms and appends a mesh to a scene under one of them: positions go
 * through apply(), and linear_determinant() decides whether triangle winding is reversed.
 */
#include "io/scene.h"

#include <cmath>
#include <utility>

namespace vorrel::io {

// Row-vector product this × next; since points multiply on the left,
// translation(1,0,0).then(scaling(2,2,2)) moves the origin to (2,0,0).
Transform Transform::then(const Transform& next) const {
  Transform product;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += at(row, k) * next.at(k, column);
      product.m[static_cast<size_t>(4 * row + column)] = sum;
    }
  }
  return product;
}

// Treats p as the row (x, y, z, 1); column 3 is never read, so there is no projective divide.
Vec3 Transform::apply(const Vec3& p) const {
  return {p.x * at(0, 0) + p.y * at(1, 0) + p.z * at(2, 0) + at(3, 0),
          p.x * at(0, 1) + p.y * at(1, 1) + p.z * at(2, 1) + at(3, 1),
          p.x * at(0, 2) + p.y * at(1, 2) + p.z * at(2, 2) + at(3, 2)};
}

double Transform::linear_determinant() const {
  return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
         at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
         at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

Transform Transform::translation(double x, double y, double z) {
  Transform t;
  t.m[12] = x, t.m[13] = y, t.m[14] = z;
  return t;
}

Transform Transform::scaling(double x, double y, double z) {
  Transform t;
  t.m[0] = x, t.m[5] = y, t.m[10] = z;
  return t;
}

Transform Transform::rotation(double w, double x, double y, double z) {
  const double length = std::sqrt(w * w + x * x + y * y + z * z);
  // A zero quaternion stays unnormalised, and all its terms vanish, so the matrix below comes out
  // as the identity.
  if (length > 0.0) w /= length, x /= length, y /= length, z /= length;
  Transform r;
  // The transpose of the usual column-vector matrix.
  r.m = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
         2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
         2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
         0,                       0,                       0,                       1};
  return r;
}

// Both limits are checked before anything is appended, so on TooLarge the scene is unchanged.
IoStatus append_placed(MeshWithAttributes& scene, const MeshWithAttributes& mesh, const Transform& to_world) {
  const uint64_t vertices = scene.positions.size() + mesh.positions.size();
  if (vertices > kMaxVertices) return MeshIoError::too_large("vertex", vertices, kMaxVertices);
  const uint64_t triangles = scene.indices.size() + mesh.indices.size();
  if (triangles > kMaxTriangles) return MeshIoError::too_large("triangle", triangles, kMaxTriangles);

  // With 4 scene vertices, triangle {0, 1, 2} becomes {4, 5, 6}, or {4, 6, 5} when the determinant
  // is negative, as under scaling(-1, 1, 1).
  const uint32_t base = static_cast<uint32_t>(scene.positions.size());
  const bool mirrored = to_world.linear_determinant() < 0.0;
  scene.positions.reserve(vertices);
  for (const Vec3& p : mesh.positions) scene.positions.push_back(to_world.apply(p));
  scene.indices.reserve(triangles);
  for (Triangle t : mesh.indices) {
    if (mirrored) std::swap(t[1], t[2]);
    scene.indices.push_back({base + t[0], base + t[1], base + t[2]});
  }
  return std::nullopt;
}

}  // namespace vorrel::io
