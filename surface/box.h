#pragma once
// Axis-aligned boxes, shared by the broad phases of the surface queries
// (surface/face_grid, surface/box_grid, surface/triangle_bvh).

#include <algorithm>
#include <span>

#include "base/mesh.h"
#include "base/vec3.h"

namespace vorrel {

struct Box {
  Vec3 lo, hi;
};

// Closed boxes overlap (touching counts).
inline bool boxes_overlap(const Box& a, const Box& b) {
  return a.lo.x <= b.hi.x && b.lo.x <= a.hi.x && a.lo.y <= b.hi.y && b.lo.y <= a.hi.y && a.lo.z <= b.hi.z &&
         b.lo.z <= a.hi.z;
}

// Bounding box of a triangle's corners.
inline Box triangle_box(const Vec3& a, const Vec3& b, const Vec3& c) {
  return {{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})},
          {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})}};
}

// The box of face t of positions p.
inline Box face_box(std::span<const Vec3> p, const Triangle& t) { return triangle_box(p[t[0]], p[t[1]], p[t[2]]); }

}  // namespace vorrel
