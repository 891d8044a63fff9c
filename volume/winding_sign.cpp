#include "volume/winding_sign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstring>
#include <numeric>
#include <optional>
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

double square(double x) { return x * x; }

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
  // The cone of one group of open edges: triangles [first, first + count),
  // corners [first_corner, first_corner + corner_count) (the apex last).
  struct Group {
    uint32_t first = 0, count = 0;
    Vec3 centre;          // the apex
    double radius = 0.0;  // largest distance from the apex to a corner
    double area = 0.0;    // Σ of its triangles' areas
    uint32_t first_corner = 0, corner_count = 0;
  };
  // The corners seen from a query point: offsets and their lengths.
  struct View {
    std::vector<Vec3> offsets;
    std::vector<double> lengths;
  };
  // A ball around one cap triangle, to pass over it cheaply in proximity tests.
  struct Ball {
    Vec3 centre;
    double radius = 0.0;
  };
  std::vector<std::array<Vec3, 3>> triangles;  // grouped
  std::vector<Ball> balls;                     // one per triangle
  std::vector<Group> groups;
  std::vector<Vec3> corners;                   // per group: its rim's vertices, then its apex
  std::vector<std::array<uint32_t, 2>> rims;   // per triangle (b, a, apex): b and a among its group's corners

  // Adds the group's triangles seen from q to `sum`, with every corner's
  // offset and length taken once: the rim's vertices are shared by two
  // triangles each and the apex by all.
  void add_group(Vec3 q, const Group& group, WindingSum& sum, View& view) const {
    view.offsets.resize(group.corner_count);
    view.lengths.resize(group.corner_count);
    for (uint32_t i = 0; i < group.corner_count; ++i) {
      view.offsets[i] = corners[group.first_corner + i] - q;
      view.lengths[i] = norm(view.offsets[i]);
    }
    const uint32_t apex = group.corner_count - 1;
    for (uint32_t t = group.first; t < group.first + group.count; ++t) {
      const auto [b, a] = rims[t];
      sum.add(view.offsets[b], view.offsets[a], view.offsets[apex], view.lengths[b], view.lengths[a],
              view.lengths[apex]);
    }
  }

  double winding(Vec3 q) const {
    WindingSum sum;
    View view;
    for (const Group& group : groups) add_group(q, group, sum, view);
    return sum.value();
  }

  // The change of the closed surface's winding number from p to q, the
  // centres of two cells adjacent along `axis` that both lie farther than half
  // a diagonal from the input (so the segment between them crosses caps only):
  // +1 for every cap crossed from its front to its back, −1 the other way.
  // Nothing when the segment passes so near a cap's plane or edge that the
  // rounding of the tests could decide it.
  std::optional<int> crossings(Vec3 p, Vec3 q, int axis) const {
    const Vec3 middle = (p + q) * 0.5;
    const double reach = 0.5 * norm(q - p);
    int change = 0;
    for (const Group& group : groups) {
      if (norm(middle - group.centre) > group.radius + reach) continue;
      for (uint32_t t = group.first; t < group.first + group.count; ++t) {
        if (norm(middle - balls[t].centre) > balls[t].radius + reach) continue;
        const std::optional<int> crossed = crossing(triangles[t], p, q, axis);
        if (!crossed) return std::nullopt;
        change += *crossed;
      }
    }
    return change;
  }

 private:
  // Far above the rounding of the products below (a few units of 1e-16
  // relative), so that every sign taken is the sign of the exact value.
  static constexpr double kTolerance = 1e-9;

  // ±1 when the segment p → q crosses triangle k's interior, 0 when it misses
  // it, nothing when that is too close to tell.
  static std::optional<int> crossing(const std::array<Vec3, 3>& k, Vec3 p, Vec3 q, int axis) {
    const Vec3 e1 = k[1] - k[0], e2 = k[2] - k[0];
    const Vec3 normal = cross(e1, e2);
    if (normal == Vec3{}) return 0;  // corners on a line: no solid angle from anywhere, nothing to cross
    const double scale = norm(e1) * norm(e2);
    const double from_p = dot(normal, p - k[0]), from_q = dot(normal, q - k[0]);
    if (std::abs(from_p) <= kTolerance * scale * norm(p - k[0]) ||
        std::abs(from_q) <= kTolerance * scale * norm(q - k[0])) {
      return std::nullopt;
    }
    if ((from_p > 0.0) == (from_q > 0.0)) return 0;
    // The segment runs along `axis`: it meets the triangle where p, projected
    // along that axis, lies on one side of all three projected edges.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    int positive = 0;
    for (int i = 0; i < 3; ++i) {
      const Vec3 a = k[i], b = k[(i + 1) % 3];
      const double x = (b[u] - a[u]) * (p[v] - a[v]), y = (b[v] - a[v]) * (p[u] - a[u]);
      if (std::abs(x - y) <= kTolerance * (std::abs(x) + std::abs(y))) return std::nullopt;
      positive += x > y ? 1 : 0;
    }
    if (positive != 0 && positive != 3) return 0;
    return from_p > 0.0 ? 1 : -1;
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
  std::vector<std::array<uint32_t, 2>> ends;  // per triangle: the vertices b and a
  for (const auto& [root, e] : by_group) {
    const Vec3 apex = sums[root] / counts[root];
    if (caps.groups.empty() || caps.groups.back().centre != apex) {
      caps.groups.push_back({static_cast<uint32_t>(caps.triangles.size()), 0, apex});
    }
    Caps::Group& group = caps.groups.back();
    const Vec3 a = positions[edges[e].from], b = positions[edges[e].to];
    caps.triangles.push_back({b, a, apex});
    ends.push_back({edges[e].to, edges[e].from});
    const Vec3 middle = (a + b + apex) / 3.0;
    caps.balls.push_back({middle, std::max({norm(a - middle), norm(b - middle), norm(apex - middle)})});
    ++group.count;
    group.radius = std::max({group.radius, norm(a - apex), norm(b - apex)});
    group.area += 0.5 * norm(cross(a - b, apex - b));
  }
  caps.rims.resize(caps.triangles.size());
  for (Caps::Group& group : caps.groups) {
    std::vector<uint32_t> rim;
    for (uint32_t t = group.first; t < group.first + group.count; ++t) rim.insert(rim.end(), ends[t].begin(), ends[t].end());
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
    const auto corner = [&](uint32_t v) {
      return static_cast<uint32_t>(std::lower_bound(rim.begin(), rim.end(), v) - rim.begin());
    };
    for (uint32_t t = group.first; t < group.first + group.count; ++t) {
      caps.rims[t] = {corner(ends[t][0]), corner(ends[t][1])};
    }
    group.first_corner = static_cast<uint32_t>(caps.corners.size());
    group.corner_count = static_cast<uint32_t>(rim.size() + 1);
    for (const uint32_t v : rim) caps.corners.push_back(positions[v]);
    caps.corners.push_back(group.centre);
  }
  return caps;
}

