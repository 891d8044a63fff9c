#include "volume/repeated_triangles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>

#include "base/memory.h"
#include "base/parallel.h"

namespace vorrel {
namespace {

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

using CornerBits = std::array<uint64_t, 9>;

CornerBits corner_bits(std::span<const Vec3> positions, const Triangle& triangle) {
  CornerBits bits;
  for (int k = 0; k < 3; ++k) {
    const Vec3& p = positions[triangle[k]];
    for (int axis = 0; axis < 3; ++axis) bits[3 * k + axis] = std::bit_cast<uint64_t>(p[axis]);
  }
  return bits;
}

uint64_t hash_bits(const CornerBits& bits) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint64_t word : bits) {
    h ^= word + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
  }
  return h ^ (h >> 31);
}

// Enters triangle t into the table: its corners' slot ends up holding the
// smallest index entered with those corners. A slot, once taken, keeps the
// same corners, so every triangle with equal corners probes to the same slot.
void enter(std::span<const Vec3> positions, std::span<const Triangle> triangles, std::span<uint32_t> slots,
           uint32_t t) {
  const uint64_t mask = slots.size() - 1;
  const CornerBits bits = corner_bits(positions, triangles[t]);
  for (uint64_t i = hash_bits(bits) & mask;; i = (i + 1) & mask) {
    std::atomic_ref<uint32_t> slot(slots[i]);
    uint32_t held = slot.load(std::memory_order_relaxed);
    if (held == kEmptySlot && slot.compare_exchange_strong(held, t, std::memory_order_relaxed)) return;
    // The same indices need no look at the coordinates (copies usually repeat them).
    if (triangles[held] != triangles[t] && corner_bits(positions, triangles[held]) != bits) continue;
    while (t < held && !slot.compare_exchange_weak(held, t, std::memory_order_relaxed)) {
    }
    return;
  }
}

}  // namespace

Expected<std::vector<uint32_t>> distinct_triangles(std::span<const Vec3> positions,
                                                   std::span<const Triangle> triangles, const RunContext& context) {
  const uint64_t n = triangles.size();
  // A load of at most two thirds keeps the probe sequences short.
  uint64_t capacity = 16;
  while (capacity < n + n / 2) capacity *= 2;
  std::vector<uint32_t> slots;
  VORREL_CHECK(allocate_filled(slots, capacity, kEmptySlot, "the table of repeated triangles"));
  parallel_for(0, n, [&](size_t t) {
    if (!context.cancelled()) enter(positions, triangles, slots, static_cast<uint32_t>(t));
  });
  VORREL_CHECK(check_cancelled(context));
  // Each kept index sits in exactly one slot, so the flags are written once each.
  std::vector<uint8_t> first(n, 0);
  parallel_for(0, slots.size(), [&](size_t i) {
    if (slots[i] != kEmptySlot) first[slots[i]] = 1;
  });
  std::vector<uint32_t> distinct;
  distinct.reserve(static_cast<size_t>(std::count(first.begin(), first.end(), uint8_t{1})));
  for (uint64_t t = 0; t < n; ++t) {
    if (first[t]) distinct.push_back(static_cast<uint32_t>(t));
  }
  return distinct;
}

}  // namespace vorrel
