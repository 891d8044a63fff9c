#include "surface/untangle.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "surface/box_grid.h"
#include "surface/connectivity.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// Pull levels: level k puts a vertex at before + kShare[k] · (after − before).
constexpr double kShare[] = {1.0, 0.5, 0.25, 0.125, 0.0};
constexpr uint8_t kLastLevel = 4;
// Faces whose normal turned by more than about 18° (cosine below this), and
// the faces around them, are examined after a stage that moves every vertex.
constexpr double kTurnedCosine = 0.95;

Vec3 face_cross(std::span<const Vec3> p, const Triangle& t) { return cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[0]]); }

// A face whose sine of its largest angle is below 1e-12, or whose corners coincide.
bool is_degenerate(std::span<const Vec3> p, const Triangle& t) {
  const double longest = std::max({norm_squared(p[t[1]] - p[t[0]]), norm_squared(p[t[2]] - p[t[1]]),
                                   norm_squared(p[t[0]] - p[t[2]])});
  return norm(face_cross(p, t)) <= 1e-12 * longest;
}

Vec3 unit_normal(std::span<const Vec3> p, const Triangle& t) {
  const Vec3 c = face_cross(p, t);
  const double length = norm(c);
  return length > 0.0 ? c / length : Vec3{};
}

// Whether face f points away from the sum of its edge-neighbours' normals.
bool is_flipped(std::span<const Vec3> p, std::span<const Triangle> triangles,
                const std::array<uint32_t, 3>& across, size_t f) {
  Vec3 sum;
  bool any = false;
  for (uint32_t g : across) {
    if (g == kNoFace) continue;
    sum += unit_normal(p, triangles[g]);
    any = true;
  }
  return any && dot(unit_normal(p, triangles[f]), sum) < 0.0;
}

// before + t · (after − before); where the difference overflows (coordinates
// near ±1e308 of opposite signs), the same point as (1 − t) · before + t · after.
Vec3 pulled_position(Vec3 before, Vec3 after, double t) {
  const Vec3 p = before + (after - before) * t;
  return is_finite(p) ? p : before * (1.0 - t) + after * t;
}

bool has_repeated_corner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

class Guard {
 public:
  Guard(std::span<Vec3> positions, std::span<const Vec3> before, std::span<const Triangle> triangles,
        UntangleScope scope)
      : positions_(positions),
        before_(before),
        triangles_(triangles),
        open_creases_(scope == UntangleScope::AroundTurnedFaces) {}

  // The faces the stage turned (for MovedFaces: moved) and, with them, the
  // faces sharing a corner with one, each in increasing order. Prepares the
  // connectivity when there are any.
  struct Suspects {
    std::vector<uint32_t> seeds, around;
  };
  Suspects suspects(UntangleScope scope) {
    std::vector<uint8_t> turned(triangles_.size(), 0);
    const std::span<const Vec3> p = current();
    parallel_for(0, triangles_.size(), [&](size_t f) {
      const Triangle& t = triangles_[f];
      if (scope == UntangleScope::MovedFaces) {
        turned[f] = !(p[t[0]] == before_[t[0]] && p[t[1]] == before_[t[1]] && p[t[2]] == before_[t[2]]);
      } else {
        turned[f] = !(dot(unit_normal(p, t), unit_normal(before_, t)) >= kTurnedCosine);
      }
    });
    std::vector<uint8_t> near_turned(positions_.size(), 0);
    for (size_t f = 0; f < triangles_.size(); ++f) {
      if (turned[f]) {
        for (uint32_t v : triangles_[f]) near_turned[v] = 1;
      }
    }
    Suspects suspects;
    for (size_t f = 0; f < triangles_.size(); ++f) {
      const Triangle& t = triangles_[f];
      if (turned[f]) suspects.seeds.push_back(static_cast<uint32_t>(f));
      if (near_turned[t[0]] || near_turned[t[1]] || near_turned[t[2]]) {
        suspects.around.push_back(static_cast<uint32_t>(f));
      }
    }
    if (suspects.seeds.empty()) return {};
    level_.assign(positions_.size(), 0);
    incidence_ = incident_faces(positions_.size(), triangles_);
    return suspects;
  }

