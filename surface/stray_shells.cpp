/*
 * Flags each proxy component that wraps part of the input mesh, then deletes the faces of the
 * others and compacts the vertex list. A component counts as wrapping when the inside test
 * encloses a used input vertex, or, failing that, when one of its faces meets an input triangle.
 * Components are judged in parallel: each reads shared, read-only data (component boxes, x-sorted
 * input vertices, input triangle boxes) and writes only its own flag. Removal then rebuilds the
 * face and vertex lists serially, so the output order follows the input order.
 */
#include "surface/stray_shells.h"

#include <algorithm>
#include <cmath>

#include "base/parallel.h"
#include "surface/face_grid.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// Closed box test: a point on a face of the box counts as inside.
bool inside_box(const Box& b, const Vec3& p) {
  return p.x >= b.lo.x && p.x <= b.hi.x && p.y >= b.lo.y && p.y <= b.hi.y && p.z >= b.lo.z && p.z <= b.hi.z;
}

// Inverted bounds, so the first grow takes the other box's bounds exactly.
Box empty_box() { return {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}}; }

void grow(Box& box, const Box& by) {
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = std::min(box.lo[k], by.lo[k]);
    box.hi[k] = std::max(box.hi[k], by.hi[k]);
  }
}

// Some face of component `c` meets an input triangle.
bool touches_input(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                   const FaceComponents& components, uint32_t c, const Box& reach,
                   std::span<const Vec3> source_positions, std::span<const Triangle> source_triangles,
                   std::span<const Box> source_boxes) {
  // Only input triangles whose boxes overlap the component's box go into the grid; if none
  // overlap, no face can meet the input and the grid is never built.
  std::vector<uint8_t> near(source_triangles.size(), 0);
  bool any = false;
  for (size_t f = 0; f < source_triangles.size(); ++f) {
    near[f] = boxes_overlap(source_boxes[f], reach);
    any = any || near[f];
  }
  if (!any) return false;
  const FaceGrid grid(source_boxes, near);
  for (size_t f = 0; f < triangles.size(); ++f) {
    if (components.of_face[f] != c) continue;
    const Triangle& t = triangles[f];
    const Box box = triangle_box(positions[t[0]], positions[t[1]], positions[t[2]]);
    bool met = false;
    // for_cells cannot be stopped early, so once a pair meets, `met` skips every later candidate
    // in the remaining cells.
    grid.for_cells(box, [&](uint64_t cell) {
      for (const uint32_t s : grid.faces_in(cell)) {
        if (met || !boxes_overlap(box, source_boxes[s])) continue;
        const Triangle& u = source_triangles[s];
        met = closed_triangles_meet(positions[t[0]], positions[t[1]], positions[t[2]], source_positions[u[0]],
                                    source_positions[u[1]], source_positions[u[2]]);
      }
    });
    if (met) return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> components_wrapping_input(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                               const FaceComponents& components, const InsideTest& inside,
                                               std::span<const Vec3> source_positions,
                                               std::span<const Triangle> source_triangles) {
  std::vector<uint8_t> wraps(components.count, 0);
  if (components.count == 0) return wraps;
  // Component bounding boxes, grown from every face box; they limit both the vertex scan and the
  // triangle search.
  std::vector<Box> component_boxes(components.count, empty_box());
  for (size_t f = 0; f < triangles.size(); ++f) {
    const Triangle& t = triangles[f];
    grow(component_boxes[components.of_face[f]], triangle_box(positions[t[0]], positions[t[1]], positions[t[2]]));
  }
  // The vertices of input triangles by ascending x (then index), so each
  // component visits only those in its box's x range.
  std::vector<uint8_t> used(source_positions.size(), 0);
  for (const Triangle& t : source_triangles) used[t[0]] = used[t[1]] = used[t[2]] = 1;
  std::vector<uint32_t> by_x;
  for (size_t v = 0; v < used.size(); ++v) {
    if (used[v]) by_x.push_back(static_cast<uint32_t>(v));
  }
  // Ties in x fall back to the vertex index, so the order, and thus which vertex is tried first,
  // never depends on the sort.
  parallel_sort(by_x.begin(), by_x.end(), [&](uint32_t a, uint32_t b) {
    const double xa = source_positions[a].x, xb = source_positions[b].x;
    return xa != xb ? xa < xb : a < b;
  });
  std::vector<Box> source_boxes(source_triangles.size());
  parallel_for_or_serial(0, source_triangles.size(), [&](size_t f) {
    const Triangle& t = source_triangles[f];
    source_boxes[f] = triangle_box(source_positions[t[0]], source_positions[t[1]], source_positions[t[2]]);
  });
  parallel_for(0, components.count, [&](size_t c) {
    const uint32_t component = static_cast<uint32_t>(c);
    const Box& box = component_boxes[c];
    // Binary search for the first vertex with x >= box.lo.x; the loop stops at the first x beyond
    // box.hi.x. inside_box rejects vertices outside the y and z range before the costlier encloses
    // test.
    auto first = std::lower_bound(by_x.begin(), by_x.end(), box.lo.x,
                                  [&](uint32_t v, double x) { return source_positions[v].x < x; });
    for (auto it = first; it != by_x.end() && source_positions[*it].x <= box.hi.x; ++it) {
      if (inside_box(box, source_positions[*it]) && inside.encloses(source_positions[*it], component)) {
        wraps[c] = 1;
        return;
      }
    }
    // Reached only when no vertex in the box is enclosed; the triangle intersection test decides.
    wraps[c] = touches_input(positions, triangles, components, component, component_boxes[c], source_positions,
                             source_triangles, source_boxes);
  });
  return wraps;
}

uint64_t remove_stray_shells(Mesh& proxy, std::span<const Vec3> source_positions,
                             std::span<const Triangle> source_triangles) {
  const FaceComponents components = face_components(proxy.indices, proxy.positions.size());
  // With a single component, removing it would leave nothing, so no test is run.
  if (components.count < 2) return 0;
  const InsideTest inside(proxy.positions, proxy.indices, components.of_face);
  const std::vector<uint8_t> wraps = components_wrapping_input(proxy.positions, proxy.indices, components, inside,
                                                               source_positions, source_triangles);
  const uint64_t strays = static_cast<uint64_t>(std::count(wraps.begin(), wraps.end(), 0));
  if (strays == 0) return 0;
  std::vector<Triangle> kept;
  kept.reserve(proxy.indices.size());
  for (size_t f = 0; f < proxy.indices.size(); ++f) {
    if (wraps[components.of_face[f]]) kept.push_back(proxy.indices[f]);
  }
  // Vertices used only by removed faces go; all others stay in order.
  constexpr uint32_t kDropped = 0xFFFFFFFFu;
  // A vertex of a removed face is marked dropped, then unmarked if any kept face uses it, and
  // vertices used by no face stay. Example: vertices 0–3, a removed face uses 1, kept faces use 0,
  // 2 and 3, giving 0→0, 2→1, 3→2.
  std::vector<uint32_t> renumber(proxy.positions.size(), 0);
  for (size_t f = 0; f < proxy.indices.size(); ++f) {
    if (wraps[components.of_face[f]]) continue;
    for (const uint32_t v : proxy.indices[f]) renumber[v] = kDropped;
  }
  for (const Triangle& t : kept) {
    for (const uint32_t v : t) renumber[v] = 0;
  }
  std::vector<Vec3> positions;
  // The second use of renumber stores the new index, assigned in ascending old order.
  for (size_t v = 0; v < proxy.positions.size(); ++v) {
    if (renumber[v] == kDropped) continue;
    renumber[v] = static_cast<uint32_t>(positions.size());
    positions.push_back(proxy.positions[v]);
  }
  for (Triangle& t : kept) {
    for (uint32_t& v : t) v = renumber[v];
  }
  proxy.positions = std::move(positions);
  proxy.indices = std::move(kept);
  return strays;
}

}  // namespace vorrel
