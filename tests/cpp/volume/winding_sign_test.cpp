#include "volume/winding_sign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/cpp/support/volume_fixtures.h"
#include "volume/grid.h"
#include "volume/sdf.h"
#include "volume/winding_number.h"

namespace vorrel {
namespace {

using testing::box_mesh;
using testing::single_and_multi_threaded;
using testing::sphere_mesh;

DistanceField field_of(const Mesh& m, uint64_t close, SignRule sign) {
  auto field =
      build_distance_field(m.positions, m.indices, {.voxel_res = 16, .close = close, .band = 2.6, .sign = sign});
  EXPECT_TRUE(field.ok());
  return std::move(field.value());
}

CellState state_at(const DistanceField& f, Vec3 p) {
  const auto cell = [&](int axis) { return static_cast<uint64_t>((p[axis] - f.origin[axis]) / f.cell_size); };
  return vorrel::state_at(f, cell(0), cell(1), cell(2));
}

TEST(WindingSign, ClosedCubeMatchesTheFloodFill) {
  const Mesh cube = box_mesh(0.0, 1.0);
  const DistanceField flood = field_of(cube, 0, SignRule::Flood);
  const DistanceField winding = field_of(cube, 0, SignRule::Winding);
  EXPECT_EQ(testing::dense_states(flood), testing::dense_states(winding));
  EXPECT_EQ(testing::dense_values(flood), testing::dense_values(winding));
}

TEST(WindingSign, OpenBoxWithAHoleWiderThanTheClosingRadiusBecomesSolid) {
  const Mesh open = box_mesh(0.0, 1.0, true);  // the hole is 16 cells wide
  const DistanceField flood = field_of(open, 1, SignRule::Flood);
  const DistanceField winding = field_of(open, 1, SignRule::Winding);
  const std::vector<CellState> flood_states = testing::dense_states(flood);
  EXPECT_EQ(std::count(flood_states.begin(), flood_states.end(), CellState::Inside), 0);  // a hollow shell
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 0.5}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 0.85}), CellState::Inside);
  EXPECT_EQ(state_at(winding, {0.5, 0.5, 1.2}), CellState::Outside);  // above the hole
  EXPECT_EQ(state_at(winding, {-0.2, 0.5, 0.5}), CellState::Outside);
  const std::vector<CellState> winding_states = testing::dense_states(winding);
  EXPECT_EQ(std::count(winding_states.begin(), winding_states.end(), CellState::Unclassified), 0);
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
    return testing::dense_states(field.value());
  });
  EXPECT_EQ(single, multi);
  EXPECT_EQ(std::count(single.begin(), single.end(), CellState::Unclassified), 0);
}

// Appends `part` to `m`, turned inside out when `reversed`.
void append(Mesh& m, const Mesh& part, bool reversed = false) {
  const auto base = static_cast<uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), part.positions.begin(), part.positions.end());
  for (Triangle t : part.indices) {
    for (uint32_t& v : t) v += base;
    if (reversed) std::swap(t[1], t[2]);
    m.indices.push_back(t);
  }
}

// A sphere without the triangles whose centroid satisfies `cut`.
template <class Cut>
Mesh cut_sphere(Cut&& cut) {
  const Mesh whole = sphere_mesh({0.05, -0.03, 0.02}, 1.0, 12, 24);
  Mesh m;
  m.positions = whole.positions;
  for (const Triangle& t : whole.indices) {
    const Vec3 c = (whole.positions[t[0]] + whole.positions[t[1]] + whole.positions[t[2]]) / 3.0;
    if (!cut(c)) m.indices.push_back(t);
  }
  return m;
}

