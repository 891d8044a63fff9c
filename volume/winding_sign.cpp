#include "volume/winding_sign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "base/parallel.h"
#include "volume/grid.h"
#include "volume/winding_number.h"

namespace vorrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kBrick = 16;

Vec3 cell_centre(const DistanceField& f, uint64_t x, uint64_t y, uint64_t z) {
  return f.origin + Vec3{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, static_cast<double>(z) + 0.5} *
                        f.cell_size;
}

CellState side(bool inside) { return inside ? CellState::Inside : CellState::Outside; }

double distance_to_segment(Vec3 q, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const double length2 = norm_squared(ab);
  const double t = length2 > 0.0 ? std::clamp(dot(q - a, ab) / length2, 0.0, 1.0) : 0.0;
  return norm(q - (a + ab * t));
}

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t v) {
  while (parent[v] != v) v = parent[v] = parent[parent[v]];
  return v;
}

// The caps that close the input: for every open edge a → b the triangle
// (b, a, apex), where the apex is the mean of the vertices of the edge's
// connected group of open edges. Each group is a cycle, so input and caps
// together form a closed surface; for a roughly planar hole the cone is close
// to the disk a person would fill the hole with.
struct Caps {
  // The cone of one group of open edges: triangles [first, first + count).
  struct Group {
    uint32_t first = 0, count = 0;
    Vec3 centre;          // the apex
    double radius = 0.0;  // largest distance from the apex to a corner
    double area = 0.0;    // Σ of its triangles' areas
  };
  // A ball around one cap triangle, to pass over it cheaply in proximity tests.
  struct Ball {
    Vec3 centre;
    double radius = 0.0;
  };
  std::vector<std::array<Vec3, 3>> triangles;  // grouped
  std::vector<Ball> balls;                     // one per triangle
  std::vector<Group> groups;

  double winding(Vec3 q) const {
    WindingSum sum;
    for (const auto& t : triangles) sum.add(q, t[0], t[1], t[2]);
    return sum.value();
  }
};

