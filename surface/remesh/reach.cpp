#include "surface/remesh/reach.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/parallel.h"
#include "base/predicates.h"
#include "surface/remesh/workspace.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// The cell edge in mean face box sides. An edit's query box spans a few
// faces; cells of two box sides keep it to two or three cells per axis, where
// cells of one side make the query visit each face in up to eight cells.
constexpr double kCellsPerMeanBox = 2.0;

// Faces sharing an edge whose unit normals meet at a cosine below this fold
// back by more than 120°.
constexpr double kFoldCosine = -0.5;

int shared_corners(const Triangle& a, const Triangle& b) {
  int shared = 0;
  for (uint32_t c : a) shared += (c == b[0] || c == b[1] || c == b[2]) ? 1 : 0;
  return shared;
}

bool has_directed_edge(const Triangle& t, uint32_t from, uint32_t to) {
  for (int i = 0; i < 3; ++i) {
    if (t[i] == from && t[(i + 1) % 3] == to) return true;
  }
  return false;
}

Vec3 unit_normal(std::span<const Vec3> positions, const Triangle& t) {
  const Vec3 n = cross(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]);
  const double length = norm(n);
  return length > 0.0 ? n / length : n;
}

bool has_corner(const Triangle& t, uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

Box union_box(const Box& a, const Box& b) {
  return {{std::min(a.lo.x, b.lo.x), std::min(a.lo.y, b.lo.y), std::min(a.lo.z, b.lo.z)},
          {std::max(a.hi.x, b.hi.x), std::max(a.hi.y, b.hi.y), std::max(a.hi.z, b.hi.z)}};
}

bool finite_corners(std::span<const Vec3> positions, const Triangle& t) {
  return is_finite(positions[t[0]]) && is_finite(positions[t[1]]) && is_finite(positions[t[2]]);
}

// Whether the plane through the edge (x[i], x[i+1]) and the direction `up`
// from x[i] has x's third corner strictly on one side and every corner of y
// strictly on the other, except a corner y shares with x lying on the plane.
// Then x lies in one closed half-space and y meets it only at corners the two
// faces share. The plane is given by three float points, so the exact signs
// decide; `up` only needs to leave the plane well conditioned.
bool edge_plane_separates(std::span<const Vec3> positions, const Triangle& x, int i, const Triangle& y, Vec3 up) {
  const Vec3& u = positions[x[i]];
  const Vec3& w = positions[x[(i + 1) % 3]];
  const Vec3 q = u + up;
  const int side = orient3d(u, w, q, positions[x[(i + 2) % 3]]);
  if (side == 0) return false;
  for (uint32_t c : y) {
    const int s = orient3d(u, w, q, positions[c]);
    if (s == -side) continue;
    if (s == 0 && has_corner(x, c)) continue;
    return false;
  }
  return true;
}

// A normal of t scaled to its longest edge: a direction off t's edges at the
// scale of the face, so the planes through them are not needlessly thin.
Vec3 scaled_normal(std::span<const Vec3> positions, const Triangle& t) {
  const Vec3 e0 = positions[t[1]] - positions[t[0]], e1 = positions[t[2]] - positions[t[0]];
  const Vec3 n = cross(e0, e1);
  const double length = norm(n);
  const double scale = std::sqrt(std::max({norm_squared(e0), norm_squared(e1), norm_squared(e1 - e0)}));
  return length > 0.0 ? n * (scale / length) : n;
}

// An exact certificate that two faces sharing at most one corner meet at
// most in that corner: a plane through an edge of either face, standing on
// that face, with the faces on its two sides. Two faces of one smooth sheet
// that only touch at a corner, or lie apart in one plane (where the
// shortcut by the faces' own planes cannot decide), are almost always
// separated like this; then no exact intersection test is needed.
bool separated_by_edge_plane(std::span<const Vec3> positions, const Triangle& a, const Triangle& b) {
  if (!finite_corners(positions, a) || !finite_corners(positions, b)) return false;
  const Vec3 up_a = scaled_normal(positions, a), up_b = scaled_normal(positions, b);
  if (norm_squared(up_a) == 0.0 || norm_squared(up_b) == 0.0 || !is_finite(up_a) || !is_finite(up_b)) return false;
  for (int i = 0; i < 3; ++i) {
    if (edge_plane_separates(positions, a, i, b, up_a) || edge_plane_separates(positions, b, i, a, up_b)) return true;
  }
  return false;
}

}  // namespace

