#pragma once
// Decodes fuzz bytes into a guard job (a triangle list and the positions
// before and after a stage) and checks what the guard makes of it. Shared by
// the libFuzzer target and the regression test.
//
// Layout: a flags byte (bit 0: the MovedFaces scope), a vertex-count byte,
// per vertex a mode byte, its "before" coordinates (lattice values, or raw
// float64 bits made finite) and its "after" position (unmoved, moved by a
// lattice step, or raw float64 bits: NaN, infinities and extremes occur);
// then triangles of three indices, mostly below the vertex count + 1.

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "proxy_fuzz_case.h"
#include "surface/untangle.h"

namespace vorrel::fuzz {

struct GuardCase {
  std::vector<Vec3> before, after;
  std::vector<Triangle> triangles;
  UntangleScope scope = UntangleScope::AroundTurnedFaces;
};

inline GuardCase decode_guard_case(const uint8_t* data, size_t size) {
  ByteSource in(data, size);
  GuardCase job;
  job.scope = (in.byte() & 1) ? UntangleScope::MovedFaces : UntangleScope::AroundTurnedFaces;
  const uint32_t vertex_count = in.byte() % 40;
  for (uint32_t v = 0; v < vertex_count; ++v) {
    const uint8_t mode = in.byte();
    Vec3 before;
    for (int axis = 0; axis < 3; ++axis) {
      const double c = coordinate(in, mode);
      before[axis] = std::isfinite(c) ? c : 0.0;
    }
    Vec3 after = before;
    const uint8_t move = in.byte();
    if (move >= 96 && move < 224) {
      for (int axis = 0; axis < 3; ++axis) after[axis] += (static_cast<int>(in.byte()) - 128) / 32.0;
    } else if (move >= 224) {
      for (int axis = 0; axis < 3; ++axis) after[axis] = in.raw<double>();
    }
    job.before.push_back(before);
    job.after.push_back(after);
  }
  while (!in.empty() && job.triangles.size() < 200) {
    Triangle t{};
    for (uint32_t& corner : t) {
      const uint8_t pick = in.byte();
      corner = pick < 250 ? pick % (vertex_count + 1) : in.raw<uint32_t>();
    }
    job.triangles.push_back(t);
  }
  return job;
}

inline bool same_bits(const Vec3& a, const Vec3& b) {
  for (int axis = 0; axis < 3; ++axis) {
    if (std::bit_cast<uint64_t>(a[axis]) != std::bit_cast<uint64_t>(b[axis])) return false;
  }
  return true;
}

// False when the guard broke its contract: it fails exactly when an index is
// out of range, and then moves nothing; otherwise every position ends finite,
// at the stage's position, or on the straight path back, at a half, quarter,
// eighth or none of the move; a vertex that moved is counted.
inline bool run_guard_case(const GuardCase& job) {
  std::vector<Vec3> positions = job.after;
  Expected<uint64_t> pulled = untangle(positions, job.before, job.triangles, job.scope);
  const bool valid = indices_in_range(Mesh{job.before, job.triangles});
  if (pulled.ok() != valid) return false;
  uint64_t changed = 0;
  for (size_t v = 0; v < positions.size(); ++v) {
    const Vec3& p = positions[v];
    if (same_bits(p, job.after[v])) continue;
    ++changed;
    if (!valid || !is_finite(p)) return false;
    bool on_path = same_bits(p, job.before[v]);
    for (const double share : {0.5, 0.25, 0.125}) {
      // Where the move overflows, the guard takes the same point as a weighted sum.
      const Vec3 along = job.before[v] + (job.after[v] - job.before[v]) * share;
      const Vec3 weighted = job.before[v] * (1.0 - share) + job.after[v] * share;
      on_path = on_path || same_bits(p, is_finite(along) ? along : weighted);
    }
    if (!on_path) return false;
  }
  return !valid || changed <= *pulled;
}

}  // namespace vorrel::fuzz
