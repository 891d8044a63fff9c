#include "surface/untangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "surface/intersections.h"
#include "surface/smooth.h"
#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

bool degenerate(const std::vector<Vec3>& p, const Triangle& t) {
  return norm(cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]])) == 0.0;
}

// Every vertex sits where the guard may leave it: at before + t (after − before)
// for one of the pull shares.
void expect_on_paths(const std::vector<Vec3>& result, const std::vector<Vec3>& before,
                     const std::vector<Vec3>& after) {
  for (size_t v = 0; v < result.size(); ++v) {
    bool on_path = result[v] == after[v] || result[v] == before[v];
    for (double t : {0.5, 0.25, 0.125}) on_path = on_path || result[v] == before[v] + (after[v] - before[v]) * t;
    EXPECT_TRUE(on_path) << "vertex " << v;
  }
}

struct Stage {
  std::string name;
  Mesh before;
  std::vector<Vec3> after;
};

// Moves that leave a clean mesh tangled, each of another fault kind.
std::vector<Stage> tangling_stages() {
  std::vector<Stage> stages;
  {
    // A corner of one box driven into a neighbouring box.
    Mesh two = test::joined(test::closed_box({0, 0, 0}, {1, 1, 1}), test::closed_box({1.5, 0, 0}, {2.5, 1, 1}));
    std::vector<Vec3> after = two.positions;
    after[7] = {2.0, 0.5, 0.5};
    stages.push_back({"corner into a neighbour", two, after});
  }
  {
    // A corner pushed through the far side of its own box.
    Mesh box = test::closed_box({0, 0, 0}, {1, 1, 1});
    std::vector<Vec3> after = box.positions;
    after[7] = {-0.5, -0.4, -0.3};
    stages.push_back({"corner through its own box", box, after});
  }
  {
    // Two corners that share no edge collapse onto one point, as shrink-fit
    // does when both have the same nearest input vertex.
    Mesh box = test::closed_box({0, 0, 0}, {1, 1, 1});
    std::vector<Vec3> after = box.positions;
    after[0] = after[7] = {0.5, 0.5, 0.5};
    stages.push_back({"corners collapsed onto a point", box, after});
  }
  {
    // An edge shrunk to nothing: its two faces lose their area.
    Mesh box = test::closed_box({0, 0, 0}, {1, 1, 1});
    std::vector<Vec3> after = box.positions;
    after[6] = after[7] = {0.5, 1.0, 1.0};
    stages.push_back({"edge collapsed", box, after});
  }
  {
    // A face turned over while touching nothing: the tip of an open pyramid
    // dragged sideways past one side of its base.
    Mesh tent;
    tent.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.2}};
    tent.indices = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    std::vector<Vec3> after = tent.positions;
    after[4] = {1.6, 0.5, 0.05};
    stages.push_back({"pyramid tip dragged past its base", tent, after});
  }
  return stages;
}

TEST(Untangle, PullsBackUntilNoFaultIsLeft) {
  for (const Stage& stage : tangling_stages()) {
    for (const UntangleScope scope :
         {UntangleScope::AroundTurnedFaces, UntangleScope::MovedFaces}) {
      SCOPED_TRACE(stage.name + " in scope " + std::to_string(static_cast<int>(scope)));
      std::vector<Vec3> positions = stage.after;
      Expected<uint64_t> pulled = untangle(positions, stage.before.positions, stage.before.indices, scope);
      ASSERT_TRUE(pulled.ok());
      EXPECT_GT(*pulled, 0u);
      EXPECT_TRUE(find_self_intersections(positions, stage.before.indices).empty());
      for (const Triangle& t : stage.before.indices) EXPECT_FALSE(degenerate(positions, t));
      expect_on_paths(positions, stage.before.positions, stage.after);
      size_t moved = 0;
      for (size_t v = 0; v < positions.size(); ++v) moved += !(positions[v] == stage.after[v]);
      EXPECT_EQ(moved, *pulled);
    }
  }
}

TEST(Untangle, FlippedPyramidEndsFacingItsNeighbours) {
  const Stage stage = tangling_stages().back();
  std::vector<Vec3> positions = stage.after;
  ASSERT_TRUE(untangle(positions, stage.before.positions, stage.before.indices).ok());
  // Every face keeps the upward side it had before the stage.
  for (const Triangle& t : stage.before.indices) {
    EXPECT_GT(cross(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]).z, 0.0);
  }
}