bool faces_compatible(std::span<const Vec3> positions, const Triangle& a, const Triangle& b) {
  const int shared = shared_corners(a, b);
  if (shared == 3) return false;
  if (shared == 2) {
    for (int i = 0; i < 3; ++i) {
      if (has_directed_edge(b, a[i], a[(i + 1) % 3])) return false;
    }
    const Vec3 na = unit_normal(positions, a), nb = unit_normal(positions, b);
    if (dot(na, nb) < kFoldCosine) return false;
    // Two faces in different planes through a shared edge meet only on that
    // edge, and coplanar ones folded onto each other have normals that the
    // fold test above refuses; flat faces are left to the exact test.
    if (norm_squared(na) > 0.0 && norm_squared(nb) > 0.0) return true;
  }
  if (shared < 2 && (triangles_clearly_apart(positions, a, b) || separated_by_edge_plane(positions, a, b))) return true;
  return !triangles_intersect(positions, a, b);
}

int64_t FaceReach::cell_of(double coordinate, int axis) const {
  const double u = std::floor((coordinate - origin_[axis]) * inverse_cell_);
  // Written so that NaN lands in cell 0 rather than in an undefined cast.
  if (!(u > 0.0)) return 0;
  return static_cast<int64_t>(std::min(u, static_cast<double>(n_[axis] - 1)));
}

FaceReach::CellRange FaceReach::cells_of(const float lo[3], const float hi[3]) const {
  CellRange range;
  for (int axis = 0; axis < 3; ++axis) {
    range.lo[axis] = cell_of(lo[axis], axis);
    range.hi[axis] = cell_of(hi[axis], axis);
  }
  return range;
}

// fn(cell index) for every cell of the range, x fastest.
template <class Fn>
void FaceReach::for_cells(const CellRange& range, Fn&& fn) const {
  for (int64_t z = range.lo[2]; z <= range.hi[2]; ++z) {
    for (int64_t y = range.lo[1]; y <= range.hi[1]; ++y) {
      const int64_t row = n_[0] * (y + n_[1] * z);
      for (int64_t x = range.lo[0]; x <= range.hi[0]; ++x) fn(static_cast<size_t>(row + x));
    }
  }
}

namespace {

// The float at or below x, and at or above it; beyond the float range the
// infinity on that side.
float float_below(double x) {
  constexpr float kMax = std::numeric_limits<float>::max();
  if (x >= kMax) return kMax;
  if (x <= -kMax) return -INFINITY;
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? std::nextafter(f, -INFINITY) : f;
}

float float_above(double x) { return -float_below(-x); }

// A face with a non-finite corner cannot be tested (surface/intersections.h)
// and is never listed.
bool listable(const Box& box) { return is_finite(box.lo) && is_finite(box.hi); }

// Cells allowed per listed face: the grid stays within a small multiple of
// the entries whatever the faces' sizes against the extent.
constexpr double kMaxCellsPerFace = 4.0;

}  // namespace

