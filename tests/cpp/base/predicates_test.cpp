#include "base/predicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace vorrel {
namespace {

int sign_of(__int128 v) { return (v > 0) - (v < 0); }

// det | a−d ; b−d ; c−d | of integer points, exactly (differences below 2^40).
int exact_orient3d(const int64_t a[3], const int64_t b[3], const int64_t c[3], const int64_t d[3]) {
  __int128 u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - d[k];
    v[k] = b[k] - d[k];
    w[k] = c[k] - d[k];
  }
  return sign_of(u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
                 u[2] * (v[0] * w[1] - v[1] * w[0]));
}

// Points a few units in the last place from 0.5 against the line through
// (12, 12) and (24, 24): the plain floating-point formula gets many of these
// wrong; the exact sign is that of 12 (y − x).
TEST(Orient2d, PointsNextToALineAreClassifiedExactly) {
  const double ulp = std::ldexp(1.0, -53);
  int wrong_naive = 0;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      const double x = 0.5 + i * ulp, y = 0.5 + j * ulp;
      const int expected = (j > i) - (j < i);
      EXPECT_EQ(orient2d(x, y, 12, 12, 24, 24), expected) << i << " " << j;
      const double naive = (x - 24) * (12 - 24) - (y - 24) * (12 - 24);
      wrong_naive += ((naive > 0) - (naive < 0)) != expected;
    }
  }
  EXPECT_GT(wrong_naive, 0) << "the fixture no longer exercises the exact path";
}

TEST(Orient2d, OrientationConvention) {
  EXPECT_EQ(orient2d(0, 0, 1, 0, 0, 1), 1);
  EXPECT_EQ(orient2d(0, 0, 0, 1, 1, 0), -1);
  EXPECT_EQ(orient2d(0, 0, 1, 1, 2, 2), 0);
  EXPECT_EQ(orient2d(3, 3, 3, 3, 3, 3), 0);
}

TEST(Orient3d, OrientationConvention) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  EXPECT_EQ(orient3d(a, b, c, {0.2, 0.2, -1}), 1);
  EXPECT_EQ(orient3d(a, b, c, {0.2, 0.2, 1}), -1);
  EXPECT_EQ(orient3d(a, b, c, {5, -7, 0}), 0);
  EXPECT_EQ(orient3d(b, a, c, {0.2, 0.2, -1}), -1);
}

// Nearly coplanar integer points (coordinates below 2^40, scaled by a power of
// two so they are fractional): the fourth point is a + s (b − a) + t (c − a)
// for small integers s and t, nudged by at most one unit, so the determinant
// is zero or tiny next to the rounding error of the plain formula. Compared
// with 128-bit integer arithmetic.
TEST(Orient3d, NearlyCoplanarPointsMatchIntegerArithmetic) {
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int64_t> coordinate(-(int64_t{1} << 35), int64_t{1} << 35);
  std::uniform_int_distribution<int> nudge(-1, 1), weight(-3, 3);
  const double scale = std::ldexp(1.0, -20);
  int zeros = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    int64_t a[3], b[3], c[3], d[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = coordinate(random);
      b[k] = coordinate(random);
      c[k] = coordinate(random);
    }
    const int s = weight(random), t = weight(random);
    for (int k = 0; k < 3; ++k) d[k] = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]) + nudge(random);
    const int expected = exact_orient3d(a, b, c, d);
    zeros += expected == 0;
    auto point = [&](const int64_t p[3]) { return Vec3{p[0] * scale, p[1] * scale, p[2] * scale}; };
    ASSERT_EQ(orient3d(point(a), point(b), point(c), point(d)), expected) << "trial " << trial;
    ASSERT_EQ(orient3d(point(b), point(a), point(c), point(d)), -expected) << "trial " << trial;
  }
  EXPECT_GT(zeros, 100);
}

// Four points on a plane through the origin whose coordinates are not
// representable multiples of each other: exact arithmetic must still say 0.
TEST(Orient3d, ExactlyCoplanarScaledPoints) {
  const Vec3 a{0.1, 0.2, 0.3};
  const Vec3 b{a.x * 2, a.y * 2, a.z * 2};  // exact: doubling
  const Vec3 c{0.7, -0.3, 0.9};
  const Vec3 d{c.x * 0.5, c.y * 0.5, c.z * 0.5};  // exact: halving
  EXPECT_EQ(orient3d(a, b, c, d), 0);
  EXPECT_EQ(orient3d(a, c, d, Vec3{0, 0, 0}), 0);
  const Vec3 lifted{d.x, d.y, std::nextafter(d.z, 1.0)};
  EXPECT_EQ(orient3d(a, b, c, lifted), -orient3d(a, b, c, Vec3{d.x, d.y, std::nextafter(d.z, 0.0)}));
  EXPECT_NE(orient3d(a, b, c, lifted), 0);
}

}  // namespace
}  // namespace vorrel