Caps cone_caps(std::span<const Vec3> positions, std::span<const OpenEdge> edges) {
  Caps caps;
  if (edges.empty()) return caps;
  std::vector<uint32_t> vertices;
  for (const OpenEdge& e : edges) vertices.insert(vertices.end(), {e.from, e.to});
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  const auto slot = [&](uint32_t v) {
    return static_cast<uint32_t>(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin());
  };
  std::vector<uint32_t> parent(vertices.size());
  std::iota(parent.begin(), parent.end(), 0u);
  for (const OpenEdge& e : edges) {
    const uint32_t a = find_root(parent, slot(e.from)), b = find_root(parent, slot(e.to));
    parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<Vec3> sums(vertices.size());
  std::vector<double> counts(vertices.size(), 0.0);
  for (const OpenEdge& e : edges) {
    const uint32_t root = find_root(parent, slot(e.from));
    sums[root] += positions[e.from];
    counts[root] += 1.0;
  }
  // Groups in the order of their smallest vertex, edges in their given order within.
  std::vector<std::pair<uint32_t, uint32_t>> by_group;
  for (uint32_t e = 0; e < edges.size(); ++e) by_group.push_back({find_root(parent, slot(edges[e].from)), e});
  std::sort(by_group.begin(), by_group.end());
  for (const auto& [root, e] : by_group) {
    const Vec3 apex = sums[root] / counts[root];
    if (caps.groups.empty() || caps.groups.back().centre != apex) {
      caps.groups.push_back({static_cast<uint32_t>(caps.triangles.size()), 0, apex});
    }
    Caps::Group& group = caps.groups.back();
    const Vec3 a = positions[edges[e].from], b = positions[edges[e].to];
    caps.triangles.push_back({b, a, apex});
    const Vec3 middle = (a + b + apex) / 3.0;
    caps.balls.push_back({middle, std::max({norm(a - middle), norm(b - middle), norm(apex - middle)})});
    ++group.count;
    group.radius = std::max({group.radius, norm(a - apex), norm(b - apex)});
    group.area += 0.5 * norm(cross(a - b, apex - b));
  }
  return caps;
}

// Cells [lo, hi) per axis.
struct Box {
  uint64_t lo[3], hi[3];
};

// Decides, cell by cell, the Unclassified cells that lie within half a
// diagonal of a cap or where the caps' winding number reaches 0.5 in size:
// there the closed surface's winding number does not tell the side. Boxes are
// passed over whole when no cap comes near the ball around the box and the
// caps' winding number at its centre, widened by the bound on its variation
// over the ball, stays below 0.5 in size; groups of caps far from the ball
// enter by a bound on their whole winding number there.
class NearCapCells {
 public:
  NearCapCells(DistanceField& f, const WindingNumberTree& tree, const Caps& caps)
      : f_(f), tree_(tree), caps_(caps) {}

  void classify(const Box& box) const {
    const double h = f_.cell_size;
    Vec3 centre, span;
    for (int axis = 0; axis < 3; ++axis) {
      centre[axis] = f_.origin[axis] + h * 0.5 * static_cast<double>(box.lo[axis] + box.hi[axis]);
      span[axis] = static_cast<double>(box.hi[axis] - box.lo[axis] - 1);
    }
    const double radius = 0.5 * h * norm(span);
    bool any = false;
    for_each_cell(box, [&](uint64_t i) { any |= f_.states[i] == CellState::Unclassified; });
    if (!any) return;
    if (clear(centre, radius)) return;
    if (radius == 0.0) {
      f_.states[box.lo[0] + f_.nx * (box.lo[1] + f_.ny * box.lo[2])] = side_of_cell(centre);
    } else {
      split(box);
    }
  }

 private:
  // Whether some cap comes within half a cell of the ball of `radius` around c.
  bool cap_near(Vec3 c, double radius) const {
    const double limit = radius + 0.5 * f_.cell_size;
    for (const Caps::Group& group : caps_.groups) {
      if (norm(c - group.centre) - group.radius > limit) continue;
      for (uint32_t t = group.first; t < group.first + group.count; ++t) {
        if (norm(c - caps_.balls[t].centre) - caps_.balls[t].radius > limit) continue;
        const auto& k = caps_.triangles[t];
        if (norm(c - closest_point_on_triangle(c, k[0], k[1], k[2])) <= limit) return true;
      }
    }
    return false;
  }

  // w = k − w_caps with the integer k of input and caps: the estimate fixes k
  // (its error is far below 0.5), and the exact w_caps decides the side even
  // where w is close to 0.5, as it is on the caps.
  CellState side_of_cell(Vec3 c) const {
    const double caps_winding = caps_.winding(c);
    const double k = std::round(tree_.estimate(c, kFarFieldOpening) + caps_winding);
    return side(k - caps_winding >= 0.5);
  }

  // Whether no cell centre within `radius` of c needs an evaluation of its own.
  bool clear(Vec3 c, double radius) const {
    if (cap_near(c, radius)) return false;
    // Near groups: the exact winding number at the centre, widened by
    // |∇w| ≤ Σ |b − a| / (4π·distance²) over their open edges a → b off the caps
    // (the gradient of a solid angle is a line integral over the boundary; the
    // cone's spokes cancel). Far groups: |w| ≤ area / (4π·distance²) over the ball.
    double gradient = 0.0, far = 0.0;
    WindingSum near;
    for (const Caps::Group& group : caps_.groups) {
      const double group_gap = norm(c - group.centre) - group.radius - radius;
      if (group_gap > std::max(group.radius, f_.half_diagonal)) {
        far += group.area / (4.0 * kPi * group_gap * group_gap);
        continue;
      }
      for (uint32_t t = group.first; t < group.first + group.count; ++t) {
        const auto& k = caps_.triangles[t];
        near.add(c, k[0], k[1], k[2]);
        if (radius == 0.0) continue;
        const double gap = distance_to_segment(c, k[0], k[1]) - radius;
        gradient += gap > 0.0 ? norm(k[1] - k[0]) / (4.0 * kPi * gap * gap) : std::numeric_limits<double>::infinity();
      }
    }
    return std::abs(near.value()) + far + radius * gradient < 0.5;
  }


  template <class Fn>
  void for_each_cell(const Box& box, Fn&& fn) const {
    for (uint64_t z = box.lo[2]; z < box.hi[2]; ++z) {
      for (uint64_t y = box.lo[1]; y < box.hi[1]; ++y) {
        for (uint64_t x = box.lo[0]; x < box.hi[0]; ++x) fn(x + f_.nx * (y + f_.ny * z));
      }
    }
  }

  // The eight (or fewer, along axes one cell wide) halves, in a fixed order.
  void split(const Box& box) const {
    uint64_t cut[3][3];
    int parts[3];
    for (int axis = 0; axis < 3; ++axis) {
      const uint64_t lo = box.lo[axis], hi = box.hi[axis];
      parts[axis] = hi - lo > 1 ? 2 : 1;
      cut[axis][0] = lo;
      cut[axis][1] = parts[axis] == 2 ? lo + (hi - lo) / 2 : hi;
      cut[axis][2] = hi;
    }
    for (int k = 0; k < parts[2]; ++k) {
      for (int j = 0; j < parts[1]; ++j) {
        for (int i = 0; i < parts[0]; ++i) {
          classify(Box{{cut[0][i], cut[1][j], cut[2][k]}, {cut[0][i + 1], cut[1][j + 1], cut[2][k + 1]}});
        }
      }
    }
  }

  DistanceField& f_;
  const WindingNumberTree& tree_;
  const Caps& caps_;
};

void classify_near_caps(DistanceField& f, const WindingNumberTree& tree, const Caps& caps) {
  if (caps.triangles.empty()) return;
  const uint64_t bx = (f.nx + kBrick - 1) / kBrick, by = (f.ny + kBrick - 1) / kBrick,
                 bz = (f.nz + kBrick - 1) / kBrick;
  const NearCapCells cells(f, tree, caps);
  parallel_for(0, bx * by * bz, [&](size_t b) {
    const uint64_t x = b % bx, y = (b / bx) % by, z = b / (bx * by);
    cells.classify(Box{{x * kBrick, y * kBrick, z * kBrick},
                       {std::min(f.nx, (x + 1) * kBrick), std::min(f.ny, (y + 1) * kBrick),
                        std::min(f.nz, (z + 1) * kBrick)}});
  });
}

// One evaluation per six-connected component of the cells still Unclassified:
// the winding number of input and caps is an integer k, constant on the
// component, and with the caps' share below 0.5 in size the cell is inside
// exactly when k ≥ 1.
void classify_components(DistanceField& f, const WindingNumberTree& tree, const Caps& caps) {
  const uint64_t nx = f.nx, ny = f.ny, count = f.states.size();
  for (uint64_t i = 0; i < count; ++i) {
    if (f.states[i] != CellState::Unclassified) continue;
    const Vec3 centre = cell_centre(f, i % nx, (i / nx) % ny, i / (nx * ny));
    const double closed = tree.estimate(centre, kFarFieldOpening) + caps.winding(centre);
    fill_component(f.states, f.nx, f.ny, f.nz, i, side(std::round(closed) >= 1.0));
  }
}

// Pockets of outside cells that the grid's exterior cannot reach (a nostril
// whose opening is narrower than a cell) become inside: a proxy wraps the
// input from outside and has no use for inner walls.
void fill_enclosed_pockets(DistanceField& f) {
  CellState* states = f.states.data();
  parallel_for_chunks(0, f.states.size(), [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      if (states[i] == CellState::Outside) states[i] = CellState::Unclassified;
    }
  });
  flood_fill_exterior(f.states, f.nx, f.ny, f.nz);
  mark_interior(f.states);
}

}  // namespace

void classify_by_winding(DistanceField& field, std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  const WindingNumberTree tree(positions, triangles);
  const std::vector<OpenEdge> open = find_open_edges(positions, triangles);
  const Caps caps = cone_caps(positions, open);
  classify_near_caps(field, tree, caps);
  classify_components(field, tree, caps);
  fill_enclosed_pockets(field);
}

}  // namespace vorrel
