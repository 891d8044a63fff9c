#include "surface/enclose.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "surface/box_grid.h"
#include "surface/connectivity.h"
#include "surface/untangle.h"

namespace vorrel {
namespace {

// Rounds at most, and rounds in a row without fewer vertices outside after
// which the push-out gives up: the guard pulls back pushes that would fold
// the surface, and some vertices get in only after many small steps.
constexpr int kRounds = 32;
constexpr int kStalledRounds = 8;
// An input vertex still outside after its push (the guard pulled part of it
// back, or the push tilted its neighbours' faces inward) is pushed again with
// the proxy vertices around the pushed point, within reach times these
// factors in the rounds that follow: a patch moved as one does not fold
// inside, and a wider one spreads the tilt at its rim over longer faces.
constexpr double kPatchRadius[] = {0.0, 0.5, 1.0, 2.0, 4.0};
constexpr uint8_t kLastPatch = 4;

// Where on a triangle (corners 0, 1, 2) the closest point lies: its interior,
// edge k (corner k to corner k + 1) or corner k.
enum class Region : uint8_t { Face, Edge, Corner };
struct ClosestPoint {
  Vec3 point;
  Region region;
  int index;  // the edge or corner
};

// Closest point of triangle (a, b, c) to p by Voronoi regions.
ClosestPoint closest_point(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return {a, Region::Corner, 0};
  const Vec3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return {b, Region::Corner, 1};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return {a + ab * (d1 / (d1 - d3)), Region::Edge, 0};
  const Vec3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return {c, Region::Corner, 2};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return {a + ac * (d2 / (d2 - d6)), Region::Edge, 2};
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    return {b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))), Region::Edge, 1};
  }
  const double s = 1.0 / (va + vb + vc);
  return {a + ab * (vb * s) + ac * (vc * s), Region::Face, 0};
}

Vec3 unit_normal(std::span<const Vec3> p, const Triangle& t) {
  const Vec3 c = cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]);
  const double length = norm(c);
  return length > 0.0 ? c / length : Vec3{};
}

double corner_angle(std::span<const Vec3> p, const Triangle& t, uint32_t v) {
  const int k = t[0] == v ? 0 : (t[1] == v ? 1 : 2);
  const Vec3 e1 = p[t[(k + 1) % 3]] - p[v], e2 = p[t[(k + 2) % 3]] - p[v];
  return std::atan2(norm(cross(e1, e2)), dot(e1, e2));
}

// The proxy faces bucketed in a grid with cells about as large as the mean
// face, by their boxes when the index was made. Vertices may move later by up
// to `pad`, which every query adds to its search box. The boxes are not kept:
// for a proxy of millions of faces they would cost more than the grid.
struct FaceIndex {
  BoxGrid grid;
  double pad = 0.0;
};

FaceIndex index_faces(std::span<const Vec3> p, std::span<const Triangle> triangles) {
  FaceIndex index;
  double extent = 0.0;
  for (const Triangle& t : triangles) {
    const Box box = face_box(p, t);
    const Vec3 size = box.hi - box.lo;
    extent += size.x + size.y + size.z;
  }
  index.grid = BoxGrid::build(
      triangles.size(), [&](size_t f) { return face_box(p, triangles[f]); },
      std::max(extent / (3.0 * static_cast<double>(triangles.size())), 1e-300));
  return index;
}

double squared_distance_to_box(Vec3 x, const Box& b) {
  double d = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double below = b.lo[axis] - x[axis], above = x[axis] - b.hi[axis];
    const double gap = std::max({below, above, 0.0});
    d += gap * gap;
  }
  return d;
}

struct Nearest {
  uint32_t face;
  ClosestPoint closest;
  double squared_distance;
};

// The proxy face nearest to x within reach (the lowest index among equals).
// The search box's half-width starts at first_radius and doubles until the
// box holds a face closer than that, which then is the nearest. Faces whose
// box is farther than the best distance so far are skipped unmeasured. The
// box is the face's as it is now; a box when indexed lies within `pad` of it,
// so a skip bound of twice the pad skips no face that a test against the
// indexed boxes with one pad would measure.
std::optional<Nearest> nearest_face(const FaceIndex& index, std::span<const Vec3> p,
                                    std::span<const Triangle> triangles, Vec3 x, double first_radius, double reach) {
  std::optional<Nearest> best;
  double best_distance = reach;
  for (double r = first_radius;; r *= 2.0) {
    r = std::min(r, reach);
    const double half = r + index.pad;
    index.grid.for_each_near({x - Vec3{half, half, half}, x + Vec3{half, half, half}}, [&](uint32_t f) {
      const Triangle& t = triangles[f];
      const double bound = best_distance + 2.0 * index.pad;
      if (squared_distance_to_box(x, face_box(p, t)) > bound * bound) return;
      const ClosestPoint c = closest_point(x, p[t[0]], p[t[1]], p[t[2]]);
      const double d = norm_squared(x - c.point);
      if (d > reach * reach) return;
      if (!best || d < best->squared_distance || (d == best->squared_distance && f < best->face)) {
        best = Nearest{f, c, d};
        best_distance = std::sqrt(d);
      }
    });
    if ((best && best->squared_distance <= r * r) || r >= reach) return best;
  }
}

