#include "surface/remesh/reach.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"
#include "surface/remesh/workspace.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// Cell coordinates are held to 21 bits each so that three fit one key; faces
// beyond that range share the border cells, which costs tests, not answers.
constexpr int64_t kCellBias = int64_t{1} << 20;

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
  if (shared < 2 && triangles_clearly_apart(positions, a, b)) return true;
  return !triangles_intersect(positions, a, b);
}

uint64_t FaceReach::key(int64_t x, int64_t y, int64_t z) const {
  return (static_cast<uint64_t>(x) << 42) | (static_cast<uint64_t>(y) << 21) | static_cast<uint64_t>(z);
}

std::pair<int64_t, int64_t> FaceReach::cell_range(double lo, double hi) const {
  auto cell = [&](double value) {
    const double scaled = std::floor(value * inverse_cell_);
    const double clamped = std::clamp(scaled, -static_cast<double>(kCellBias), static_cast<double>(kCellBias - 1));
    return static_cast<int64_t>(clamped) + kCellBias;
  };
  return {cell(lo), cell(hi)};
}

// A box with a non-finite corner is in no cell: such a face cannot be tested
// (surface/intersections.h) and would otherwise span the whole key range.
template <class Fn>
void FaceReach::for_cells(const Box& box, Fn&& fn) const {
  if (!is_finite(box.lo) || !is_finite(box.hi)) return;
  const auto [x0, x1] = cell_range(box.lo.x, box.hi.x);
  const auto [y0, y1] = cell_range(box.lo.y, box.hi.y);
  const auto [z0, z1] = cell_range(box.lo.z, box.hi.z);
  for (int64_t x = x0; x <= x1; ++x) {
    for (int64_t y = y0; y <= y1; ++y) {
      for (int64_t z = z0; z <= z1; ++z) fn(key(x, y, z));
    }
  }
}

void FaceReach::build(const RemeshMesh& mesh) {
  const size_t n = mesh.triangles.size();
  boxes_.resize(n);
  parallel_for(0, n, [&](size_t t) {
    if (mesh.is_live(static_cast<uint32_t>(t))) boxes_[t] = face_box(mesh.positions, mesh.triangles[t]);
  });
  // Faces with a non-finite corner cannot be tested and are never listed.
  listed_.clear();
  append_where(0, n, listed_, [&](size_t t) -> std::optional<uint32_t> {
    if (!mesh.is_live(static_cast<uint32_t>(t)) || !is_finite(boxes_[t].lo) || !is_finite(boxes_[t].hi)) return {};
    return static_cast<uint32_t>(t);
  });
  // The cell edge is the mean largest box side (summed in index order): a
  // face touches a few cells and a cell lists a few faces.
  double sum = 0.0;
  listed_boxes_.resize(listed_.size());
  for (size_t i = 0; i < listed_.size(); ++i) {
    const Box& box = listed_boxes_[i] = boxes_[listed_[i]];
    sum += std::max({box.hi.x - box.lo.x, box.hi.y - box.lo.y, box.hi.z - box.lo.z});
  }
  const double mean = !listed_.empty() && sum > 0.0 ? sum / static_cast<double>(listed_.size()) : 1.0;
  grid_ = BoxGrid::build(listed_boxes_, std::isfinite(mean) ? mean : 1.0);
  inverse_cell_ = 1.0 / grid_.cell_size();
  added_.clear();
}

void FaceReach::insert(const RemeshMesh& mesh, uint32_t t) {
  if (t >= boxes_.size()) boxes_.resize(std::max<size_t>(t + size_t{1}, 2 * boxes_.size()));
  boxes_[t] = face_box(mesh.positions, mesh.triangles[t]);
  for_cells(boxes_[t], [&](uint64_t k) { added_[k].push_back(t); });
}

void FaceReach::near(const RemeshMesh& mesh, const Box& box, std::span<const uint32_t> excluded,
                     ReachScratch& scratch) const {
  std::vector<uint32_t>& out = scratch.near;
  std::vector<uint32_t>& seen = scratch.seen;
  out.clear();
  if (!is_finite(box.lo) || !is_finite(box.hi)) return;
  if (seen.size() < mesh.triangles.size()) seen.resize(mesh.triangles.size(), 0);
  if (++scratch.stamp == 0) {
    std::fill(seen.begin(), seen.end(), 0u);
    scratch.stamp = 1;
  }
  const uint32_t stamp = scratch.stamp;
  for (uint32_t t : excluded) seen[t] = stamp;
  auto visit = [&](uint32_t t) {
    if (seen[t] == stamp) return;
    seen[t] = stamp;
    if (mesh.is_live(t) && boxes_overlap(box, boxes_[t])) out.push_back(t);
  };
  grid_.for_each_near(box, [&](uint32_t item) { visit(listed_[item]); });
  if (!added_.empty()) {
    for_cells(box, [&](uint64_t k) {
      if (const auto extra = added_.find(k); extra != added_.end()) {
        for (uint32_t t : extra->second) visit(t);
      }
    });
  }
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