  // The faces among `candidates` that are degenerate, turned over or flipped
  // against their neighbours (no intersection test), in increasing order.
  std::vector<uint32_t> local_faults_among(std::span<const uint32_t> candidates) const {
    std::vector<uint8_t> faulty(triangles_.size(), 0);
    parallel_for(0, candidates.size(), [&](size_t i) { faulty[candidates[i]] = has_local_fault(candidates[i]); });
    return listed(faulty);
  }

  // The faces of `candidates` (ascending) that intersect any face, and those
  // faces, in increasing order; with `local` also the candidates that have a
  // local fault.
  std::vector<uint32_t> faults_among(std::span<const uint32_t> candidates, bool local) const {
    std::vector<uint8_t> faulty(triangles_.size(), 0);
    if (local) {
      parallel_for(0, candidates.size(), [&](size_t i) { faulty[candidates[i]] = has_local_fault(candidates[i]); });
    }
    mark_pairs_with(candidates, faulty);
    return listed(faulty);
  }

  // Pulls every vertex of a faulty face one level further back; returns the
  // vertices that moved, in increasing order. A vertex the stage did not move
  // has nowhere to go back to and is skipped. A face with a local fault and
  // no vertex left to pull was flipped against its neighbours by their moves
  // alone (a crease folded shut next to a face that stayed): the vertices of
  // its edge-neighbours are pulled instead.
  std::vector<uint32_t> pull_back(std::span<const uint32_t> faulty) {
    if (after_.empty()) after_.assign(positions_.begin(), positions_.end());
    std::vector<uint8_t> pull(positions_.size(), 0);
    auto pull_corners = [&](uint32_t f) {
      bool any = false;
      for (uint32_t v : triangles_[f]) {
        if (level_[v] < kLastLevel && !(after_[v] == before_[v])) {
          pull[v] = 1;
          any = true;
        }
      }
      return any;
    };
    for (uint32_t f : faulty) {
      if (pull_corners(f) || !open_creases_ || !has_local_fault(f)) continue;
      for (uint32_t g : across(f)) {
        if (g != kNoFace) pull_corners(g);
      }
    }
    std::vector<uint32_t> moved = listed(pull);
    parallel_for(0, moved.size(), [&](size_t i) {
      const uint32_t v = moved[i];
      const uint8_t level = ++level_[v];
      positions_[v] = level == kLastLevel ? before_[v] : pulled_position(before_[v], after_[v], kShare[level]);
    });
    return moved;
  }

  // The faces whose fault state may have changed when `moved` moved: the faces
  // using them and those faces' edge-neighbours, in increasing order.
  std::vector<uint32_t> affected_faces(std::span<const uint32_t> moved) const {
    std::vector<uint8_t> mark(triangles_.size(), 0);
    for (uint32_t v : moved) {
      for (uint32_t f : incidence_.of(v)) {
        mark[f] = 1;
        for (uint32_t g : across(f)) {
          if (g != kNoFace) mark[g] = 1;
        }
      }
    }
    return listed(mark);
  }

  // Vertices that ended somewhere else than where the stage put them.
  uint64_t pulled_count() const {
    if (level_.empty()) return 0;
    uint64_t count = 0;
    for (size_t v = 0; v < level_.size(); ++v) count += level_[v] > 0;
    return count;
  }

 private:
  std::span<const Vec3> current() const { return {positions_.data(), positions_.size()}; }

  std::array<uint32_t, 3> across(size_t f) const { return faces_across(triangles_, incidence_, f); }

  static std::vector<uint32_t> listed(const std::vector<uint8_t>& marks) {
    std::vector<uint32_t> list;
    for (size_t i = 0; i < marks.size(); ++i) {
      if (marks[i]) list.push_back(static_cast<uint32_t>(i));
    }
    return list;
  }