void FaceReach::build(const RemeshMesh& mesh) {
  const size_t n = mesh.triangles.size();
  boxes_.resize(n);
  parallel_for(0, n, [&](size_t t) {
    if (mesh.is_live(static_cast<uint32_t>(t))) boxes_[t] = face_box(mesh.positions, mesh.triangles[t]);
  });
  std::vector<uint32_t> listed;
  append_where(0, n, listed, [&](size_t t) -> std::optional<uint32_t> {
    if (!mesh.is_live(static_cast<uint32_t>(t)) || !listable(boxes_[t])) return {};
    return static_cast<uint32_t>(t);
  });
  // The cell edge is kCellsPerMeanBox times the mean largest box side
  // (summed in index order): a face touches a few cells and a cell lists a
  // few faces.
  double sum = 0.0;
  Box bounds{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (uint32_t t : listed) {
    const Box& box = boxes_[t];
    sum += std::max({box.hi.x - box.lo.x, box.hi.y - box.lo.y, box.hi.z - box.lo.z});
    for (int axis = 0; axis < 3; ++axis) {
      bounds.lo[axis] = std::min(bounds.lo[axis], box.lo[axis]);
      bounds.hi[axis] = std::max(bounds.hi[axis], box.hi[axis]);
    }
  }
  double cell = !listed.empty() && sum > 0.0 ? kCellsPerMeanBox * sum / static_cast<double>(listed.size()) : 1.0;
  if (!std::isfinite(cell) || !(cell > 0.0)) cell = 1.0;
  origin_ = listed.empty() ? Vec3{} : bounds.lo;
  // Extents beyond the double range (corners near its ends) get one cell.
  double extent[3] = {0.0, 0.0, 0.0};
  for (int axis = 0; axis < 3; ++axis) {
    if (!listed.empty()) extent[axis] = bounds.hi[axis] - bounds.lo[axis];
  }
  const bool finite_extent = std::isfinite(extent[0]) && std::isfinite(extent[1]) && std::isfinite(extent[2]);
  const double budget = kMaxCellsPerFace * static_cast<double>(std::max<size_t>(listed.size(), 8));
  auto cells_along = [&](int axis) { return std::floor(extent[axis] / cell) + 1.0; };
  while (finite_extent && std::isfinite(cell) && cells_along(0) * cells_along(1) * cells_along(2) > budget) {
    cell *= std::max(1.25, std::cbrt(cells_along(0) * cells_along(1) * cells_along(2) / budget));
  }
  const bool single = !finite_extent || !std::isfinite(cell);
  inverse_cell_ = single ? 0.0 : 1.0 / cell;
  for (int axis = 0; axis < 3; ++axis) n_[axis] = single ? 1 : static_cast<int64_t>(cells_along(axis));
  // Counting sort of the entries by cell, faces in increasing order within a cell.
  listings_.assign(n, 0);
  const std::vector<Entry> made = [&] {
    std::vector<Entry> entries(listed.size());
    parallel_for(0, listed.size(), [&](size_t i) { entries[i] = listed_entry(listed[i]); });
    return entries;
  }();
  const size_t cells = static_cast<size_t>(n_[0] * n_[1] * n_[2]);
  starts_.assign(cells + 1, 0);
  for (const Entry& e : made) for_cells(cells_of(e.lo, e.hi), [&](size_t c) { ++starts_[c + 1]; });
  for (size_t c = 0; c < cells; ++c) starts_[c + 1] += starts_[c];
  entries_.resize(starts_[cells]);
  std::vector<uint64_t> fill(starts_.begin(), starts_.end() - 1);
  for (const Entry& e : made) for_cells(cells_of(e.lo, e.hi), [&](size_t c) { entries_[fill[c]++] = e; });
  added_in_.assign(cells, kNoEntry);
  // The arrays keep their storage for the next pass.
  for (size_t i = 0; i < used_; ++i) added_[i].clear();
  used_ = 0;
}

FaceReach::Entry FaceReach::listed_entry(uint32_t t) {
  const Box& box = boxes_[t];
  return {{float_below(box.lo.x), float_below(box.lo.y), float_below(box.lo.z)},
          {float_above(box.hi.x), float_above(box.hi.y), float_above(box.hi.z)},
          t,
          listings_[t]};
}

void FaceReach::insert(const RemeshMesh& mesh, uint32_t t) {
  if (t >= boxes_.size()) {
    const size_t size = std::max<size_t>(t + size_t{1}, 2 * boxes_.size());
    boxes_.resize(size);
    listings_.resize(size, 0);
  }
  boxes_[t] = face_box(mesh.positions, mesh.triangles[t]);
  ++listings_[t];
  if (!listable(boxes_[t])) return;
  const Entry entry = listed_entry(t);
  for_cells(cells_of(entry.lo, entry.hi), [&](size_t c) {
    if (added_in_[c] == kNoEntry) {
      if (used_ == added_.size()) added_.emplace_back();
      added_in_[c] = static_cast<uint32_t>(used_++);
    }
    added_[added_in_[c]].push_back(entry);
  });
}

void FaceReach::near(const RemeshMesh& mesh, const Box& box, std::span<const uint32_t> excluded,
                     ReachScratch& scratch) const {
  std::vector<uint32_t>& out = scratch.near;
  out.clear();
  if (!is_finite(box.lo) || !is_finite(box.hi) || added_in_.empty()) return;
  // The query box in single precision rounded outward, so the entry test
  // keeps every face whose box meets the query.
  const float lo[3] = {float_below(box.lo.x), float_below(box.lo.y), float_below(box.lo.z)};
  const float hi[3] = {float_above(box.hi.x), float_above(box.hi.y), float_above(box.hi.z)};
  const CellRange range = cells_of(lo, hi);
  // Cell coordinates of cell c: x fastest.
  auto visit = [&](const Entry& e, const int64_t at[3]) {
    if (e.lo[0] > hi[0] || e.hi[0] < lo[0] || e.lo[1] > hi[1] || e.hi[1] < lo[1] || e.lo[2] > hi[2] ||
        e.hi[2] < lo[2]) {
      return;
    }
    // The common part's low corner lies in this cell on an axis where the
    // cell is the query's first or holds the entry's low side.
    for (int axis = 0; axis < 3; ++axis) {
      if (at[axis] != range.lo[axis] && cell_of(e.lo[axis], axis) != at[axis]) return;
    }
    if (listings_[e.face] == e.listing && mesh.is_live(e.face)) out.push_back(e.face);
  };
  int64_t at[3];
  for (at[2] = range.lo[2]; at[2] <= range.hi[2]; ++at[2]) {
    for (at[1] = range.lo[1]; at[1] <= range.hi[1]; ++at[1]) {
      for (at[0] = range.lo[0]; at[0] <= range.hi[0]; ++at[0]) {
        const size_t c = static_cast<size_t>(at[0] + n_[0] * (at[1] + n_[1] * at[2]));
        for (uint64_t i = starts_[c]; i < starts_[c + 1]; ++i) visit(entries_[i], at);
        if (added_in_[c] != kNoEntry) {
          for (const Entry& e : added_[added_in_[c]]) visit(e, at);
        }
      }
    }
  }
  std::sort(out.begin(), out.end());
  std::vector<uint32_t>& skip = scratch.excluded;
  skip.assign(excluded.begin(), excluded.end());
  std::sort(skip.begin(), skip.end());
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](uint32_t t) { return std::binary_search(skip.begin(), skip.end(), t); }),
            out.end());
}