// Cells [lo, hi) per axis.
struct Box {
  uint64_t lo[3], hi[3];
};

// A cell whose side is decided on its own: its index and the caps' winding
// number at its centre.
struct PendingCell {
  uint64_t index = 0;
  double caps_winding = 0.0;
};

// Finds the Unclassified cells that lie within half a cell of a cap or where
// the caps' winding number may reach 0.5 in size: there the closed surface's
// winding number alone does not tell the side. Boxes are passed over whole
// when no cap comes near the ball around the box and the caps' winding number
// at its centre, widened by the bound on its variation over the ball, stays
// below 0.5 in size; groups of caps far from the ball enter by a bound on
// their whole winding number there.
class PendingCellSearch {
 public:
  PendingCellSearch(const DistanceField& f, const Caps& caps) : f_(f), caps_(caps) {}

  void collect(const Box& box, std::vector<PendingCell>& found, Caps::View& view) const {
    const double h = f_.cell_size;
    Vec3 centre, span;
    for (int axis = 0; axis < 3; ++axis) {
      centre[axis] = f_.origin[axis] + h * 0.5 * static_cast<double>(box.lo[axis] + box.hi[axis]);
      span[axis] = static_cast<double>(box.hi[axis] - box.lo[axis] - 1);
    }
    const double radius = 0.5 * h * norm(span);
    bool any = false;
    for_each_cell(box, [&](uint64_t i) { any |= f_.build_states[i] == CellState::Unclassified; });
    if (!any) return;
    if (radius > 0.0) {
      if (!clear(centre, radius, view)) split(box, found, view);
      return;
    }
    // One cell: the sum over the near groups decides, and a pending cell
    // completes it with the far groups.
    WindingSum sum;
    const double far = add_near_groups(centre, 0.0, sum, nullptr, view);
    if (std::abs(sum.value()) + far < 0.5 && !cap_near(centre, 0.0)) return;
    if (far > 0.0) add_far_groups(centre, sum, view);
    found.push_back({box.lo[0] + f_.nx * (box.lo[1] + f_.ny * box.lo[2]), sum.value()});
  }

