#include "surface/clearance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/parallel.h"
#include "surface/connectivity.h"
#include "surface/untangle.h"
#include "surface/vertex_normals.h"

namespace vorrel {
namespace {

constexpr int kRounds = 3;

// The signed clearance of p, a point of a proxy face with outward normal n:
// its distance to the input, negative when the nearest input point lies
// outward of p (p has cut into the input); infinite off the field's band.
Expected<double> clearance(const DistanceField& field, std::span<const Vec3> positions,
                           std::span<const Triangle> triangles, Vec3 p, Vec3 n) {
  VORREL_TRY(const std::optional<SurfacePoint> found, nearest_surface_point(field, positions, triangles, p));
  if (!found) return std::numeric_limits<double>::infinity();
  const double d = std::sqrt(found->squared_distance);
  return dot(p - found->point, n) < 0.0 ? -d : d;
}

// The centroid and the edge midpoints of face f.
std::array<Vec3, 4> face_samples(const Mesh& proxy, size_t f) {
  const Triangle& t = proxy.indices[f];
  const Vec3 a = proxy.positions[t[0]], b = proxy.positions[t[1]], c = proxy.positions[t[2]];
  return {(a + b + c) / 3.0, (a + b) / 2.0, (b + c) / 2.0, (c + a) / 2.0};
}

Vec3 proxy_face_normal(const Mesh& proxy, size_t f) {
  const Triangle& t = proxy.indices[f];
  return cross(proxy.positions[t[1]] - proxy.positions[t[0]], proxy.positions[t[2]] - proxy.positions[t[0]]);
}

// How far face f falls short of `offset` where it cuts into the input (0 where
// it does not): only a face that cuts in is pushed, but then to the full
// offset.
Expected<double> face_shortfall(const Mesh& proxy, const DistanceField& field, std::span<const Vec3> positions,
                                std::span<const Triangle> triangles, double offset, size_t f) {
  double worst = 0.0;
  const Vec3 n = proxy_face_normal(proxy, f);
  for (const Vec3& p : face_samples(proxy, f)) {
    VORREL_TRY(const double c, clearance(field, positions, triangles, p, n));
    if (c < 0.0) worst = std::max(worst, offset - c);
  }
  return worst;
}

// Updates the shortfalls of the faces flagged in `stale` (all when it is
// empty); fails with the error of the lowest failing face.
Status update_shortfalls(const Mesh& proxy, const DistanceField& field, std::span<const Vec3> positions,
                         std::span<const Triangle> triangles, double offset, std::span<const uint8_t> stale,
                         std::vector<double>& shortfalls) {
  shortfalls.resize(proxy.indices.size(), 0.0);
  std::vector<uint8_t> failed(proxy.indices.size(), 0);
  parallel_for(0, proxy.indices.size(), [&](size_t f) {
    if (!stale.empty() && !stale[f]) return;
    Expected<double> s = face_shortfall(proxy, field, positions, triangles, offset, f);
    if (s) {
      shortfalls[f] = *s;
    } else {
      failed[f] = 1;
    }
  });
  const auto first = std::find(failed.begin(), failed.end(), uint8_t{1});
  if (first == failed.end()) return std::nullopt;
  return face_shortfall(proxy, field, positions, triangles, offset, static_cast<size_t>(first - failed.begin())).error();
}

// The faces with a corner whose position differs from `before`.
std::vector<uint8_t> moved_faces(const Mesh& proxy, std::span<const Vec3> before) {
  std::vector<uint8_t> moved(proxy.indices.size(), 0);
  parallel_for(0, proxy.indices.size(), [&](size_t f) {
    for (uint32_t v : proxy.indices[f]) {
      if (!(proxy.positions[v] == before[v])) moved[f] = 1;
    }
  });
  return moved;
}

}  // namespace

Expected<uint64_t> clear_faces_of_input(Mesh& proxy, const DistanceField& field, std::span<const Vec3> input_positions,
                                        std::span<const Triangle> input_triangles, double offset, double max_push) {
  VORREL_CHECK(check_triangle_indices(proxy.indices, proxy.positions.size()));
  if (proxy.indices.empty() || !(max_push > 0.0)) return uint64_t{0};
  const FaceIncidence incidence = incident_faces(proxy.positions.size(), proxy.indices);
  std::vector<uint8_t> pushed(proxy.positions.size(), 0);
  // A face's shortfall changes only when a corner moves, so after the first
  // round only the faces around moved vertices are sampled again.
  std::vector<double> shortfalls;
  VORREL_CHECK(update_shortfalls(proxy, field, input_positions, input_triangles, offset, {}, shortfalls));
  for (int round = 0; round < kRounds; ++round) {
    if (std::none_of(shortfalls.begin(), shortfalls.end(), [](double s) { return s > 0.0; })) break;
    const std::vector<Vec3> normals = area_weighted_normal_sums(proxy.positions, proxy.indices);
    const std::vector<Vec3> before = proxy.positions;
    parallel_for(0, proxy.positions.size(), [&](size_t v) {
      double push = 0.0;
      for (uint32_t f : incidence.of(v)) push = std::max(push, shortfalls[f]);
      const double length = norm(normals[v]);
      if (!(push > 0.0) || !(length > 0.0)) return;
      proxy.positions[v] = before[v] + normals[v] * (std::min(push, max_push) / length);
      pushed[v] = 1;
    });
    VORREL_TRY([[maybe_unused]] const uint64_t pulled,
               untangle(proxy.positions, before, proxy.indices, UntangleScope::MovedFaces));
    if (round + 1 == kRounds) break;
    VORREL_CHECK(update_shortfalls(proxy, field, input_positions, input_triangles, offset,
                                   moved_faces(proxy, before), shortfalls));
  }
  return static_cast<uint64_t>(std::count(pushed.begin(), pushed.end(), uint8_t{1}));
}

}  // namespace vorrel
