#include "surface/untangle.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "surface/adjacency.h"
#include "surface/intersections.h"

namespace vorrel {
namespace {

// Pull levels: level k puts a vertex at before + kShare[k] · (after − before).
constexpr double kShare[] = {1.0, 0.5, 0.25, 0.125, 0.0};
constexpr uint8_t kLastLevel = 4;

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

// The faults each face had before the stage; a face is only blamed for new ones.
struct BeforeState {
  std::vector<uint8_t> degenerate;
  std::vector<uint8_t> flipped;
};

class Guard {
 public:
  Guard(std::span<Vec3> positions, std::span<const Vec3> before, std::span<const Triangle> triangles)
      : positions_(positions), before_(before), triangles_(triangles), across_(edge_neighbours(triangles)) {
    state_.degenerate.resize(triangles.size());
    state_.flipped.resize(triangles.size());
    parallel_for(0, triangles.size(), [&](size_t f) {
      state_.degenerate[f] = is_degenerate(before_, triangles_[f]);
      state_.flipped[f] = is_flipped(before_, triangles_, across_[f], f);
    });
  }

  // Marks in `faulty` the faces among `candidates` (all faces when empty and
  // `all` is set) that are degenerate or flipped, and both faces of every
  // intersecting pair with a face among them.
  void find_faults(std::span<const uint32_t> candidates, bool all, std::vector<uint8_t>& faulty) const {
    std::fill(faulty.begin(), faulty.end(), 0);
    std::span<const Vec3> p(positions_.data(), positions_.size());
    auto test = [&](size_t f) {
      const Triangle& t = triangles_[f];
      const bool degenerate = is_degenerate(p, t);
      if (degenerate) {
        faulty[f] = !state_.degenerate[f];
        return;
      }
      faulty[f] = dot(face_cross(p, t), face_cross(before_, t)) < 0.0 ||
                  (!state_.flipped[f] && is_flipped(p, triangles_, across_[f], f));
    };
    std::vector<FacePair> pairs;
    if (all) {
      parallel_for(0, triangles_.size(), test);
      pairs = find_self_intersections(p, triangles_);
    } else {
      parallel_for(0, candidates.size(), [&](size_t i) { test(candidates[i]); });
      pairs = find_self_intersections_among(p, triangles_, candidates);
    }
    for (const FacePair& pair : pairs) faulty[pair.first] = faulty[pair.second] = 1;
  }

  // Pulls every vertex of a faulty face one level further back; returns the
  // vertices that moved, in increasing order. A vertex the stage did not
  // move has nowhere to go back to and is skipped.
  std::vector<uint32_t> pull_back(const std::vector<uint8_t>& faulty) {
    if (after_.empty()) {
      after_.assign(positions_.begin(), positions_.end());
      level_.assign(positions_.size(), 0);
    }
    std::vector<uint8_t> pull(positions_.size(), 0);
    for (size_t f = 0; f < faulty.size(); ++f) {
      if (!faulty[f]) continue;
      for (uint32_t v : triangles_[f]) pull[v] = level_[v] < kLastLevel && !(after_[v] == before_[v]);
    }
    std::vector<uint32_t> moved;
    for (size_t v = 0; v < pull.size(); ++v) {
      if (pull[v]) moved.push_back(static_cast<uint32_t>(v));
    }
    parallel_for(0, moved.size(), [&](size_t i) {
      const uint32_t v = moved[i];
      const uint8_t level = ++level_[v];
      positions_[v] = level == kLastLevel ? before_[v] : before_[v] + (after_[v] - before_[v]) * kShare[level];
    });
    return moved;
  }

  // The faces whose fault state may have changed when `moved` moved: the faces
  // using them and those faces' edge-neighbours, in increasing order.
  std::vector<uint32_t> affected_faces(std::span<const uint32_t> moved, const FaceIncidence& incidence) const {
    std::vector<uint8_t> mark(triangles_.size(), 0);
    for (uint32_t v : moved) {
      for (uint32_t f : incidence.of(v)) {
        mark[f] = 1;
        for (uint32_t g : across_[f]) {
          if (g != kNoFace) mark[g] = 1;
        }
      }
    }
    std::vector<uint32_t> faces;
    for (size_t f = 0; f < mark.size(); ++f) {
      if (mark[f]) faces.push_back(static_cast<uint32_t>(f));
    }
    return faces;
  }

  // Vertices that ended somewhere else than where the stage put them.
  uint64_t pulled_count() const {
    uint64_t count = 0;
    for (size_t v = 0; v < level_.size(); ++v) count += level_[v] > 0 && !(after_[v] == before_[v]);
    return count;
  }

 private:
  std::span<Vec3> positions_;
  std::span<const Vec3> before_;
  std::span<const Triangle> triangles_;
  std::vector<std::array<uint32_t, 3>> across_;
  BeforeState state_;
  std::vector<Vec3> after_;
  std::vector<uint8_t> level_;
};

}  // namespace

Expected<uint64_t> untangle(std::span<Vec3> positions, std::span<const Vec3> before,
                            std::span<const Triangle> triangles) {
  if (Status bad = check_triangle_indices(triangles, positions.size())) return *bad;
  if (before.size() != positions.size()) return index_out_of_range(positions.size(), before.size());
  if (triangles.empty()) return uint64_t{0};
  Guard guard(positions, before, triangles);
  std::vector<uint8_t> faulty(triangles.size(), 0);
  guard.find_faults({}, true, faulty);
  if (std::find(faulty.begin(), faulty.end(), 1) == faulty.end()) return uint64_t{0};
  const FaceIncidence incidence = incident_faces(positions.size(), triangles);
  for (;;) {
    const std::vector<uint32_t> moved = guard.pull_back(faulty);
    if (moved.empty()) break;
    guard.find_faults(guard.affected_faces(moved, incidence), false, faulty);
  }
  return guard.pulled_count();
}

}  // namespace vorrel
