/*
 * Tests the error helpers: the triangle-index check reports the first bad index, Expected holds a
 * value or an error, and VORREL_TRY and VORREL_CHECK return early with the first failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vorrel {
namespace {

TEST(CheckTriangleIndices, ReportsTheFirstIndexOutOfRangeWithTheLength) {
  std::vector<Triangle> triangles{{0, 1, 2}, {2, 7, 9}};
  auto status = check_triangle_indices(triangles, 3);
  ASSERT_TRUE(status.has_value());
  // In {2, 7, 9}, 7 comes before 9, so 7 is the first bad index reported.
  EXPECT_EQ(status->message, "index out of range: the index is 7 but the length is 3");
  // With length 10, every index, the largest being 9, is in range.
  EXPECT_FALSE(check_triangle_indices(triangles, 10).has_value());
}

TEST(Expected, CarriesValueOrError) {
  Expected<int> good(5);
  Expected<int> bad(InternalError{"x"});
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "x");
}

// Doubles the value of `input`, passing its error up; counts the steps run.
Expected<int> doubled(Expected<int> input, int& steps) {
  // On an error the function returns here, so steps stays unchanged.
  VORREL_TRY(const int value, std::move(input));
  ++steps;
  return 2 * value;
}

// Passes up the first failure of two checks; counts the checks run.
Status both(Status first, Status second, int& checks) {
  ++checks;
  VORREL_CHECK(first);
  ++checks;
  VORREL_CHECK(second);
  return std::nullopt;
}

TEST(Propagation, TryGivesTheValueOrReturnsTheErrorBeforeTheNextStep) {
  int steps = 0;
  Expected<int> good = doubled(21, steps);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);
  EXPECT_EQ(steps, 1);
  // The error's kind passes through unchanged, and steps staying 1 shows the increment never ran.
  const Expected<int> bad = doubled(InternalError{"bad input", ErrorKind::AllocationFailure}, steps);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "bad input");
  EXPECT_EQ(bad.error().kind, ErrorKind::AllocationFailure);
  EXPECT_EQ(steps, 1);
}

TEST(Propagation, CheckReturnsTheFirstFailure) {
  struct Case {
    Status first, second;
    std::optional<std::string> message;
    int checks;
  };
  // Each case gives the expected message, or none on success, and how many checks ran before
  // returning.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 2},
      {InternalError{"first"}, InternalError{"second"}, "first", 1},
      {std::nullopt, InternalError{"second"}, "second", 2},
  };
  for (const Case& c : cases) {
    int checks = 0;
    const Status result = both(c.first, c.second, checks);
    EXPECT_EQ(result.has_value(), c.message.has_value());
    if (result && c.message) EXPECT_EQ(result->message, *c.message);
    EXPECT_EQ(checks, c.checks);
  }
}

}  // namespace
}  // namespace vorrel
