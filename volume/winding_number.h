#pragma once
// Generalized winding number of a triangle soup: w(q) = Σ Ω_t(q) / 4π over the
// signed solid angles of the triangles seen from q. It is 1 inside and 0
// outside a closed mesh wound outwards, counts overlapping parts, jumps by one
// across each triangle and elsewhere varies smoothly: across the holes of an
// open mesh it passes from 1 to 0, so w ≥ 0.5 tells inside from outside the
// way a person would close the holes.
//
// Input: positions and triangles; every index must be below the vertex count
// (the constructor does not check it). Non-finite positions are not allowed.
// Failures: none.
//
// A bounding-volume hierarchy over the triangles carries, per node, the first
// two terms of the far-field expansion of its triangles' solid angles (their
// summed area vectors and the first moment of those about the node's area-
// weighted centroid). A query sums a node's expansion when it lies more than
// `opening` node radii from the node's centre, and the exact solid angles of
// the triangles of the leaves it reaches otherwise. With the opening ratio 2
// the estimate errs by less than kFarFieldError: measured against the exact
// sum, by at most 0.03 on random points around the scans of ../shared/data and
// the tests' spheres. The proven remainder bound of the expansion,
// 3·A·r² / (4π·(d − r)⁴) per node of area A and radius r at distance d, lies
// two orders of magnitude above the actual error and would make queries
// descend to the leaves, so it is not used.
//
// Construction is deterministic. Afterwards the object is read
// only and queries may run from any number of threads: each visits nodes in an
// order fixed by the query point and adds in that order, so every result is a
// function of its arguments alone, whatever the thread count. Prints nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "base/vec3.h"

namespace vorrel {

// Opening ratio of the plain estimate, and the bound on its error that the
// sign classification relies on.
inline constexpr double kFarFieldOpening = 2.0;
inline constexpr double kFarFieldError = 0.1;

class WindingNumberTree {
 public:
  WindingNumberTree(std::span<const Vec3> positions, std::span<const Triangle> triangles);

  // Estimate at q with the given opening ratio (+inf sums every triangle exactly).
  double estimate(Vec3 q, double opening) const;

  // Exact sum of every triangle's solid angle.
  double exact(Vec3 q) const;


 private:
  struct Node {
    Vec3 centre;                  // area-weighted centroid of its triangles
    double radius = 0.0;          // largest distance from centre to a corner
    Vec3 area_vector;             // Σ ½ (b − a) × (c − a)
    std::array<double, 9> moment{};  // Σ area_vector ⊗ (centroid − centre), row major
    uint32_t first = 0;           // leaf: first triangle; inner: index of the second child
    uint32_t count = 0;           // leaf: triangle count; inner: 0 (first child follows the node)
  };
  struct Corners {
    Vec3 a, b, c;
  };
  struct BuildItem;
  struct BuildInput;
  struct Totals;
  // Builds the subtree over order[lo, hi) into the nodes from `index` on.
  Totals build(const BuildInput& in, uint32_t lo, uint32_t hi, uint32_t index);
  Totals build_leaf(const BuildInput& in, uint32_t lo, uint32_t hi, uint32_t index);

  std::vector<Node> nodes_;
  std::vector<Corners> corners_;  // in tree order
};

// A directed edge of the input's boundary: used once more in this direction
// than in the opposite one (an edge left uncancelled twice appears twice).
// Vertices are numbered by their first occurrence at their position, so that
// seams of duplicated vertices cancel like shared edges.
struct OpenEdge {
  uint32_t from, to;
};

// The open edges in ascending order of their undirected vertex pair. They form
// closed cycles: every vertex is left as often as it is entered. Empty for a
// closed input.
std::vector<OpenEdge> find_open_edges(std::span<const Vec3> positions, std::span<const Triangle> triangles);

// Signed solid angle of triangle (a, b, c) seen from q, divided by 4π.
double triangle_winding(Vec3 q, Vec3 a, Vec3 b, Vec3 c);

// The sum of triangle_winding over many triangles seen from one point, with a
// single arctangent: each triangle's half solid angle is the argument of
// den + i·det (the terms of its arctangent), so the half angles add up as the
// argument of the product of those numbers, plus a full turn for every time
// the product's argument wraps past ±π. Agrees with summing triangle_winding
// up to rounding.
class WindingSum {
 public:
  void add(Vec3 q, Vec3 a, Vec3 b, Vec3 c);
  // The triangle seen as qa = a − q, qb, qc of lengths la, lb, lc: for callers
  // that share corners between triangles and take each length once.
  void add(Vec3 qa, Vec3 qb, Vec3 qc, double la, double lb, double lc);
  double value() const;

 private:
  // The half plane of the argument of x + i·y in (−π, π]: upper means (0, π].
  static bool upper_half(double x, double y) { return y > 0.0 || (y == 0.0 && x < 0.0); }

  double re_ = 1.0, im_ = 0.0;  // the product, rescaled by powers of two to keep it finite
  int64_t turns_ = 0;           // wraps of its argument, +1 upward past π
};

// Inline: the loops over many triangles spend most of their time here.
inline void WindingSum::add(Vec3 qa, Vec3 qb, Vec3 qc, double la, double lb, double lc) {
  const double det = dot(qa, cross(qb, qc));
  const double den = la * lb * lc + dot(qa, qb) * lc + dot(qa, qc) * lb + dot(qb, qc) * la;
  if (det == 0.0 && den == 0.0) return;  // atan2(0, 0) is 0: q on the triangle's corner
  const bool was_upper = upper_half(re_, im_), adds_upper = upper_half(den, det);
  double re = re_ * den - im_ * det, im = re_ * det + im_ * den;
  // Two arguments in (0, π] sum past π exactly when the product lands in the
  // lower half; two in (−π, 0] sum to −π or below exactly when it lands in the
  // upper half. Arguments of opposite halves cannot wrap.
  if (was_upper && adds_upper && !upper_half(re, im)) ++turns_;
  if (!was_upper && !adds_upper && upper_half(re, im)) --turns_;
  // Scaling by a power of two changes no bit of the argument; it is needed
  // only once the product drifts far from 1.
  const double scale = std::max(std::abs(re), std::abs(im));
  if ((scale > 0x1p+64 || scale < 0x1p-64) && scale > 0.0) {
    int exponent = 0;
    std::frexp(scale, &exponent);
    re = std::ldexp(re, -exponent);
    im = std::ldexp(im, -exponent);
  }
  re_ = re;
  im_ = im;
}

}  // namespace vorrel