  // Degenerate, turned over, or flipped against its neighbours, where it was not before.
  bool has_local_fault(size_t f) const {
    const std::span<const Vec3> p = current();
    const Triangle& t = triangles_[f];
    if (is_degenerate(p, t)) return !is_degenerate(before_, t);
    return dot(face_cross(p, t), face_cross(before_, t)) < 0.0 ||
           (is_flipped(p, triangles_, across(f), f) && !is_flipped(before_, triangles_, across(f), f));
  }

  bool pair_intersects(std::span<const Vec3> p, uint32_t f, uint32_t g) const {
    const Triangle& other = triangles_[g];
    return !has_repeated_corner(other) && !triangles_clearly_apart(p, triangles_[f], other) &&
           triangles_intersect(p, triangles_[f], other);
  }

  // Marks both faces of every intersecting pair that has a face in `faces`
  // (ascending, without repeats): every face meets the grid of their boxes,
  // in fixed chunks whose pair lists are joined in order. A pair of two such
  // faces is tested from its smaller face only.
  void mark_pairs_with(std::span<const uint32_t> faces, std::vector<uint8_t>& faulty) const {
    if (faces.empty()) return;
    const std::span<const Vec3> p = current();
    std::vector<Box> boxes(faces.size());
    std::vector<uint8_t> is_face(triangles_.size(), 0);
    double extent = 0.0;
    Box reach = face_box(p, triangles_[faces[0]]);
    for (size_t k = 0; k < faces.size(); ++k) {
      boxes[k] = face_box(p, triangles_[faces[k]]);
      for (int axis = 0; axis < 3; ++axis) {
        reach.lo[axis] = std::min(reach.lo[axis], boxes[k].lo[axis]);
        reach.hi[axis] = std::max(reach.hi[axis], boxes[k].hi[axis]);
      }
      is_face[faces[k]] = !has_repeated_corner(triangles_[faces[k]]);
      const Vec3 size = boxes[k].hi - boxes[k].lo;
      extent += size.x + size.y + size.z;
    }
    // Every face queries the grid, so it may have more cells than its own
    // boxes would get (up to as many as a grid over the whole mesh), so that
    // a cell holds few of them; a few boxes get few cells, which are cheap
    // to fill.
    const size_t max_cells = std::min(4 * triangles_.size(), 64 * faces.size()) + 1;
    const BoxGrid cells =
        BoxGrid::build(boxes, std::max(extent / (3.0 * static_cast<double>(faces.size())), 1e-300), max_cells);
    constexpr size_t kChunk = 4096;
    constexpr uint32_t kBlock = 16;
    const size_t chunks = (triangles_.size() + kChunk - 1) / kChunk;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found =
        parallel_collect<std::vector<std::pair<uint32_t, uint32_t>>>(chunks, [&](size_t chunk) {
          std::vector<std::pair<uint32_t, uint32_t>> pairs;
          const uint32_t end = static_cast<uint32_t>(std::min(triangles_.size(), (chunk + 1) * kChunk));
          // Consecutive faces tend to lie close together (extraction emits
          // them cell by cell), so a block far from every searched face is
          // passed over by its common bounds.
          std::array<Box, kBlock> block;
          for (uint32_t first = static_cast<uint32_t>(chunk * kChunk); first < end; first += kBlock) {
            const uint32_t count = std::min<uint32_t>(kBlock, end - first);
            Box bounds = block[0] = face_box(p, triangles_[first]);
            for (uint32_t i = 1; i < count; ++i) {
              block[i] = face_box(p, triangles_[first + i]);
              for (int axis = 0; axis < 3; ++axis) {
                bounds.lo[axis] = std::min(bounds.lo[axis], block[i].lo[axis]);
                bounds.hi[axis] = std::max(bounds.hi[axis], block[i].hi[axis]);
              }
            }
            if (!boxes_overlap(bounds, reach) || !cells.any_overlapping(bounds, boxes)) continue;
            for (uint32_t i = 0; i < count; ++i) {
              const uint32_t g = first + i;
              if (has_repeated_corner(triangles_[g])) continue;
              cells.for_each_overlapping(block[i], boxes, [&](uint32_t k) {
                const uint32_t f = faces[k];
                if (is_face[f] && f != g && !(is_face[g] && g < f) && pair_intersects(p, f, g)) {
                  pairs.emplace_back(f, g);
                }
              });
            }
          }
          return pairs;
        });
    for (const auto& pairs : found) {
      for (const auto& [f, g] : pairs) faulty[f] = faulty[g] = 1;
    }
  }

