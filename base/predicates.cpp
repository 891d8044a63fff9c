#include "base/predicates.h"

#include <array>
#include <cmath>
#include <cstddef>

// Compiled with -ffp-contract=off (see CMakeLists.txt): the error-free
// transformations below are only exact when every product and sum is rounded
// on its own, never fused.

namespace vorrel {
namespace {

constexpr double kEpsilon = 0x1p-53;  // half a unit in the last place of 1.0
// Dekker's splitter for 53-bit doubles: 2^27 + 1.
constexpr double kSplitter = 134217729.0;
// Bounds on the rounding error of the plain floating-point determinants,
// relative to their permanents (the same sums with every term made positive).
constexpr double kOrient2dBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kOrient3dBound = (7.0 + 56.0 * kEpsilon) * kEpsilon;

// a + b = sum + error exactly.
inline void two_sum(double a, double b, double& sum, double& error) {
  sum = a + b;
  const double b_virtual = sum - a;
  const double a_virtual = sum - b_virtual;
  error = (a - a_virtual) + (b - b_virtual);
}

// a − b = difference + error exactly.
inline void two_diff(double a, double b, double& difference, double& error) {
  difference = a - b;
  const double b_virtual = a - difference;
  const double a_virtual = difference + b_virtual;
  error = (a - a_virtual) + (b_virtual - b);
}

// a = high + low with both halves of at most 26 significant bits.
inline void split(double a, double& high, double& low) {
  const double c = kSplitter * a;
  const double big = c - a;
  high = c - big;
  low = a - high;
}

// a · b = product + error exactly.
inline void two_product(double a, double b, double& product, double& error) {
  product = a * b;
  double a_high, a_low, b_high, b_low;
  split(a, a_high, a_low);
  split(b, b_high, b_low);
  const double err1 = product - a_high * b_high;
  const double err2 = err1 - a_low * b_high;
  const double err3 = err2 - a_high * b_low;
  error = a_low * b_low - err3;
}

// A number as a sum of non-overlapping doubles in increasing magnitude with
// no zero terms (the empty sum is zero). Its sign is its largest term's. The
// storage is left uninitialised: only the first `length` terms are read.
template <size_t Capacity>
struct Expansion {
  std::array<double, Capacity> terms;
  size_t length = 0;

  void push(double term) {
    if (term != 0.0) terms[length++] = term;
  }
  int sign() const { return length == 0 ? 0 : (terms[length - 1] > 0.0 ? 1 : -1); }

  // Adds one double in place (Shewchuk's grow-expansion with zero
  // elimination); each output term is written at or before the term just
  // read, so no copy is needed. The caller guarantees the capacity.
  void grow(double b) {
    double carry = b;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
      double sum, error;
      two_sum(carry, terms[i], sum, error);
      if (error != 0.0) terms[out++] = error;
      carry = sum;
    }
    if (carry != 0.0) terms[out++] = carry;
    length = out;
  }
};

// The exact difference a − b as an expansion of one or two terms.
Expansion<2> difference(double a, double b) {
  double high, low;
  two_diff(a, b, high, low);
  Expansion<2> e;
  e.push(low);
  e.push(high);
  return e;
}

// e + f, growing a copy of e by each term of f.
template <size_t N, size_t M>
Expansion<N + M> add(const Expansion<N>& e, const Expansion<M>& f) {
  Expansion<N + M> h;
  for (size_t i = 0; i < e.length; ++i) h.terms[i] = e.terms[i];
  h.length = e.length;
  for (size_t j = 0; j < f.length; ++j) h.grow(f.terms[j]);
  return h;
}

template <size_t N>
Expansion<N> negated(Expansion<N> e) {
  for (size_t i = 0; i < e.length; ++i) e.terms[i] = -e.terms[i];
  return e;
}

// e · b for one double b (Shewchuk's scale-expansion).
template <size_t N>
Expansion<2 * N> scale(const Expansion<N>& e, double b) {
  Expansion<2 * N> h;
  if (e.length == 0 || b == 0.0) return h;
  double carry, error;
  two_product(e.terms[0], b, carry, error);
  h.push(error);
  for (size_t i = 1; i < e.length; ++i) {
    double product, product_error, sum, sum_error;
    two_product(e.terms[i], b, product, product_error);
    two_sum(carry, product_error, sum, sum_error);
    h.push(sum_error);
    two_sum(product, sum, carry, sum_error);
    h.push(sum_error);
  }
  h.push(carry);
  return h;
}

// e · f, as the sum of e scaled by each term of f.
template <size_t N, size_t M>
Expansion<2 * N * M> multiply(const Expansion<N>& e, const Expansion<M>& f) {
  Expansion<2 * N * M> h;
  for (size_t j = 0; j < f.length; ++j) {
    const Expansion<2 * N> part = scale(e, f.terms[j]);
    for (size_t i = 0; i < part.length; ++i) h.grow(part.terms[i]);
  }
  return h;
}

int sign_of(double value) { return (value > 0.0) - (value < 0.0); }

int orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy) {
  const Expansion<2> acx = difference(ax, cx), acy = difference(ay, cy);
  const Expansion<2> bcx = difference(bx, cx), bcy = difference(by, cy);
  return add(multiply(acx, bcy), negated(multiply(acy, bcx))).sign();
}

// The 2×2 minor u_i v_j − u_j v_i of two exact difference vectors.
Expansion<16> minor(const Expansion<2>& ui, const Expansion<2>& uj, const Expansion<2>& vi, const Expansion<2>& vj) {
  return add(multiply(ui, vj), negated(multiply(uj, vi)));
}

int orient3d_exact(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const Expansion<2> adx = difference(a.x, d.x), ady = difference(a.y, d.y), adz = difference(a.z, d.z);
  const Expansion<2> bdx = difference(b.x, d.x), bdy = difference(b.y, d.y), bdz = difference(b.z, d.z);
  const Expansion<2> cdx = difference(c.x, d.x), cdy = difference(c.y, d.y), cdz = difference(c.z, d.z);
  const Expansion<64> x_term = multiply(minor(bdy, bdz, cdy, cdz), adx);
  const Expansion<64> y_term = multiply(minor(bdz, bdx, cdz, cdx), ady);
  const Expansion<64> z_term = multiply(minor(bdx, bdy, cdx, cdy), adz);
  return add(add(x_term, y_term), z_term).sign();
}

}  // namespace

int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  const double left = (ax - cx) * (by - cy);
  const double right = (ay - cy) * (bx - cx);
  const double det = left - right;
  const double bound = kOrient2dBound * (std::fabs(left) + std::fabs(right));
  // A zero bound means every product has an exactly zero factor.
  if (det > bound || -det > bound || bound == 0.0) return sign_of(det);
  return orient2d_exact(ax, ay, bx, by, cx, cy);
}

int orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const double adx = a.x - d.x, ady = a.y - d.y, adz = a.z - d.z;
  const double bdx = b.x - d.x, bdy = b.y - d.y, bdz = b.z - d.z;
  const double cdx = c.x - d.x, cdy = c.y - d.y, cdz = c.z - d.z;
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  const double bound = kOrient3dBound * permanent;
  if (det > bound || -det > bound || bound == 0.0) return sign_of(det);
  return orient3d_exact(a, b, c, d);
}

}  // namespace vorrel