bool edit_is_valid(const RemeshMesh& mesh, const FaceReach& reach, std::span<const Triangle> added,
                   std::span<const uint32_t> replaced, ReachScratch& scratch) {
  const std::span<const Vec3> positions = mesh.positions;
  if (added.empty()) return true;
  for (const Triangle& a : added) {
    if (a[0] == a[1] || a[1] == a[2] || a[2] == a[0]) return false;
    if (norm_squared(cross(positions[a[1]] - positions[a[0]], positions[a[2]] - positions[a[0]])) == 0.0) return false;
  }
  for (size_t i = 0; i < added.size(); ++i) {
    for (size_t j = i + 1; j < added.size(); ++j) {
      if (!faces_compatible(positions, added[i], added[j])) return false;
    }
  }
  // One query for the whole edit: its faces lie close together.
  Box all = face_box(positions, added[0]);
  for (const Triangle& a : added) all = union_box(all, face_box(positions, a));
  reach.near(mesh, all, replaced, scratch);
  for (size_t i = 0; i < added.size(); ++i) {
    const Triangle& a = added[i];
    const Box box = face_box(positions, a);
    // The other faces on each of a's edges (a face sharing an edge shares
    // its two corners, so its box overlaps a's), and the sum of their unit
    // normals: a face pointing away from it is turned against its
    // neighbours, which the validity guard would count as a fault.
    int others[3] = {0, 0, 0};
    Vec3 around{};
    auto count_edges = [&](const Triangle& t) {
      bool neighbour = false;
      for (int k = 0; k < 3; ++k) {
        if (has_corner(t, a[k]) && has_corner(t, a[(k + 1) % 3])) ++others[k], neighbour = true;
      }
      if (neighbour) around += unit_normal(positions, t);
    };
    for (size_t j = 0; j < added.size(); ++j) {
      if (j != i) count_edges(added[j]);
    }
    for (uint32_t t : scratch.near) {
      if (!boxes_overlap(box, reach.box(t))) continue;
      const Triangle& other = mesh.triangles[t];
      count_edges(other);
      if (!faces_compatible(positions, a, other)) return false;
    }
    if (others[0] > 1 || others[1] > 1 || others[2] > 1) return false;
    if (dot(unit_normal(positions, a), around) < 0.0) return false;
  }
  return true;
}

}  // namespace vorrel