// A crease folded further shut while the face on one side stays put: the
// still face ends turned against its only neighbour although none of its
// corners moved, so the neighbour's corners are the ones pulled back.
TEST(Untangle, OpensACreaseFoldedShutNextToAStillFace) {
  // Face 0 lies flat; faces 1 and 2 form a flap hinged on the edge x = 1,
  // raised by 60° before the stage and by 140° after it.
  auto raised = [](double degrees) {
    const double c = std::cos(degrees * M_PI / 180.0), s = std::sin(degrees * M_PI / 180.0);
    return std::vector<Vec3>{{0, 0.5, 0}, {1, 0, 0}, {1, 1, 0}, {1 + c, 0, s}, {1 + c, 1, s}};
  };
  Mesh flap;
  flap.positions = raised(60.0);
  flap.indices = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}};
  const std::vector<Vec3> after = raised(140.0);
  auto normal = [&](const std::vector<Vec3>& p, size_t f) {
    const Triangle& t = flap.indices[f];
    return cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]);
  };
  // Face 0 faces away from its one neighbour, which itself turned by less
  // than 90° and still faces its other neighbour: only face 0 is faulty.
  ASSERT_LT(dot(normal(after, 0), normal(after, 1)), 0.0);
  ASSERT_GT(dot(normal(after, 1), normal(flap.positions, 1)), 0.0);
  std::vector<Vec3> positions = after;
  Expected<uint64_t> pulled = untangle(positions, flap.positions, flap.indices);
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, 1u);  // the corner of face 1 that moved
  EXPECT_GE(dot(normal(positions, 0), normal(positions, 1)), 0.0);
  for (size_t v : {0, 1, 2}) EXPECT_EQ(positions[v], after[v]) << "vertex " << v;
  expect_on_paths(positions, flap.positions, after);
  EXPECT_TRUE(find_self_intersections(positions, flap.indices).empty());
}

TEST(Untangle, CleanMoveStaysBitIdentical) {
  const Mesh box = test::closed_box({0, 0, 0}, {1, 1, 1});
  std::vector<Vec3> after = box.positions;
  for (size_t v = 0; v < after.size(); ++v) after[v] = after[v] * 1.1 + Vec3{0.01 * double(v), 0.0, -0.003};
  std::vector<Vec3> positions = after;
  Expected<uint64_t> pulled = untangle(positions, box.positions, box.indices);
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, 0u);
  EXPECT_EQ(positions, after);
}

TEST(Untangle, FaultsPresentBeforeTheStageMoveNothing) {
  // Two boxes that already overlap, then all grown a little: the stage made
  // no fault, so nothing is pulled; and growing them further still ends.
  const Mesh two = test::joined(test::closed_box({0, 0, 0}, {1, 1, 1}), test::closed_box({0.5, 0.5, 0.5}, {2, 2, 2}));
  std::vector<Vec3> after = two.positions;
  for (Vec3& p : after) p = p * 1.01;
  std::vector<Vec3> positions = after;
  Expected<uint64_t> pulled = untangle(positions, two.positions, two.indices);
  ASSERT_TRUE(pulled.ok());
  expect_on_paths(positions, two.positions, after);
  EXPECT_FALSE(find_self_intersections(positions, two.indices).empty());
}

TEST(Untangle, ResultIsIdenticalForAnyThreadCount) {
  const Mesh torus = test::wobbly_torus(60, 30);
  std::vector<Vec3> after = torus.positions;
  for (size_t v = 0; v < after.size(); ++v) {
    const double s = static_cast<double>(v);
    after[v] += Vec3{0.2 * std::sin(1.7 * s), 0.2 * std::cos(2.3 * s), 0.2 * std::sin(0.7 * s + 1.0)};
  }
  ASSERT_FALSE(find_self_intersections(after, torus.indices).empty());
  std::vector<Vec3> parallel = after;
  Expected<uint64_t> pulled = untangle(parallel, torus.positions, torus.indices);
  std::vector<Vec3> serial = after;
  {
    ThreadCap one_thread(1);
    ASSERT_TRUE(untangle(serial, torus.positions, torus.indices).ok());
  }
  ASSERT_TRUE(pulled.ok());
  EXPECT_GT(*pulled, 0u);
  EXPECT_EQ(parallel, serial);
  EXPECT_TRUE(find_self_intersections(parallel, torus.indices).empty());
}

