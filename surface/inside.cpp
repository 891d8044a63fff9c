#include "surface/inside.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"
#include "base/predicates.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// Horizontal ray directions, in units of the tilt: tried in order until a ray
// misses every edge and corner. A ray hits one of them only when its line
// passes exactly through it, so a second attempt is already rare.
constexpr double kDirections[][2] = {{0.83, 0.41},  {-0.37, 0.91}, {0.29, -0.77}, {-0.71, -0.53},
                                     {0.97, -0.13}, {0.11, 0.99},  {-0.89, 0.23}, {0.47, 0.61},
                                     {-0.19, -0.95}, {0.67, -0.59}, {-0.57, 0.79}, {0.93, 0.31}};
constexpr int kAttempts = sizeof(kDirections) / sizeof(kDirections[0]);

Box column_of(Box b) {
  b.lo.z = b.hi.z = 0.0;
  return b;
}

}  // namespace

InsideTest::InsideTest(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                       std::span<const uint32_t> component_of_face)
    : positions_(positions),
      triangles_(triangles),
      labels_(component_of_face),
      boxes_(triangles.size()),
      footprints_(triangles.size()),
      usable_(triangles.size(), 0),
      columns_([&] {
        double extent_sum = 0.0, top = -INFINITY, bottom = INFINITY;
        size_t count = 0;
        for (size_t f = 0; f < triangles.size(); ++f) {
          const Triangle& t = triangles[f];
          if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
          boxes_[f] = triangle_box(positions[t[0]], positions[t[1]], positions[t[2]]);
          footprints_[f] = column_of(boxes_[f]);
          usable_[f] = 1;
          extent_sum += std::max(boxes_[f].hi.x - boxes_[f].lo.x, boxes_[f].hi.y - boxes_[f].lo.y);
          top = std::max(top, boxes_[f].hi.z);
          bottom = std::min(bottom, boxes_[f].lo.z);
          ++count;
        }
        if (count > 0) {
          tilt_ = 0.25 * extent_sum / static_cast<double>(count);
          top_ = top + std::max(1.0, top - bottom);
        }
        return FaceGrid(footprints_, usable_);
      }()) {}

bool InsideTest::cast(const Vec3& p, int attempt, uint32_t only, std::vector<uint32_t>& crossed,
                      std::vector<uint32_t>& touched) const {
  crossed.clear();
  touched.clear();
  const Vec3 end{p.x + tilt_ * kDirections[attempt][0], p.y + tilt_ * kDirections[attempt][1], std::max(top_, p.z)};
  const Box ray{{std::min(p.x, end.x), std::min(p.y, end.y), 0.0}, {std::max(p.x, end.x), std::max(p.y, end.y), 0.0}};
  // Within one column every face is met once already, so the owning-cell
  // check below is only needed when the ray crosses into a neighbour.
  const bool one_column = columns_.cell_of(ray.lo) == columns_.cell_of(ray.hi);
  bool clean = true;
  columns_.for_cells(ray, [&](uint64_t cell) {
    for (const uint32_t f : columns_.faces_in(cell)) {
      if (!clean) return;
      if (only != kAnyComponent && component(f) != only) continue;
      const Box& b = boxes_[f];
      if (b.hi.z < p.z || !boxes_overlap(footprints_[f], ray)) continue;
      // Visit each face once: in the cell holding the low corner of the overlap.
      const Vec3 corner{std::max(ray.lo.x, b.lo.x), std::max(ray.lo.y, b.lo.y), 0.0};
      if (!one_column && columns_.linear(columns_.cell_of(corner)) != cell) continue;
      const Triangle& t = triangles_[f];
      const Vec3 &a = positions_[t[0]], &bb = positions_[t[1]], &c = positions_[t[2]];
      const int side_p = orient3d(a, bb, c, p), side_end = orient3d(a, bb, c, end);
      if (side_p == 0 || side_end == 0) {
        if (segment_meets_triangle(a, bb, c, p, p)) {
          touched.push_back(component(f));
        } else if (side_p == 0 && side_end == 0 && segment_meets_triangle(a, bb, c, p, end)) {
          clean = false;  // the ray runs within the face's plane across it
        }
        continue;
      }
      if (side_p == side_end) continue;
      const int s1 = orient3d(p, end, a, bb), s2 = orient3d(p, end, bb, c), s3 = orient3d(p, end, c, a);
      if ((s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0)) {
        crossed.push_back(component(f));
      } else if (!((s1 > 0 || s2 > 0 || s3 > 0) && (s1 < 0 || s2 < 0 || s3 < 0))) {
        clean = false;  // through an edge or a corner
      }
    }
  });
  return clean;
}

std::vector<uint32_t> InsideTest::query(const Vec3& p, uint32_t only) const {
  std::vector<uint32_t> crossed, touched;
  bool clean = false;
  for (int attempt = 0; attempt < kAttempts && !clean; ++attempt) clean = cast(p, attempt, only, crossed, touched);
  // Should every ray graze an edge, the point is taken as lying on the surface
  // of the components it touched or crossed.
  std::sort(crossed.begin(), crossed.end());
  std::vector<uint32_t> result;
  for (size_t i = 0; i < crossed.size();) {
    size_t j = i;
    while (j < crossed.size() && crossed[j] == crossed[i]) ++j;
    if ((j - i) % 2 == 1 || !clean) result.push_back(crossed[i]);
    i = j;
  }
  result.insert(result.end(), touched.begin(), touched.end());
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

bool InsideTest::contains(const Vec3& p) const {
  std::vector<uint32_t> crossed, touched;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (cast(p, attempt, kAnyComponent, crossed, touched)) return !touched.empty() || crossed.size() % 2 == 1;
  }
  return true;  // every ray grazed an edge: p is taken as lying on the surface
}

bool InsideTest::encloses(const Vec3& p, uint32_t component) const { return !query(p, component).empty(); }

std::vector<uint32_t> InsideTest::enclosing_components(const Vec3& p) const { return query(p, kAnyComponent); }

}  // namespace vorrel