struct Surface {
  std::span<const Vec3> positions;
  std::span<const Triangle> triangles;
  const FaceIndex& index;
};

// The faces using vertex v, in increasing order, each once. They are found in
// the face index rather than in a face incidence of their own, which for a
// proxy of millions of faces would cost more than the few pseudo-normals at
// edges and corners that need it: each such face's box when indexed held v's
// position then, which lies within the pad of where v is now.
std::vector<uint32_t> faces_around(const Surface& s, uint32_t v) {
  std::vector<uint32_t> faces;
  const double half = 2.0 * s.index.pad;
  const Vec3 x = s.positions[v];
  s.index.grid.for_each_near({x - Vec3{half, half, half}, x + Vec3{half, half, half}}, [&](uint32_t f) {
    const Triangle& t = s.triangles[f];
    if (t[0] == v || t[1] == v || t[2] == v) faces.push_back(f);
  });
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  return faces;
}

// The face across edge k of face f (corner k to corner k + 1) when exactly two
// faces use that edge, else kNoFace.
uint32_t face_across(const Surface& s, uint32_t f, int k) {
  const Triangle& t = s.triangles[f];
  const uint32_t b = t[(k + 1) % 3];
  uint32_t other = kNoFace, users = 0;
  for (const uint32_t g : faces_around(s, t[k])) {
    const Triangle& u = s.triangles[g];
    if (u[0] != b && u[1] != b && u[2] != b) continue;
    ++users;
    if (g != f) other = g;
  }
  return users == 2 ? other : kNoFace;
}

// The angle-weighted pseudo-normal at the nearest point: its sign against
// x − point tells inside from outside on a closed mesh free of intersections.
Vec3 pseudo_normal(const Surface& s, const Nearest& nearest) {
  const Triangle& t = s.triangles[nearest.face];
  switch (nearest.closest.region) {
    case Region::Face:
      return unit_normal(s.positions, t);
    case Region::Edge: {
      const uint32_t other = face_across(s, nearest.face, nearest.closest.index);
      Vec3 n = unit_normal(s.positions, t);
      if (other != kNoFace) n += unit_normal(s.positions, s.triangles[other]);
      return n;
    }
    case Region::Corner:
      break;
  }
  const uint32_t v = t[nearest.closest.index];
  Vec3 n;
  for (const uint32_t f : faces_around(s, v)) {
    const Triangle& g = s.triangles[f];
    n += unit_normal(s.positions, g) * corner_angle(s.positions, g, v);
  }
  return n;
}

// The move that carries the nearest proxy point `margin` past input vertex x,
// or nothing when x is inside.
struct Push {
  uint32_t face;
  Vec3 move;
  Vec3 at;              // the nearest proxy point
  double radius = 0.0;  // > 0: every proxy vertex this close to `at` moves too
};

// The nearest proxy face to x (kNoFace: none within reach) and the push x needs.
struct Probe {
  uint32_t nearest = kNoFace;
  std::optional<Push> push;
};

Probe probe(const Surface& s, const FaceIndex& index, Vec3 x, double reach, double margin) {
  // Most input vertices lie within about a margin inside the proxy; the
  // search widens for the others.
  const double first_radius = std::max(1.5 * margin, 0.05 * index.grid.cell_size());
  const std::optional<Nearest> nearest = nearest_face(index, s.positions, s.triangles, x, first_radius, reach);
  if (!nearest) return {};
  Probe result{nearest->face, std::nullopt};
  const Vec3 out = x - nearest->closest.point;
  Vec3 n = pseudo_normal(s, *nearest);
  const double n_length = norm(n);
  if (!(n_length > 0.0)) return result;
  n = n / n_length;
  // On the surface or within rounding of it the side is uncertain: such a
  // vertex is pushed too, straight along the normal.
  const double d = std::sqrt(nearest->squared_distance);
  const double side = dot(out, n);
  const double uncertain = 1e-9 * reach;
  if (side <= -uncertain) return result;
  result.push = Push{nearest->face, d <= uncertain ? n * (d + margin) : out * ((d + margin) / d), nearest->closest.point};
  return result;
}

std::vector<uint32_t> used_vertices(size_t vertex_count, std::span<const Triangle> triangles) {
  std::vector<uint8_t> used(vertex_count, 0);
  for (const Triangle& t : triangles) used[t[0]] = used[t[1]] = used[t[2]] = 1;
  std::vector<uint32_t> list;
  for (size_t v = 0; v < vertex_count; ++v) {
    if (used[v]) list.push_back(static_cast<uint32_t>(v));
  }
  return list;
}