// The pair search meets faces in blocks of consecutive indices and passes
// over a block far from every suspect: faces listed in a scattered order,
// so that blocks mix near and far faces, give the same positions, with
// faults all over a torus and with one box of a long row slid into the next.
TEST(Untangle, ResultDoesNotDependOnTheFaceOrder) {
  std::vector<Stage> stages;
  {
    const Mesh torus = test::wobbly_torus(60, 30);
    std::vector<Vec3> after = torus.positions;
    for (size_t v = 0; v < after.size(); v += 7) after[v] += Vec3{0.3 * std::sin(1.3 * double(v)), 0.3, -0.2};
    stages.push_back({"faults all over a torus", torus, after});
  }
  {
    Mesh row = test::closed_box({0, 0, 0}, {1, 1, 1});
    for (int i = 1; i < 200; ++i) row = test::joined(row, test::closed_box({2.0 * i, 0, 0}, {2.0 * i + 1, 1, 1}));
    // Box 120 slid into box 121 whole: no face turns, so only the scope of
    // moved faces looks for the intersections.
    std::vector<Vec3> after = row.positions;
    for (size_t v = 8 * 120; v < 8 * 121; ++v) after[v] += Vec3{1.5, 0.2, 0.1};
    stages.push_back({"one box slid into the next of a row", row, after});
  }
  for (const Stage& stage : stages) {
    const std::vector<Triangle>& indices = stage.before.indices;
    ASSERT_FALSE(find_self_intersections(stage.after, indices).empty()) << stage.name;
    std::vector<Triangle> scattered(indices.size());
    ASSERT_EQ(std::gcd(size_t{2749}, scattered.size()), 1u);
    for (size_t f = 0; f < scattered.size(); ++f) scattered[f] = indices[(f * 2749) % scattered.size()];
    for (const UntangleScope scope : {UntangleScope::AroundTurnedFaces, UntangleScope::MovedFaces}) {
      if (stage.name.starts_with("one box") && scope == UntangleScope::AroundTurnedFaces) continue;
      SCOPED_TRACE(stage.name + " in scope " + std::to_string(static_cast<int>(scope)));
      std::vector<Vec3> in_order = stage.after, in_scattered_order = stage.after;
      ASSERT_TRUE(untangle(in_order, stage.before.positions, indices, scope).ok());
      ASSERT_TRUE(untangle(in_scattered_order, stage.before.positions, scattered, scope).ok());
      EXPECT_EQ(in_order, in_scattered_order);
      EXPECT_TRUE(find_self_intersections(in_order, indices).empty());
      EXPECT_NE(in_order, stage.after);
    }
  }
}

// Bilateral smoothing moves each vertex fully to the weighted mean of its
// ring, which sends every corner of a small closed shell to one point.
TEST(Untangle, UndoesTheCollapseOfASmallShellBySmoothing) {
  Mesh shell;
  shell.positions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  shell.indices = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  std::vector<Vec3> positions = shell.positions;
  test::FakeConsole console;
  ASSERT_FALSE(bilateral_smooth(positions, shell.indices, 1, 0.3, RunContext{&console.io}).has_value());
  ASSERT_EQ(positions[0], positions[1]);  // the collapse this guards against
  Expected<uint64_t> pulled = untangle(positions, shell.positions, shell.indices);
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, 6u);
  EXPECT_TRUE(find_self_intersections(positions, shell.indices).empty());
  for (const Triangle& t : shell.indices) EXPECT_FALSE(degenerate(positions, t));
}

// A diverging stage (a huge smoothing factor) leaves infinite, NaN or
// astronomically far positions; they go back to where they were, the rest is
// judged as usual.
TEST(Untangle, PutsRunawayPositionsBack) {
  const Mesh box = test::closed_box({0, 0, 0}, {1, 1, 1});
  std::vector<Vec3> after = box.positions;
  after[2] = {std::nan(""), 0.0, 0.0};
  after[5] = {0.0, HUGE_VAL, -HUGE_VAL};
  after[3] = {1e74, -1e74, 0.0};
  after[6] = after[6] * 1.01;
  std::vector<Vec3> positions = after;
  Expected<uint64_t> pulled = untangle(positions, box.positions, box.indices);
  ASSERT_TRUE(pulled.ok());
  EXPECT_EQ(*pulled, 3u);
  EXPECT_EQ(positions[2], box.positions[2]);
  EXPECT_EQ(positions[3], box.positions[3]);
  EXPECT_EQ(positions[5], box.positions[5]);
  EXPECT_EQ(positions[6], after[6]);
}

TEST(Untangle, ReportsAnIndexOutOfRangeWithoutMoving) {
  std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Vec3> before = positions;
  const std::vector<Triangle> triangles{{0, 1, 3}};
  Expected<uint64_t> pulled = untangle(positions, before, triangles);
  ASSERT_FALSE(pulled.ok());
  EXPECT_NE(pulled.error().message.find('3'), std::string::npos);
  EXPECT_EQ(positions, before);
}

}  // namespace
}  // namespace vorrel
