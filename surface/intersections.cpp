#include "surface/intersections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "base/parallel.h"
#include "base/predicates.h"
#include "surface/face_grid.h"

namespace vorrel {
namespace {

// ---- Exact closed-set tests on points -------------------------------------
//
// Coplanar configurations are decided in the three axis-aligned projections:
// a projection maps the points' plane (or line) onto the axis plane either
// one-to-one or onto a line, so two coplanar sets that meet in space meet in
// every projection, and sets that do not meet are apart in at least the
// projections that are one-to-one. Requiring all three therefore decides
// exactly without choosing a projection.

int orient_dropping(int axis, const Vec3& a, const Vec3& b, const Vec3& c) {
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  return orient2d(a[u], a[v], b[u], b[v], c[u], c[v]);
}

// p lies in the bounding box of a and b in the projection; with p collinear
// with a and b this means p lies on the segment ab.
bool in_box_dropping(int axis, const Vec3& a, const Vec3& b, const Vec3& p) {
  for (int k = 1; k <= 2; ++k) {
    const int c = (axis + k) % 3;
    if (p[c] < std::min(a[c], b[c]) || p[c] > std::max(a[c], b[c])) return false;
  }
  return true;
}

// Closed segments p1p2 and q1q2 meet in the projection (either may be a point).
bool segments_meet_dropping(int axis, const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2) {
  const int o1 = orient_dropping(axis, p1, p2, q1), o2 = orient_dropping(axis, p1, p2, q2);
  const int o3 = orient_dropping(axis, q1, q2, p1), o4 = orient_dropping(axis, q1, q2, p2);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && in_box_dropping(axis, p1, p2, q1)) || (o2 == 0 && in_box_dropping(axis, p1, p2, q2)) ||
         (o3 == 0 && in_box_dropping(axis, q1, q2, p1)) || (o4 == 0 && in_box_dropping(axis, q1, q2, p2));
}

// Closed segment pq meets closed triangle abc in the projection. A triangle
// that projects onto a line is the union of its edges there.
bool segment_meets_triangle_dropping(int axis, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p,
                                     const Vec3& q) {
  const int turn = orient_dropping(axis, a, b, c);
  if (turn != 0 && turn * orient_dropping(axis, a, b, p) >= 0 && turn * orient_dropping(axis, b, c, p) >= 0 &&
      turn * orient_dropping(axis, c, a, p) >= 0) {
    return true;
  }
  return segments_meet_dropping(axis, p, q, a, b) || segments_meet_dropping(axis, p, q, b, c) ||
         segments_meet_dropping(axis, p, q, c, a);
}

bool collinear(const Vec3& a, const Vec3& b, const Vec3& c) {
  return orient_dropping(0, a, b, c) == 0 && orient_dropping(1, a, b, c) == 0 && orient_dropping(2, a, b, c) == 0;
}

// Closed segments in space.
bool segments_meet(const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2) {
  if (orient3d(p1, p2, q1, q2) != 0) return false;
  for (int axis = 0; axis < 3; ++axis) {
    if (!segments_meet_dropping(axis, p1, p2, q1, q2)) return false;
  }
  return true;
}

// Closed segment pq meets closed triangle abc in space.
// `flat` says whether a, b, c are collinear.
bool segment_meets_flagged_triangle(const Vec3& a, const Vec3& b, const Vec3& c, bool flat, const Vec3& p,
                                    const Vec3& q) {
  if (flat) return segments_meet(p, q, a, b) || segments_meet(p, q, b, c) || segments_meet(p, q, c, a);
  const int side_p = orient3d(a, b, c, p), side_q = orient3d(a, b, c, q);
  if (side_p * side_q > 0) return false;
  if (side_p == 0 && side_q == 0) {
    for (int axis = 0; axis < 3; ++axis) {
      if (!segment_meets_triangle_dropping(axis, a, b, c, p, q)) return false;
    }
    return true;
  }
  // The segment meets the plane in one point, which lies in the triangle
  // exactly when the line pq passes no edge on opposite sides.
  const int s1 = orient3d(p, q, a, b), s2 = orient3d(p, q, b, c), s3 = orient3d(p, q, c, a);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// All three of p, q, r strictly on one side of the plane through a, b, c.
bool strictly_one_side(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q, const Vec3& r) {
  const int sp = orient3d(a, b, c, p);
  if (sp == 0) return false;
  return orient3d(a, b, c, q) == sp && orient3d(a, b, c, r) == sp;
}

// Closed triangles meet. Their common part is convex; an extreme point of it
// lies on an edge of one of them (inside both relative interiors it could be
// moved along the planes' common line or plane), so they meet exactly when
// one of the six edges meets the other triangle.
bool closed_meet(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q, const Vec3& r) {
  if (strictly_one_side(a, b, c, p, q, r) || strictly_one_side(p, q, r, a, b, c)) return false;
  const bool abc_flat = collinear(a, b, c), pqr_flat = collinear(p, q, r);
  return segment_meets_flagged_triangle(p, q, r, pqr_flat, a, b) || segment_meets_flagged_triangle(p, q, r, pqr_flat, b, c) ||
         segment_meets_flagged_triangle(p, q, r, pqr_flat, c, a) || segment_meets_flagged_triangle(a, b, c, abc_flat, p, q) ||
         segment_meets_flagged_triangle(a, b, c, abc_flat, q, r) || segment_meets_flagged_triangle(a, b, c, abc_flat, r, p);
}

bool repeats_corner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

// The corners of b not shared with a lie strictly on one side of a's plane,
// by a margin far above the rounding error of the plane test. The normal's
// rounding error grows with the product of a's edge lengths, not with the
// normal's own length (which vanishes for a sliver), so the margin uses the
// cube of the largest distance involved.
bool clearly_beside(std::span<const Vec3> p, const Triangle& a, const Triangle& b) {
  const Vec3 origin = p[a[0]];
  const Vec3 n = cross(p[a[1]] - origin, p[a[2]] - origin);
  // Compared squared, so no square root is taken.
  const double reach2 = std::max({norm_squared(p[a[1]] - origin), norm_squared(p[a[2]] - origin),
                                  norm_squared(p[b[0]] - origin), norm_squared(p[b[1]] - origin),
                                  norm_squared(p[b[2]] - origin)});
  const double margin2 = 1e-18 * reach2 * reach2 * reach2;
  // Below about 1e-50 or above 1e50 the squares leave the range of doubles:
  // then only the exact test decides.
  if (!(margin2 > 0.0 && margin2 < INFINITY)) return false;
  int above = 0, below = 0, free = 0;
  for (uint32_t v : b) {
    if (v == a[0] || v == a[1] || v == a[2]) continue;
    ++free;
    const double side = dot(n, p[v] - origin);
    const bool clear = side * side > margin2;
    above += clear && side > 0.0;
    below += clear && side < 0.0;
  }
  return free > 0 && (above == free || below == free);
}

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A face's unnormalized normal, as clearly_beside computes it, and the
// diagonal of its box: two faces whose boxes overlap lie within the sum of
// their diagonals of each other, which bounds the distances the margin needs.
struct FacePlane {
  Vec3 normal;
  double diagonal;
};

// clearly_beside with the planes found once per face and the distances
// bounded by the diagonals: a larger margin than clearly_beside's, so never
// a shortcut it would not take.
bool clearly_beside_planes(std::span<const Vec3> p, std::span<const FacePlane> planes, std::span<const Triangle> faces,
                           uint32_t a, uint32_t b) {
  const double reach = planes[a].diagonal + planes[b].diagonal;
  const double margin2 = 1e-18 * reach * reach * reach * reach * reach * reach;
  if (!(margin2 > 0.0 && margin2 < INFINITY)) return false;
  const Triangle& ta = faces[a];
  const Vec3 origin = p[ta[0]];
  int above = 0, below = 0, free = 0;
  for (uint32_t v : faces[b]) {
    if (v == ta[0] || v == ta[1] || v == ta[2]) continue;
    ++free;
    const double side = dot(planes[a].normal, p[v] - origin);
    const bool clear = side * side > margin2;
    above += clear && side > 0.0;
    below += clear && side < 0.0;
  }
  return free > 0 && (above == free || below == free);
}

// The cell of each testable box's low corner. The cell of a point is monotone
// in each coordinate, so the cell holding the low corner of two boxes' overlap
// is the componentwise maximum of their low cells.
std::vector<std::array<uint32_t, 3>> low_cells(std::span<const Box> boxes, std::span<const uint8_t> testable,
                                               const FaceGrid& grid) {
  std::vector<std::array<uint32_t, 3>> low_cell(boxes.size());
  parallel_for_or_serial(0, boxes.size(), [&](size_t f) {
    if (testable[f]) low_cell[f] = grid.cell_of(boxes[f].lo);
  });
  return low_cell;
}

// Whether `cell` holds the low corner of the overlap of boxes i and j, the one
// cell in which the pair is tested.
bool owned_by(const FaceGrid& grid, std::span<const std::array<uint32_t, 3>> low_cell, uint64_t cell, uint32_t i,
              uint32_t j) {
  const std::array<uint32_t, 3> &ci = low_cell[i], &cj = low_cell[j];
  return grid.linear({std::max(ci[0], cj[0]), std::max(ci[1], cj[1]), std::max(ci[2], cj[2])}) == cell;
}

// The float shortcut both ways, then the exact test.
bool pair_intersects(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                     std::span<const FacePlane> planes, uint32_t i, uint32_t j) {
  return !clearly_beside_planes(positions, planes, triangles, i, j) &&
         !clearly_beside_planes(positions, planes, triangles, j, i) &&
         triangles_intersect(positions, triangles[i], triangles[j]);
}

// The pairs found per chunk, joined and sorted, so the order never depends on
// how the work was split.
std::vector<FacePair> sorted_pairs(const std::vector<std::vector<FacePair>>& found) {
  std::vector<FacePair> pairs;
  for (const std::vector<FacePair>& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  parallel_sort(pairs.begin(), pairs.end(), [](const FacePair& a, const FacePair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return pairs;
}

// Faces per parallel work item; fixed so the split never depends on the pool.
constexpr size_t kFacesPerChunk = 256;

// The pairs found from the faces in `queries` (ascending). A pair is reported
// from its smaller face when both are queries (`is_query` marks them).
std::vector<FacePair> collect_pairs(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                    std::span<const uint8_t> testable, std::span<const Box> boxes,
                                    std::span<const FacePlane> planes, const FaceGrid& grid,
                                    std::span<const uint32_t> queries, std::span<const uint8_t> is_query) {
  const std::vector<std::array<uint32_t, 3>> low_cell = low_cells(boxes, testable, grid);
  const size_t chunks = (queries.size() + kFacesPerChunk - 1) / kFacesPerChunk;
  std::vector<std::vector<FacePair>> found(chunks);
  parallel_for(0, chunks, [&](size_t chunk) {
    const size_t end = std::min(queries.size(), (chunk + 1) * kFacesPerChunk);
    std::vector<FacePair>& out = found[chunk];
    for (size_t q = chunk * kFacesPerChunk; q < end; ++q) {
      const uint32_t i = queries[q];
      if (!testable[i]) continue;
      const Box& bi = boxes[i];
      grid.for_cells(bi, [&](uint64_t cell) {
        for (const uint32_t j : grid.faces_in(cell)) {
          if (j == i) continue;
          if (j < i && is_query[j]) continue;
          const Box& bj = boxes[j];
          if (!boxes_overlap(bi, bj)) continue;
          if (owned_by(grid, low_cell, cell, i, j) && pair_intersects(positions, triangles, planes, i, j)) {
            out.push_back({std::min(i, j), std::max(i, j)});
          }
        }
      });
    }
  });
  return sorted_pairs(found);
}

// Cells per parallel work item of the search over every pair; fixed so the
// split never depends on the pool.
constexpr size_t kCellsPerChunk = 1024;

// A face listed in the cell being searched: its box, and on which axes its
// low cell is the searched cell.
struct CellEntry {
  Box box;
  uint32_t face;
  uint8_t low_here;  // bit k: the box's low corner lies in the cell's slab along axis k
};

// The entries of one cell, sorted by the box's low x, or none when the cell
// owns no pair. Every listed face's low cell is at or below the cell in each
// coordinate, so the cell holds the low corner of a pair's overlap exactly when
// on each axis one of the two low cells equals the cell's coordinate; the
// componentwise maximum of the listed low cells is then the cell itself.
void cell_entries(const FaceGrid& grid, std::span<const std::array<uint32_t, 3>> low_cell, std::span<const Box> boxes,
                  uint64_t cell, std::span<const uint32_t> faces, std::vector<CellEntry>& entries) {
  entries.clear();
  std::array<uint32_t, 3> top{0, 0, 0};
  for (const uint32_t f : faces) {
    for (int k = 0; k < 3; ++k) top[k] = std::max(top[k], low_cell[f][k]);
  }
  if (grid.linear(top) != cell) return;
  for (const uint32_t f : faces) {
    uint8_t low_here = 0;
    for (int k = 0; k < 3; ++k) low_here |= static_cast<uint8_t>(low_cell[f][k] == top[k]) << k;
    entries.push_back({boxes[f], f, low_here});
  }
  std::sort(entries.begin(), entries.end(), [](const CellEntry& a, const CellEntry& b) {
    return a.box.lo.x != b.box.lo.x ? a.box.lo.x < b.box.lo.x : a.face < b.face;
  });
}

// Every intersecting pair, found cell by cell: the faces listed in a cell are
// tested against each other, and a pair only in the cell that holds the low
// corner of the two boxes' overlap. Within a cell the boxes are swept along x,
// so a box is only compared with those starting before it ends.
std::vector<FacePair> collect_all_pairs(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                        std::span<const uint8_t> testable, std::span<const Box> boxes,
                                        std::span<const FacePlane> planes, const FaceGrid& grid) {
  const std::vector<std::array<uint32_t, 3>> low_cell = low_cells(boxes, testable, grid);
  const size_t chunks = (grid.cell_count() + kCellsPerChunk - 1) / kCellsPerChunk;
  std::vector<std::vector<FacePair>> found(chunks);
  parallel_for(0, chunks, [&](size_t chunk) {
    const uint64_t end = std::min<uint64_t>(grid.cell_count(), (chunk + 1) * kCellsPerChunk);
    std::vector<CellEntry> entries;
    for (uint64_t cell = chunk * kCellsPerChunk; cell < end; ++cell) {
      const std::span<const uint32_t> faces = grid.faces_in(cell);
      if (faces.size() < 2) continue;
      cell_entries(grid, low_cell, boxes, cell, faces, entries);
      for (size_t a = 0; a < entries.size(); ++a) {
        const CellEntry& ea = entries[a];
        for (size_t b = a + 1; b < entries.size() && entries[b].box.lo.x <= ea.box.hi.x; ++b) {
          const CellEntry& eb = entries[b];
          if ((ea.low_here | eb.low_here) != 7) continue;
          if (!boxes_overlap(ea.box, eb.box)) continue;
          const uint32_t i = std::min(ea.face, eb.face), j = std::max(ea.face, eb.face);
          if (pair_intersects(positions, triangles, planes, i, j)) found[chunk].push_back({i, j});
        }
      }
    }
  });
  return sorted_pairs(found);
}

// Which faces can be tested, their bounding boxes and planes.
void prepare(std::span<const Vec3> positions, std::span<const Triangle> triangles, std::vector<uint8_t>& testable,
             std::vector<Box>& boxes, std::vector<FacePlane>& planes) {
  testable.assign(triangles.size(), 0);
  boxes.assign(triangles.size(), Box{});
  planes.resize(triangles.size());
  parallel_for_or_serial(0, triangles.size(), [&](size_t f) {
    const Triangle& t = triangles[f];
    if (repeats_corner(t)) return;
    for (const uint32_t v : t) {
      if (v >= positions.size() || !finite(positions[v])) return;
    }
    boxes[f] = triangle_box(positions[t[0]], positions[t[1]], positions[t[2]]);
    planes[f] = {cross(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]),
                 norm(boxes[f].hi - boxes[f].lo)};
    testable[f] = 1;
  });
}

}  // namespace

bool triangles_clearly_apart(std::span<const Vec3> positions, const Triangle& a, const Triangle& b) {
  return clearly_beside(positions, a, b) || clearly_beside(positions, b, a);
}

bool triangles_intersect(std::span<const Vec3> positions, const Triangle& a, const Triangle& b) {
  if (repeats_corner(a) || repeats_corner(b)) return false;
  for (int k = 0; k < 3; ++k) {
    if (!finite(positions[a[k]]) || !finite(positions[b[k]])) return false;
  }
  int shared = 0;
  std::array<bool, 3> a_shared{}, b_shared{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (a[i] == b[j]) {
        ++shared;
        a_shared[i] = b_shared[j] = true;
      }
    }
  }
  auto at = [&](uint32_t v) -> const Vec3& { return positions[v]; };
  if (shared == 0) {
    return closed_meet(at(a[0]), at(a[1]), at(a[2]), at(b[0]), at(b[1]), at(b[2]));
  }
  if (shared == 3) return true;
  // Rotate each face so its shared corners come first.
  auto rotated = [](const Triangle& t, const std::array<bool, 3>& marked, int lead) {
    for (int r = 0; r < 3; ++r) {
      bool ok = true;
      for (int k = 0; k < lead; ++k) ok = ok && marked[(r + k) % 3];
      if (ok) return Triangle{t[r], t[(r + 1) % 3], t[(r + 2) % 3]};
    }
    return t;
  };
  if (shared == 2) {
    const Triangle ra = rotated(a, a_shared, 2), rb = rotated(b, b_shared, 2);
    const Vec3 &u = at(ra[0]), &w = at(ra[1]), &p = at(ra[2]), &q = at(rb[2]);
    if (orient3d(u, w, p, q) != 0) return false;
    for (int axis = 0; axis < 3; ++axis) {
      if (orient_dropping(axis, u, w, p) * orient_dropping(axis, u, w, q) > 0) return true;
    }
    return false;
  }
  const Triangle ra = rotated(a, a_shared, 1), rb = rotated(b, b_shared, 1);
  const Vec3 &v = at(ra[0]), &a1 = at(ra[1]), &a2 = at(ra[2]), &b1 = at(rb[1]), &b2 = at(rb[2]);
  // A face whose other corners lie strictly on one side of the other face's
  // plane meets that plane only at the shared corner.
  const int side1 = orient3d(v, a1, a2, b1);
  if (side1 != 0 && orient3d(v, a1, a2, b2) == side1) return false;
  const int side2 = orient3d(v, b1, b2, a1);
  if (side2 != 0 && orient3d(v, b1, b2, a2) == side2) return false;
  return segment_meets_triangle(v, b1, b2, a1, a2) || segment_meets_triangle(v, a1, a2, b1, b2);
}

bool closed_triangles_meet(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q, const Vec3& r) {
  return closed_meet(a, b, c, p, q, r);
}

bool segment_meets_triangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q) {
  return segment_meets_flagged_triangle(a, b, c, collinear(a, b, c), p, q);
}

std::vector<FacePair> find_self_intersections(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  std::vector<uint8_t> testable;
  std::vector<Box> boxes;
  std::vector<FacePlane> planes;
  prepare(positions, triangles, testable, boxes, planes);
  const FaceGrid grid(boxes, testable);
  return collect_all_pairs(positions, triangles, testable, boxes, planes, grid);
}

std::vector<FacePair> find_self_intersections_among(std::span<const Vec3> positions,
                                                    std::span<const Triangle> triangles,
                                                    std::span<const uint32_t> faces) {
  std::vector<uint8_t> is_query(triangles.size(), 0);
  for (const uint32_t f : faces) {
    if (f < triangles.size()) is_query[f] = 1;
  }
  std::vector<uint32_t> queries;
  for (size_t f = 0; f < is_query.size(); ++f) {
    if (is_query[f]) queries.push_back(static_cast<uint32_t>(f));
  }
  if (queries.empty()) return {};
  std::vector<uint8_t> testable;
  std::vector<Box> boxes;
  std::vector<FacePlane> planes;
  prepare(positions, triangles, testable, boxes, planes);
  // Only faces near a query can pair with one: leave the rest out of the grid.
  Box reach{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (const uint32_t f : queries) {
    if (!testable[f]) continue;
    for (int k = 0; k < 3; ++k) {
      reach.lo[k] = std::min(reach.lo[k], boxes[f].lo[k]);
      reach.hi[k] = std::max(reach.hi[k], boxes[f].hi[k]);
    }
  }
  std::vector<uint8_t> in_grid(testable.size(), 0);
  parallel_for_or_serial(0, testable.size(), [&](size_t f) { in_grid[f] = testable[f] && boxes_overlap(boxes[f], reach); });
  const FaceGrid grid(boxes, in_grid);
  return collect_pairs(positions, triangles, in_grid, boxes, planes, grid, queries, is_query);
}

}  // namespace vorrel