 private:
  // Whether some cap comes within half a cell of the ball of `radius` around c.
  bool cap_near(Vec3 c, double radius) const {
    const double limit = radius + 0.5 * f_.cell_size;
    const auto beyond = [&](Vec3 centre, double reach) { return norm_squared(c - centre) > square(reach + limit); };
    for (const Caps::Group& group : caps_.groups) {
      if (beyond(group.centre, group.radius)) continue;
      for (uint32_t t = group.first; t < group.first + group.count; ++t) {
        if (beyond(caps_.balls[t].centre, caps_.balls[t].radius)) continue;
        const auto& k = caps_.triangles[t];
        if (norm_squared(c - closest_point_on_triangle(c, k[0], k[1], k[2])) <= limit * limit) return true;
      }
    }
    return false;
  }

  // Whether a group lies so far from the ball of `radius` around c that a
  // bound on its whole winding number stands in for its sum.
  bool far_group(const Caps::Group& group, Vec3 c, double radius) const {
    return norm(c - group.centre) - group.radius - radius > std::max(group.radius, f_.half_diagonal);
  }

  // Adds the near groups' triangles to `sum` and returns the far groups' bound
  // |w| ≤ area / (4π·distance²) over the ball. With `gradient`, also adds up
  // |∇w| ≤ Σ |b − a| / (4π·distance²) over the near groups' open edges a → b
  // (the gradient of a solid angle is a line integral over the boundary; the
  // cone's spokes cancel).
  double add_near_groups(Vec3 c, double radius, WindingSum& sum, double* gradient, Caps::View& view) const {
    double far = 0.0;
    for (const Caps::Group& group : caps_.groups) {
      if (far_group(group, c, radius)) {
        const double gap = norm(c - group.centre) - group.radius - radius;
        far += group.area / (4.0 * kPi * gap * gap);
        continue;
      }
      caps_.add_group(c, group, sum, view);
      if (gradient == nullptr) continue;
      for (uint32_t t = group.first; t < group.first + group.count; ++t) {
        const auto& k = caps_.triangles[t];
        const double gap = distance_to_segment(c, k[0], k[1]) - radius;
        *gradient += gap > 0.0 ? norm(k[1] - k[0]) / (4.0 * kPi * gap * gap) : std::numeric_limits<double>::infinity();
      }
    }
    return far;
  }

  void add_far_groups(Vec3 c, WindingSum& sum, Caps::View& view) const {
    for (const Caps::Group& group : caps_.groups) {
      if (far_group(group, c, 0.0)) caps_.add_group(c, group, sum, view);
    }
  }

  // Whether no cell centre within `radius` of c needs to be decided on its own.
  bool clear(Vec3 c, double radius, Caps::View& view) const {
    if (cap_near(c, radius)) return false;
    double gradient = 0.0;
    WindingSum near;
    const double far = add_near_groups(c, radius, near, &gradient, view);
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
  void split(const Box& box, std::vector<PendingCell>& found, Caps::View& view) const {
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
          collect(Box{{cut[0][i], cut[1][j], cut[2][k]}, {cut[0][i + 1], cut[1][j + 1], cut[2][k + 1]}}, found, view);
        }
      }
    }
  }

  const DistanceField& f_;
  const Caps& caps_;
};

