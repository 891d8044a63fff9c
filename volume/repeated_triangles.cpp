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

// Chunk lengths are fixed (not one per thread), so the triangles each chunk
// keeps do not depend on the thread count. The first is short enough for a
// chunk's table to stay in the core's cache; each further pass, run only while
// the previous one dropped at least an eighth of its list, takes chunks eight
// times longer.
constexpr uint64_t kFirstChunk = uint64_t{1} << 14;
constexpr uint64_t kChunkGrowth = 8;

// Compared corner by corner: the array's own comparison calls memcmp.
bool same_indices(const Triangle& a, const Triangle& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

uint64_t hash_indices(const Triangle& t) {
  uint64_t h = (uint64_t{t[0]} << 32 | t[1]) * 0x9E3779B97F4A7C15ull;
  h ^= (h >> 29) + t[2];
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Appends to `kept` the entries of list[begin, end) (triangle indices, in
// increasing order) whose triangle's indices no earlier entry of the range
// repeats. A triangle that repeats another's indices repeats its corners too,
// so this only drops triangles that are no first copy, at the cost of one small
// hash per triangle.
template <class List>
void first_index_triples(std::span<const Triangle> triangles, const List& list, uint64_t begin, uint64_t end,
                         std::vector<uint32_t>& kept) {
  std::vector<uint32_t> slots(64, kEmptySlot);
  uint64_t mask = slots.size() - 1;
  const auto insert = [&](uint32_t t) {
    for (uint64_t i = hash_indices(triangles[t]) & mask;; i = (i + 1) & mask) {
      if (slots[i] == kEmptySlot) {
        slots[i] = t;
        return true;
      }
      if (same_indices(triangles[slots[i]], triangles[t])) return false;
    }
  };
  const size_t first_kept = kept.size();
  for (uint64_t e = begin; e < end; ++e) {
    const uint32_t t = list(e);
    if (!insert(t)) continue;
    kept.push_back(t);
    // A load of at most a half keeps the probe sequences short.
    if (2 * (kept.size() - first_kept) <= slots.size()) continue;
    slots.assign(2 * slots.size(), kEmptySlot);
    mask = slots.size() - 1;
    for (size_t k = first_kept; k < kept.size(); ++k) insert(kept[k]);
  }
}

// One pass: the list's chunks of `chunk` entries, each filtered on its own,
// concatenated in order.
template <class List>
Expected<std::vector<uint32_t>> filter_chunks(std::span<const Triangle> triangles, const List& list, uint64_t length,
                                              uint64_t chunk, const RunContext& context) {
  const uint64_t chunks = (length + chunk - 1) / chunk;
  std::vector<std::vector<uint32_t>> kept(chunks);
  parallel_for(0, chunks, [&](size_t c) {
    if (context.cancelled()) return;
    first_index_triples(triangles, list, c * chunk, std::min(length, (c + 1) * chunk), kept[c]);
  });
  VORREL_CHECK(check_cancelled(context));
  std::vector<uint64_t> starts(chunks);
  for (uint64_t c = 0; c < chunks; ++c) starts[c] = kept[c].size();
  const uint64_t total = exclusive_scan_in_place(starts);
  std::vector<uint32_t> survivors;
  VORREL_CHECK(allocate_filled(survivors, total, uint32_t{0}, "the list of triangles without repeated indices"));
  parallel_for(0, chunks, [&](size_t c) { std::copy(kept[c].begin(), kept[c].end(), survivors.begin() + starts[c]); });
  return survivors;
}

// Enters candidate c (triangle candidates[c]) into the table: the slot of its
// corners ends up holding the smallest candidate entered with those corners. A
// slot, once taken, keeps the same corners, so every candidate with equal
// corners probes to the same slot.
void enter(std::span<const Vec3> positions, std::span<const Triangle> triangles, std::span<const uint32_t> candidates,
           std::span<uint32_t> slots, uint32_t c) {
  const uint64_t mask = slots.size() - 1;
  const Triangle& triangle = triangles[candidates[c]];
  const CornerBits bits = corner_bits(positions, triangle);
  for (uint64_t i = hash_bits(bits) & mask;; i = (i + 1) & mask) {
    std::atomic_ref<uint32_t> slot(slots[i]);
    uint32_t held = slot.load(std::memory_order_relaxed);
    if (held == kEmptySlot && slot.compare_exchange_strong(held, c, std::memory_order_relaxed)) return;
    const Triangle& other = triangles[candidates[held]];
    // The same indices need no look at the coordinates.
    if (!same_indices(other, triangle) && corner_bits(positions, other) != bits) continue;
    while (c < held && !slot.compare_exchange_weak(held, c, std::memory_order_relaxed)) {
    }
    return;
  }
}

}  // namespace

Expected<std::vector<uint32_t>> without_index_repeats(std::span<const Triangle> triangles,
                                                      const RunContext& context) {
  const auto whole = [](uint64_t e) { return static_cast<uint32_t>(e); };
  uint64_t chunk = kFirstChunk;
  uint64_t filtered = triangles.size();  // the length of the list the last pass split
  VORREL_TRY(std::vector<uint32_t> list, filter_chunks(triangles, whole, filtered, chunk, context));
  while (filtered > chunk && list.size() <= filtered - filtered / 8) {
    filtered = list.size();
    chunk *= kChunkGrowth;
    const auto entry = [&list](uint64_t e) { return list[e]; };
    VORREL_TRY(list, filter_chunks(triangles, entry, filtered, chunk, context));
  }
  return list;
}

Expected<std::vector<uint32_t>> distinct_triangles(std::span<const Vec3> positions,
                                                   std::span<const Triangle> triangles, const RunContext& context) {
  VORREL_TRY(const std::vector<uint32_t> candidates, without_index_repeats(triangles, context));
  const uint64_t n = candidates.size();
  // A load of at most two thirds keeps the probe sequences short.
  uint64_t capacity = 16;
  while (capacity < n + n / 2) capacity *= 2;
  std::vector<uint32_t> slots;
  VORREL_CHECK(allocate_filled(slots, capacity, kEmptySlot, "the table of repeated triangles"));
  parallel_for(0, n, [&](size_t c) {
    if (!context.cancelled()) enter(positions, triangles, candidates, slots, static_cast<uint32_t>(c));
  });
  VORREL_CHECK(check_cancelled(context));
  // Each kept candidate sits in exactly one slot, so the flags are written once each.
  std::vector<uint8_t> first(n, 0);
  parallel_for(0, slots.size(), [&](size_t i) {
    if (slots[i] != kEmptySlot) first[slots[i]] = 1;
  });
  std::vector<uint32_t> distinct;
  distinct.reserve(static_cast<size_t>(std::count(first.begin(), first.end(), uint8_t{1})));
  for (uint64_t c = 0; c < n; ++c) {
    if (first[c]) distinct.push_back(candidates[c]);
  }
  return distinct;
}

}  // namespace vorrel