  std::span<Vec3> positions_;
  std::span<const Vec3> before_;
  std::span<const Triangle> triangles_;
  std::vector<Vec3> after_;
  std::vector<uint8_t> level_;
  FaceIncidence incidence_;
  // Whether neighbours are pulled for a face with no corner left to pull:
  // not for the stages that move a few vertices on purpose (the enclosure
  // push-out), whose moves that would undo.
  bool open_creases_;
};

// How far past the mesh's own size a stage may move a vertex before the move
// counts as divergence: no stage moves a vertex by more than a few cells, and
// a runaway vertex would put every face in one cell of the pair search.
constexpr double kRunawayFactor = 1e6;

double diagonal_of(std::span<const Vec3> points) {
  Vec3 lo = points[0], hi = points[0];
  for (const Vec3& p : points) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], p[axis]);
      hi[axis] = std::max(hi[axis], p[axis]);
    }
  }
  return norm(hi - lo);
}

// Puts every vertex the stage sent to an infinite or NaN position, or
// farther than kRunawayFactor times the mesh's diagonal, back where it was
// (a diverging step, e.g. a huge smoothing factor); returns how many.
uint64_t restore_runaways(std::span<Vec3> positions, std::span<const Vec3> before) {
  const double diagonal = before.empty() ? 0.0 : diagonal_of(before);
  const double limit = diagonal > 0.0 ? kRunawayFactor * diagonal : std::numeric_limits<double>::infinity();
  uint64_t restored = 0;
  for (size_t v = 0; v < positions.size(); ++v) {
    if (!is_finite(positions[v]) || !(norm(positions[v] - before[v]) <= limit)) {
      positions[v] = before[v];
      ++restored;
    }
  }
  return restored;
}

}  // namespace

Expected<uint64_t> untangle(std::span<Vec3> positions, std::span<const Vec3> before,
                            std::span<const Triangle> triangles, UntangleScope scope) {
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  if (before.size() != positions.size()) return index_out_of_range(positions.size(), before.size());
  if (triangles.empty()) return uint64_t{0};
  const uint64_t restored = restore_runaways(positions, before);
  Guard guard(positions, before, triangles, scope);
  const Guard::Suspects suspects = guard.suspects(scope);
  if (suspects.seeds.empty()) return restored;
  // The cheap faults first: a collapse makes many, and each pull removes
  // intersections the exact test would otherwise have to find one by one.
  std::vector<uint32_t> faulty = guard.local_faults_among(suspects.around);
  while (!faulty.empty()) {
    const std::vector<uint32_t> moved = guard.pull_back(faulty);
    if (moved.empty()) break;
    faulty = guard.local_faults_among(guard.affected_faces(moved));
  }
  // An intersection the stage made has a face that moved in it, and where
  // the stage folded the surface, a face that turned: the search for pairs
  // runs from the scope's faces. Where the loop above ended with no local
  // fault left, none is among them.
  faulty = guard.faults_among(scope == UntangleScope::MovedFaces ? suspects.seeds : suspects.around, !faulty.empty());
  while (!faulty.empty()) {
    const std::vector<uint32_t> moved = guard.pull_back(faulty);
    if (moved.empty()) break;
    faulty = guard.faults_among(guard.affected_faces(moved), true);
  }
  return restored + guard.pulled_count();
}

}  // namespace vorrel