// The pending cells in ascending index order. Bricks of 16³ cells are searched
// in parallel, each into its own list.
std::vector<PendingCell> find_pending_cells(const DistanceField& f, const Caps& caps) {
  if (caps.triangles.empty()) return {};
  const uint64_t bx = (f.nx + kBrick - 1) / kBrick, by = (f.ny + kBrick - 1) / kBrick,
                 bz = (f.nz + kBrick - 1) / kBrick;
  const PendingCellSearch search(f, caps);
  const std::vector<std::vector<PendingCell>> per_brick =
      parallel_collect<std::vector<PendingCell>>(bx * by * bz, [&](size_t b) {
        const uint64_t x = b % bx, y = (b / bx) % by, z = b / (bx * by);
        std::vector<PendingCell> found;
        Caps::View view;
        search.collect(Box{{x * kBrick, y * kBrick, z * kBrick},
                           {std::min(f.nx, (x + 1) * kBrick), std::min(f.ny, (y + 1) * kBrick),
                            std::min(f.nz, (z + 1) * kBrick)}},
                       found, view);
        return found;
      });
  std::vector<PendingCell> pending;
  for (const auto& found : per_brick) pending.insert(pending.end(), found.begin(), found.end());
  parallel_sort(pending.begin(), pending.end(),
                [](const PendingCell& a, const PendingCell& b) { return a.index < b.index; });
  return pending;
}

// The position of a cell in the pending cells (sorted by index), if it is one.
std::optional<size_t> find_pending(std::span<const PendingCell> pending, uint64_t cell) {
  const auto it = std::lower_bound(pending.begin(), pending.end(), cell,
                                   [](const PendingCell& p, uint64_t c) { return p.index < c; });
  if (it == pending.end() || it->index != cell) return std::nullopt;
  return static_cast<size_t>(it - pending.begin());
}

// The six face neighbours of a cell that exist, with the axis they lie along.
template <class Fn>
void for_each_neighbour(const DistanceField& f, uint64_t i, Fn&& fn) {
  const uint64_t x = i % f.nx, y = (i / f.nx) % f.ny, z = i / (f.nx * f.ny);
  const uint64_t step[3] = {1, f.nx, f.nx * f.ny}, at[3] = {x, y, z}, size[3] = {f.nx, f.ny, f.nz};
  for (int axis = 0; axis < 3; ++axis) {
    if (at[axis] > 0) fn(i - step[axis], axis);
    if (at[axis] + 1 < size[axis]) fn(i + step[axis], axis);
  }
}

// Decides the pending cells: w = k − w_caps with the integer winding number k
// of input and caps. Within each six-connected group of pending cells, k is
// evaluated once (the estimate plus the exact w_caps, rounded: the estimate's
// error is far below 0.5) and carried from cell to cell by counting the caps
// that the segments between their centres cross; a segment too close to a
// cap's edge to count evaluates k afresh. The groups are walked one after
// another in index order; the side of every cell is that of the exact w, so
// the order does not matter.
// Returns whether each pending cell is inside.
std::vector<bool> decide_pending_cells(DistanceField& f, const WindingNumberTree& tree, const Caps& caps,
                                       std::span<const PendingCell> pending) {
  const size_t n = pending.size();
  const auto centre_of = [&](uint64_t i) { return cell_centre(f, i % f.nx, (i / f.nx) % f.ny, i / (f.nx * f.ny)); };
  const auto evaluate = [&](size_t s) {
    return std::llround(tree.estimate(centre_of(pending[s].index), kFarFieldOpening) + pending[s].caps_winding);
  };
  std::vector<int64_t> k(n);
  std::vector<bool> known(n, false);
  std::vector<size_t> queue;
  for (size_t seed = 0; seed < n; ++seed) {
    if (known[seed]) continue;
    k[seed] = evaluate(seed);
    known[seed] = true;
    queue.assign(1, seed);
    for (size_t head = 0; head < queue.size(); ++head) {
      const size_t s = queue[head];
      for_each_neighbour(f, pending[s].index, [&](uint64_t cell, int axis) {
        const std::optional<size_t> t = find_pending(pending, cell);
        if (!t || known[*t]) return;
        const std::optional<int> change = caps.crossings(centre_of(pending[s].index), centre_of(cell), axis);
        k[*t] = change ? k[s] + *change : evaluate(*t);
        known[*t] = true;
        queue.push_back(*t);
      });
    }
  }
  std::vector<bool> inside(n);
  for (size_t s = 0; s < n; ++s) {
    inside[s] = static_cast<double>(k[s]) - pending[s].caps_winding >= 0.5;
    f.build_states[pending[s].index] = side(inside[s]);
  }
  return inside;
}

