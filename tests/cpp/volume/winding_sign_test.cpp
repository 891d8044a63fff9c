#include "volume/winding_sign.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cpp/support/volume_fixtures.h"
#include "volume/sdf.h"

namespace vorrel {
namespace {

using testing::box_mesh;
using testing::single_and_multi_threaded;

DistanceField field_of(const Mesh& m, uint64_t close, SignRule sign) {
  auto field =
      build_distance_field(m.positions, m.indices, {.voxel_res = 16, .close = close, .band = 2.6, .sign = sign});
  EXPECT_TRUE(field.ok());
  return std::move(field.value());
}

CellState state_at(const DistanceField& f, Vec3 p) {
  const auto cell = [&](int axis) { return static_cast<uint64_t>((p[axis] - f.origin[axis]) / f.cell_size); };
  return f.states[cell(0) + f.nx * (cell(1) + f.ny * cell(2))];
}

TEST(WindingSign, ClosedCubeMatchesTheFloodFill) {
  const Mesh cube = box_mesh(0.0, 1.0);
  const DistanceField flood = field_of(cube, 0, SignRule::Flood);
  const DistanceField winding = field_of(cube, 0, SignRule::Winding);
  EXPECT_EQ(flood.states, winding.states);
  EXPECT_EQ(flood.values, winding.values);
}

TEST(WindingSign, OpenBoxWithAHoleWiderThanTheClosingRadiusBecomesSolid) {
  const Mesh open = box_mesh(0.0, 1.0, true);  // the hole is 16 cells wide
  const DistanceField flood = field_of(open, 1, SignRule::Flood);
  const DistanceField winding = field_of(open, 1, SignRule::Winding);
  EXPECT_EQ(std::count(flood.states.begin(), flood.states.end(), CellState::Inside), 0);  // a hollow shell
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 0.5}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 0.85}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 1.2}), CellState::Outside);  // above the hole
  EXPECT_EQ(state_at(winding, {-0.2, 0.5, 0.5}), CellState::Outside);
  EXPECT_EQ(std::count(winding.states.begin(), winding.states.end(), CellState::Unclassified), 0);
}

TEST(WindingSign, OverlappingCubesMakeOneSolidWithoutInnerWalls) {
  const Mesh pair = testing::overlapping_boxes();
  const DistanceField winding = field_of(pair, 0, SignRule::Winding);
  EXPECT_EQ(state_at(winding, {0.25, 0.25, 0.25}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.75, 0.75, 0.75}), CellState::Inside);  // covered twice
  EXPECT_EQ(state_at(winding, {1.25, 1.25, 1.25}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.25, 1.25, 0.25}), CellState::Outside);
}

TEST(WindingSign, StatesDoNotDependOnTheThreadCount) {
  Mesh open = testing::sphere_mesh({0, 0, 0}, 1.0, 24, 48);
  open.indices.resize(open.indices.size() * 3 / 4);
  const auto [single, multi] = single_and_multi_threaded([&] {
    auto field = build_distance_field(open.positions, open.indices,
                                      {.voxel_res = 48, .close = 1, .band = 2.6, .sign = SignRule::Winding});
    return field.value().states;
  });
  EXPECT_EQ(single, multi);
  EXPECT_EQ(std::count(single.begin(), single.end(), CellState::Unclassified), 0);
}

}  // namespace
}  // namespace vorrel