// Moves the corners of each pushed face, and with a radius every proxy
// vertex that close to the pushed point; a vertex takes its longest move,
// the first in input order among equals. Returns the longest move.
double apply_pushes(std::span<Vec3> positions, std::span<const Triangle> triangles, const FaceIndex& index,
                    std::span<const std::optional<Push>> pushes) {
  std::vector<Vec3> move(positions.size());
  std::vector<double> length(positions.size(), 0.0);
  auto take = [&](uint32_t v, const Push& push, double l) {
    if (l > length[v]) {
      length[v] = l;
      move[v] = push.move;
    }
  };
  for (const std::optional<Push>& push : pushes) {
    if (!push) continue;
    const double l = norm_squared(push->move);
    for (uint32_t v : triangles[push->face]) take(v, *push, l);
    if (!(push->radius > 0.0)) continue;
    const double half = push->radius + index.pad;
    index.grid.for_each_near({push->at - Vec3{half, half, half}, push->at + Vec3{half, half, half}}, [&](uint32_t f) {
      for (uint32_t v : triangles[f]) {
        if (norm_squared(positions[v] - push->at) <= push->radius * push->radius) take(v, *push, l);
      }
    });
  }
  parallel_for(0, positions.size(), [&](size_t v) {
    if (length[v] > 0.0) positions[v] += move[v];
  });
  return std::sqrt(*std::max_element(length.begin(), length.end()));
}

}  // namespace

Expected<EnclosureResult> enclose_input(std::span<Vec3> positions, std::span<const Triangle> triangles,
                                        std::span<const Vec3> input_positions,
                                        std::span<const Triangle> input_triangles, double reach, double margin) {
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  VORREL_CHECK(check_triangle_indices(input_triangles, input_positions.size()));
  EnclosureResult result;
  if (triangles.empty() || !(reach > 0.0)) return result;
  FaceIndex index = index_faces(positions, triangles);
  const Surface surface{positions, triangles, index};
  const std::vector<uint32_t> used = used_vertices(input_positions.size(), input_triangles);
  std::vector<uint32_t> candidates = used;
  // The nearest proxy face of each input vertex when it was last probed.
  std::vector<uint32_t> nearest(input_positions.size(), kNoFace);
  // Per input vertex, the rounds in a row it was found outside (capped).
  std::vector<uint8_t> patch(input_positions.size(), 0);
  std::vector<Vec3> start;
  size_t fewest_outside = 0;
  int stalled = 0;
  for (int round = 0;; ++round) {
    // Probed cell by cell for memory locality; the answers stay in input order.
    std::vector<std::pair<size_t, uint32_t>> order(candidates.size());
    parallel_for(0, candidates.size(), [&](size_t i) {
      order[i] = {index.grid.cell_index(input_positions[candidates[i]]), static_cast<uint32_t>(i)};
    });
    std::sort(order.begin(), order.end());
    std::vector<Probe> probes(candidates.size());
    parallel_for(0, order.size(), [&](size_t k) {
      const uint32_t i = order[k].second;
      probes[i] = probe(surface, index, input_positions[candidates[i]], reach, margin);
    });
    std::vector<uint8_t> outside(input_positions.size(), 0);
    std::vector<std::optional<Push>> pushes;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const uint32_t c = candidates[i];
      nearest[c] = probes[i].nearest;
      if (!probes[i].push) {
        patch[c] = 0;
        continue;
      }
      outside[c] = 1;
      pushes.push_back(probes[i].push);
      pushes.back()->radius = kPatchRadius[patch[c]] * reach;
      patch[c] = std::min<uint8_t>(patch[c] + 1, kLastPatch);
    }
    if (round == 0) result.outside_before = pushes.size();
    if (round == 0 || pushes.size() < fewest_outside) {
      fewest_outside = pushes.size();
      stalled = 0;
    } else {
      ++stalled;
    }
    if (pushes.empty() || round == kRounds || stalled == kStalledRounds) {
      result.outside_after = pushes.size();
      break;
    }
    if (start.empty()) start.assign(positions.begin(), positions.end());
    const std::vector<Vec3> before(positions.begin(), positions.end());
    index.pad += apply_pushes(positions, triangles, index, pushes);
    VORREL_TRY([[maybe_unused]] const uint64_t untangled,
               untangle(positions, before, triangles, UntangleScope::MovedFaces));
    // Moving a corner tilts the faces around it, which may uncover input
    // vertices next to them: probe again every vertex whose nearest face moved.
    candidates.clear();
    for (uint32_t i : used) {
      const uint32_t f = nearest[i];
      bool near_moved = false;
      if (f != kNoFace) {
        for (uint32_t v : triangles[f]) near_moved = near_moved || !(positions[v] == before[v]);
      }
      if (outside[i] || near_moved) candidates.push_back(i);
    }
  }
  for (size_t v = 0; v < start.size(); ++v) result.moved += !(start[v] == positions[v]);
  return result;
}

}  // namespace vorrel