// The first Unclassified cell at or after `from`, or the cell count.
uint64_t next_unclassified(const DistanceField& f, uint64_t from) {
  static_assert(static_cast<unsigned char>(CellState::Unclassified) == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(f.build_states.data());
  const void* found = std::memchr(bytes + from, 0, f.build_states.size() - from);
  return found == nullptr ? f.build_states.size() : static_cast<uint64_t>(static_cast<const unsigned char*>(found) - bytes);
}

// One evaluation per six-connected component of the cells still Unclassified:
// the winding number of input and caps is an integer k, constant on the
// component, and with the caps' share below 0.5 in size the cell is inside
// exactly when k ≥ 1. The exterior is the component of cell 0. Outside
// components other than the exterior are enclosed pockets when no pending cell
// is outside to link them with it; they are then filled Inside at once.
// Returns whether some other component was left Outside.
bool classify_components(DistanceField& f, const WindingNumberTree& tree, const Caps& caps,
                         bool pending_outside) {
  bool other_outside = false;
  for (uint64_t i = next_unclassified(f, 0); i < f.build_states.size(); i = next_unclassified(f, i + 1)) {
    const Vec3 centre = cell_centre(f, i % f.nx, (i / f.nx) % f.ny, i / (f.nx * f.ny));
    const double closed = tree.estimate(centre, kFarFieldOpening) + caps.winding(centre);
    const bool inside = std::round(closed) >= 1.0 || (i != 0 && !pending_outside);
    other_outside |= i != 0 && !inside;
    fill_component(f.build_states, f.nx, f.ny, f.nz, i, side(inside));
  }
  return other_outside;
}

// Pockets of outside cells that the grid's exterior cannot reach (a nostril
// whose opening is narrower than a cell) become inside: a proxy wraps the
// input from outside and has no use for inner walls. The general case floods
// the exterior again.
void fill_enclosed_pockets(DistanceField& f) {
  CellState* states = f.build_states.data();
  parallel_for_chunks(0, f.build_states.size(), [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      if (states[i] == CellState::Outside) states[i] = CellState::Unclassified;
    }
  });
  flood_fill_exterior(f.build_states, f.nx, f.ny, f.nz);
  mark_interior(f.build_states);
}

// The pockets when the only Outside component is the exterior: outside pending
// cells that no chain of outside pending cells links to it. The exterior's
// cells are then the Outside cells that are not pending.
void fill_pending_pockets(DistanceField& f, std::span<const PendingCell> pending, const std::vector<bool>& inside) {
  std::vector<bool> reached(pending.size(), false);
  std::vector<size_t> queue;
  for (size_t s = 0; s < pending.size(); ++s) {
    if (inside[s]) continue;
    for_each_neighbour(f, pending[s].index, [&](uint64_t cell, int) {
      if (!reached[s] && f.build_states[cell] == CellState::Outside && !find_pending(pending, cell)) {
        reached[s] = true;
        queue.push_back(s);
      }
    });
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    for_each_neighbour(f, pending[queue[head]].index, [&](uint64_t cell, int) {
      const std::optional<size_t> t = find_pending(pending, cell);
      if (t && !inside[*t] && !reached[*t]) {
        reached[*t] = true;
        queue.push_back(*t);
      }
    });
  }
  for (size_t s = 0; s < pending.size(); ++s) {
    if (!inside[s] && !reached[s]) f.build_states[pending[s].index] = CellState::Inside;
  }
}

}  // namespace

void classify_by_winding(DistanceField& field, std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  // The tree and the search for pending cells need nothing of each other.
  std::optional<WindingNumberTree> built;
  Caps caps;
  std::vector<PendingCell> pending;
  parallel_invoke([&] { built.emplace(positions, triangles); },
                  [&] {
                    caps = cone_caps(positions, find_open_edges(positions, triangles));
                    pending = find_pending_cells(field, caps);
                  });
  const WindingNumberTree& tree = *built;
  const std::vector<bool> inside = decide_pending_cells(field, tree, caps, pending);
  const bool pending_outside = std::find(inside.begin(), inside.end(), false) != inside.end();
  const bool exterior_outside = !field.build_states.empty() && field.build_states[0] == CellState::Unclassified;
  const bool other_outside = classify_components(field, tree, caps, pending_outside);
  if (!pending_outside) return;
  if (exterior_outside && field.build_states[0] == CellState::Outside && !other_outside) {
    fill_pending_pockets(field, pending, inside);
  } else {
    fill_enclosed_pockets(field);
  }
}

}  // namespace vorrel
