#pragma once
// The distance field's bricks: the grid cut into cubes of 8³ cells (the last
// brick along an axis may reach past the grid), so that per-cell data that
// only exists near the input's surface is stored for the bricks that hold
// some, and memory grows with the surface instead of the volume. Bricks are
// indexed bx + BX·(by + BY·bz); the cells of a brick x + 8·(y + 8·z) by their
// offsets within it.
//
// Input: the grid's cell counts; per brick a flag telling whether it is kept.
// Output: a slot per kept brick, numbered in brick order (kNoBrick for the
// others), so that the layout does not depend on the order in which the flags
// were set.
//
// Requirements: none. Failures: none (the callers allocate the storage the
// slots index, through allocate_filled). Parallel: nothing here runs in
// parallel; flags may be set from many threads with set_brick_flag. Prints
// nothing.

#include <atomic>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace vorrel {

inline constexpr uint64_t kBrickSide = 8;
inline constexpr uint64_t kBrickCells = kBrickSide * kBrickSide * kBrickSide;
inline constexpr uint32_t kNoBrick = 0xFFFFFFFFu;

struct BrickLayout {
  uint64_t bx = 0, by = 0, bz = 0;  // bricks per axis

  static BrickLayout covering(uint64_t nx, uint64_t ny, uint64_t nz) {
    return {(nx + kBrickSide - 1) / kBrickSide, (ny + kBrickSide - 1) / kBrickSide,
            (nz + kBrickSide - 1) / kBrickSide};
  }
  uint64_t count() const { return bx * by * bz; }
  // The brick of cell (x, y, z).
  uint64_t brick_of(uint64_t x, uint64_t y, uint64_t z) const {
    return x / kBrickSide + bx * (y / kBrickSide + by * (z / kBrickSide));
  }
};

// The offset of cell (x, y, z) within its brick.
inline uint64_t cell_in_brick(uint64_t x, uint64_t y, uint64_t z) {
  return x % kBrickSide + kBrickSide * (y % kBrickSide + kBrickSide * (z % kBrickSide));
}

// Sets a brick's flag; racing calls store the same value. A flag already set
// is only read, so that neighbouring tasks do not pass its cache line around.
inline void set_brick_flag(std::vector<uint8_t>& flags, uint64_t brick) {
  std::atomic_ref<uint8_t> flag(flags[brick]);
  if (flag.load(std::memory_order_relaxed) == 0) flag.store(1, std::memory_order_relaxed);
}

// Numbers the flagged bricks 0, 1, … in brick order into `slots` (one per
// flag, kNoBrick for the unflagged); returns how many there are.
inline uint64_t number_bricks(std::span<const uint8_t> flags, std::vector<uint32_t>& slots) {
  slots.assign(flags.size(), kNoBrick);
  uint32_t next = 0;
  for (size_t b = 0; b < flags.size(); ++b) {
    if (flags[b] != 0) slots[b] = next++;
  }
  return next;
}

// The exact band of a distance field, stored by brick: for the bricks the band
// touches, one packed entry per cell (the float32 distance's bits above the
// nearest triangle's index); every other cell reads as the empty entry, +inf
// and no triangle.
struct SparseBand {
  static constexpr uint64_t kEmptyEntry = 0x7F800000FFFFFFFFull;

  BrickLayout layout;
  std::vector<uint32_t> slots;    // per brick: its block of entries, or kNoBrick
  std::vector<uint64_t> entries;  // kBrickCells per kept brick

  uint64_t entry(uint64_t x, uint64_t y, uint64_t z) const {
    const uint32_t slot = slots.empty() ? kNoBrick : slots[layout.brick_of(x, y, z)];
    return slot == kNoBrick ? kEmptyEntry : entries[slot * kBrickCells + cell_in_brick(x, y, z)];
  }
  float distance(uint64_t x, uint64_t y, uint64_t z) const;
  uint32_t triangle(uint64_t x, uint64_t y, uint64_t z) const { return static_cast<uint32_t>(entry(x, y, z)); }
  uint64_t brick_count() const { return entries.size() / kBrickCells; }
};

inline float entry_distance(uint64_t entry) { return std::bit_cast<float>(static_cast<uint32_t>(entry >> 32)); }

inline float SparseBand::distance(uint64_t x, uint64_t y, uint64_t z) const { return entry_distance(entry(x, y, z)); }

}  // namespace vorrel