// The rule cell by cell: a cell off the band is inside where the exact winding
// number at its centre is at least 0.5, and outside cells that the grid's
// exterior cannot reach through outside cells become inside. Cells whose
// winding number lies within `tie` of 0.5 are returned as Unclassified: there
// rounding may take either side.
std::vector<CellState> reference_states(const Mesh& m, const DistanceField& f, double tie) {
  const WindingNumberTree tree(m.positions, m.indices);
  std::vector<CellState> states = testing::dense_states(f);
  std::vector<bool> tied(states.size(), false);
  for (uint64_t i = 0; i < states.size(); ++i) {
    if (states[i] == CellState::Surface) continue;
    const Vec3 c = f.origin + Vec3{static_cast<double>(i % f.nx) + 0.5, static_cast<double>((i / f.nx) % f.ny) + 0.5,
                                   static_cast<double>(i / (f.nx * f.ny)) + 0.5} *
                                  f.cell_size;
    const double w = tree.exact(c);
    tied[i] = std::abs(w - 0.5) <= tie;
    states[i] = w >= 0.5 ? CellState::Unclassified : CellState::Outside;  // Unclassified stands for inside here
  }
  for (CellState& s : states) {
    if (s == CellState::Outside) {
      s = CellState::Unclassified;
    } else if (s == CellState::Unclassified) {
      s = CellState::Inside;
    }
  }
  flood_fill_exterior(states, f.nx, f.ny, f.nz);
  mark_interior(states);
  for (uint64_t i = 0; i < states.size(); ++i) {
    if (tied[i]) states[i] = CellState::Unclassified;
  }
  return states;
}

// Open and multi-part inputs whose caps are crossed by the segments between
// cell centres in every way: a hole in the plane of a layer of centres, a cap
// whose edges the segments meet (both too close to count), a saddle-shaped hole (cells where the caps'
// winding number exceeds 0.5 off the caps), several holes, and cavities that
// become pockets, with and without outside cells near a cap.
TEST(WindingSign, AgreesWithTheExactWindingNumberCellByCell) {
  struct Case {
    std::string name;
    Mesh mesh;
    uint64_t res;
  };
  std::vector<Case> cases;
  // 16 cells along x: the missing top face at z = 8.5 cells lies in the plane of a layer of centres.
  Mesh flat = box_mesh(0.0, 1.0, true);
  for (Vec3& p : flat.positions) p.z *= 8.5 / 16.0;
  cases.push_back({"hole in a plane of centres", flat, 16});
  // The cap's diagonals pass through columns of centres: crossings on its edges.
  cases.push_back({"hole crossed on the cap's edges", box_mesh(0.0, 1.0, true), 16});
  cases.push_back({"saddle-shaped hole", cut_sphere([](Vec3 c) { return c.z > 1.6 * (c.x * c.x - c.y * c.y) + 0.1; }), 24});
  cases.push_back({"three holes", cut_sphere([](Vec3 c) { return c.z > 0.8 || c.x > 0.85 || c.y < -0.8; }), 24});
  Mesh cavity = box_mesh(-1.0, 1.0);
  append(cavity, box_mesh(-0.5, 0.5), true);  // a closed hollow inside the closed box
  cases.push_back({"closed cavity", cavity, 20});
  Mesh open_cavity = box_mesh(-1.0, 1.0);
  append(open_cavity, box_mesh(-0.5, 0.5, true), true);  // the hollow has a hole in its ceiling
  cases.push_back({"open cavity", open_cavity, 20});
  // A hollow so flat that all its cells off the band lie within half a cell of its cap.
  Mesh flat_hollow = box_mesh(-1.0, 1.0);
  Mesh slot = box_mesh(-0.2, 0.2, true);
  for (Vec3& p : slot.positions) p.z = p.z > 0.0 ? 0.16 : 0.0;
  append(flat_hollow, slot, true);
  cases.push_back({"hollow near its cap only", flat_hollow, 20});
  Mesh nested = box_mesh(-1.0, 1.0);
  for (Triangle& t : nested.indices) std::swap(t[1], t[2]);  // an inside-out shell around an open box
  append(nested, box_mesh(-0.5, 0.5, true));
  cases.push_back({"open box in an inside-out shell", nested, 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_distance_field(c.mesh.positions, c.mesh.indices,
                                      {.voxel_res = c.res, .close = 1, .band = 2.6, .sign = SignRule::Winding});
    ASSERT_TRUE(built.ok());
    const DistanceField& f = built.value();
    const std::vector<CellState> expected = reference_states(c.mesh, f, 1e-9);
    const std::vector<CellState> states = testing::dense_states(f);
    uint64_t differing = 0, compared = 0;
    for (uint64_t i = 0; i < states.size(); ++i) {
      if (expected[i] == CellState::Unclassified) continue;
      ++compared;
      differing += states[i] != expected[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "of " << compared << " cells";
    EXPECT_EQ(std::count(states.begin(), states.end(), CellState::Unclassified), 0);
  }
}

}  // namespace
}  // namespace vorrel
