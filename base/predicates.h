#pragma once
// Exact orientation predicates on float64 points. Each returns the exact sign
// of a determinant of the input coordinates as they are (no rounding of the
// result): a fast floating-point evaluation answers when its result exceeds a
// proven error bound, and otherwise the determinant is evaluated exactly in
// expansion arithmetic (sums of non-overlapping doubles). Inputs must be
// finite and their products must not overflow or underflow (|x| within about
// 1e-140 … 1e140); mesh coordinates are far inside that range.
//
// Pure functions without state: safe to call from any thread.

#include "base/vec3.h"

namespace vorrel {

// Sign (−1, 0 or +1) of det | a−c ; b−c | on the x and y coordinates:
// +1 when a, b, c turn counter-clockwise, 0 when they are collinear.
int orient2d(double ax, double ay, double bx, double by, double cx, double cy);

// Sign (−1, 0 or +1) of det | a−d ; b−d ; c−d |: +1 when d lies on the side
// of the plane through a, b, c that the normal (b−a)×(c−a) points away from,
// 0 when the four points are coplanar.
int orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);

}  // namespace vorrel
