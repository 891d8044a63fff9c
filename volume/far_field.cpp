// Far-field completion of the distance field: a separable squared Euclidean
// distance transform seeded with the exact band distances.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/memory.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "volume/sdf.h"

namespace vorrel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The bricks the transform works on, and their float64 squared cell distances
// (kBrickCells per brick, by brick slot). A brick is in the domain when one of
// its cells lies within the domain radius of a band cell.
struct Domain {
  BrickLayout layout;
  std::vector<uint32_t> slots;
  uint64_t brick_count = 0;
  std::unique_ptr<double[]> g;
  bool has(uint64_t brick) const { return slots[brick] != kNoBrick; }
  double& at(uint64_t x, uint64_t y, uint64_t z) const {
    return g[slots[layout.brick_of(x, y, z)] * kBrickCells + cell_in_brick(x, y, z)];
  }
};

// Cells [lo, hi] per axis.
struct CellBox {
  uint64_t lo[3], hi[3];
};

// The box of the band cells of a band brick; none when it holds none.
std::optional<CellBox> band_box(const SparseBand& band, uint64_t brick) {
  const uint64_t b[3] = {brick % band.layout.bx, brick / band.layout.bx % band.layout.by,
                         brick / (band.layout.bx * band.layout.by)};
  const uint64_t* entries = band.entries.data() + band.slots[brick] * kBrickCells;
  std::optional<CellBox> box;
  for (uint64_t k = 0; k < kBrickCells; ++k) {
    if (!std::isfinite(entry_distance(entries[k]))) continue;
    const uint64_t at[3] = {b[0] * kBrickSide + k % kBrickSide, b[1] * kBrickSide + k / kBrickSide % kBrickSide,
                            b[2] * kBrickSide + k / (kBrickSide * kBrickSide)};
    if (!box) box = CellBox{{at[0], at[1], at[2]}, {at[0], at[1], at[2]}};
    for (int axis = 0; axis < 3; ++axis) {
      box->lo[axis] = std::min(box->lo[axis], at[axis]);
      box->hi[axis] = std::max(box->hi[axis], at[axis]);
    }
  }
  return box;
}

// Flags the bricks with a cell within `radius` cells of the band's cells in `box`.
void flag_bricks_near(const CellBox& box, double radius, const BrickLayout& layout, std::vector<uint8_t>& flags) {
  const uint64_t r = static_cast<uint64_t>(std::ceil(radius));
  const uint64_t last[3] = {layout.bx - 1, layout.by - 1, layout.bz - 1};
  uint64_t from[3], to[3];
  for (int axis = 0; axis < 3; ++axis) {
    from[axis] = box.lo[axis] > r ? (box.lo[axis] - r) / kBrickSide : 0;
    to[axis] = std::min(last[axis], (box.hi[axis] + r) / kBrickSide);
  }
  const auto gap = [&](int axis, uint64_t b) {
    const uint64_t lo = b * kBrickSide, hi = lo + kBrickSide - 1;
    const uint64_t g = lo > box.hi[axis] ? lo - box.hi[axis] : box.lo[axis] > hi ? box.lo[axis] - hi : 0;
    return static_cast<double>(g) * static_cast<double>(g);
  };
  for (uint64_t bz = from[2]; bz <= to[2]; ++bz) {
    for (uint64_t by = from[1]; by <= to[1]; ++by) {
      for (uint64_t bx = from[0]; bx <= to[0]; ++bx) {
        if (gap(0, bx) + gap(1, by) + gap(2, bz) <= radius * radius) {
          set_brick_flag(flags, bx + layout.bx * (by + layout.by * bz));
        }
      }
    }
  }
}

// The domain of the transform: the bricks within `radius` cells of the band,
// with their working values allocated (not initialised: the x pass writes
// every one before any is read).
Expected<Domain> transform_domain(const DistanceField& f, double radius) {
  const SparseBand& band = f.band;
  Domain domain;
  domain.layout = band.layout;
  std::vector<uint8_t> flags;
  VORREL_CHECK(allocate_filled(flags, band.layout.count(), uint8_t{0}, "the far-field transform's brick flags"));
  parallel_for(0, band.slots.size(), [&](size_t brick) {
    if (band.slots[brick] == kNoBrick) return;
    if (const std::optional<CellBox> box = band_box(band, brick)) flag_bricks_near(*box, radius, band.layout, flags);
  });
  const uint64_t kept = number_bricks(flags, domain.slots);
  constexpr std::string_view what = "the far-field transform's working bricks";
  const uint64_t bytes = saturating_bytes(kept, kFarFieldBytesPerBrick);
  VORREL_CHECK(check_obtainable(what, bytes));
  domain.brick_count = kept;
  domain.g.reset(new (std::nothrow) double[kept * kBrickCells]);
  if (kept > 0 && !domain.g) return allocation_failure(what, bytes);
  return domain;
}

// Squared distance transforms of `lines` lines of n samples, line c at
// [c·n, (c + 1)·n) of `f` and `out`. The lower envelopes are built side by side,
// sample q of every line before sample q + 1 of any: the lines are independent,
// so their divisions overlap instead of waiting on each other. Parabola k of
// line c has its apex at position v[k] (a sample index held as a double) and
// height f[v[k]], is lowest from z[k] to z[k + 1], and lifted[k] = f[v[k]] + v[k]²
// enters its intersections.
void edt_lines(const double* f, double* out, uint64_t n, uint64_t lines, EdtScratch& scratch) {
  if (n == 1) {  // a single sample is its own transform, whatever its value
    std::copy(f, f + lines, out);
    return;
  }
  scratch.positions.resize(n * lines);
  scratch.heights.resize(n * lines);
  scratch.lifted.resize(n * lines);
  scratch.boundaries.resize((n + 1) * lines);
  scratch.counts.assign(lines, 0);
  for (uint64_t q = 0; q < n; ++q) {
    const double qd = static_cast<double>(q);
    for (uint64_t c = 0; c < lines; ++c) {
      const double fq = f[c * n + q];
      if (!std::isfinite(fq)) continue;
      double* v = scratch.positions.data() + c * n;
      double* height = scratch.heights.data() + c * n;
      double* lifted = scratch.lifted.data() + c * n;
      double* z = scratch.boundaries.data() + c * (n + 1);
      uint64_t& count = scratch.counts[c];
      const double lifted_q = fq + qd * qd;
      if (count == 0) {
        v[0] = qd;
        height[0] = fq;
        lifted[0] = lifted_q;
        z[0] = -kInfinity;
        z[1] = kInfinity;
        count = 1;
        continue;
      }
      uint64_t k = count - 1;
      double s = (lifted_q - lifted[k]) / (2.0 * qd - 2.0 * v[k]);
      while (s <= z[k] && k > 0) {
        --k;
        s = (lifted_q - lifted[k]) / (2.0 * qd - 2.0 * v[k]);
      }
      if (s <= z[k]) {
        v[0] = qd;  // k is 0: the new parabola lies below the only one kept
        height[0] = fq;
        lifted[0] = lifted_q;
        continue;
      }
      ++k;
      v[k] = qd;
      height[k] = fq;
      lifted[k] = lifted_q;
      z[k] = s;
      z[k + 1] = kInfinity;
      count = k + 1;
    }
  }
  for (uint64_t c = 0; c < lines; ++c) {
    double* line_out = out + c * n;
    if (scratch.counts[c] == 0) {
      std::fill(line_out, line_out + n, kInfinity);
      continue;
    }
    const double* v = scratch.positions.data() + c * n;
    const double* height = scratch.heights.data() + c * n;
    const double* z = scratch.boundaries.data() + c * (n + 1);
    uint64_t k = 0;
    double qd = 0.0;
    for (uint64_t q = 0; q < n; ++q, qd += 1.0) {
      while (z[k + 1] < qd) ++k;
      const double offset = qd - v[k];
      line_out[q] = offset * offset + height[k];
    }
  }
}

// Columns transformed together: one brick wide, enough independent envelopes
// to overlap their divisions.
constexpr uint64_t kBlockColumns = kBrickSide;

// Per-task buffers of a block of columns: column c at [c·length, (c + 1)·length).
struct ColumnBlock {
  uint64_t length;
  std::vector<double> in, out;
  EdtScratch scratch;
  explicit ColumnBlock(uint64_t n) : length(n), in(n * kBlockColumns), out(n * kBlockColumns) {}
  double result(uint64_t column, uint64_t k) const { return out[column * length + k]; }
};

// The domain's lines are transformed whole, with +inf at the cells outside
// it: the result at a cell within the exact reach comes from a seed within
// that reach, through cells within it, all of which are in the domain.

// The x pass reads its rows straight from the band: squared cell distances of
// the band cells, +inf elsewhere. It writes every working value of the domain.
void seed_and_transform_x(const Domain& domain, const DistanceField& f, const RunContext& context) {
  const double inv_h = 1.0 / f.cell_size;
  const BrickLayout& layout = domain.layout;
  parallel_for_chunks(0, f.ny * f.nz, [&](size_t lo, size_t hi) {
    std::vector<double> in(f.nx), out(f.nx);
    EdtScratch scratch;
    for (size_t row = lo; row < hi; ++row) {
      if (context.cancelled()) return;
      const uint64_t y = row % f.ny, z = row / f.ny;
      const uint64_t first_brick = layout.brick_of(0, y, z);
      bool any = false;
      for (uint64_t b = 0; b < layout.bx; ++b) any |= domain.has(first_brick + b);
      if (!any) continue;
      for (uint64_t x = 0; x < f.nx; ++x) {
        const float band = f.band.distance(x, y, z);
        const double cells = static_cast<double>(band) * inv_h;
        in[x] = std::isfinite(band) ? cells * cells : kInfinity;
      }
      edt_1d(in, out, scratch);
      for (uint64_t x = 0; x < f.nx; ++x) {
        if (domain.has(first_brick + x / kBrickSide)) domain.at(x, y, z) = out[x];
      }
    }
  });
}

// Transforms the block of columns along `axis` (1 y, 2 z) that starts at cell
// (x0, y, z) (its coordinate along `axis` ignored): the domain's working
// values, +inf outside it. Returns false, leaving the block untouched, when
// no brick along the block is in the domain.
bool transform_block(const Domain& domain, const DistanceField& f, int axis, uint64_t x0, uint64_t y, uint64_t z,
                     ColumnBlock& block) {
  const uint64_t n = block.length, width = std::min(kBlockColumns, f.nx - x0);
  const auto cell = [&](uint64_t k) { return axis == 1 ? std::array<uint64_t, 3>{x0, k, z} : std::array<uint64_t, 3>{x0, y, k}; };
  bool any = false;
  for (uint64_t k = 0; k < n; k += kBrickSide) {
    const auto [x, cy, cz] = cell(k);
    any |= domain.has(domain.layout.brick_of(x, cy, cz));
  }
  if (!any) return false;
  for (uint64_t k = 0; k < n; ++k) {
    const auto [x, cy, cz] = cell(k);
    const bool inside = domain.has(domain.layout.brick_of(x, cy, cz));
    for (uint64_t c = 0; c < width; ++c) block.in[c * n + k] = inside ? domain.at(x + c, cy, cz) : kInfinity;
  }
  edt_lines(block.in.data(), block.out.data(), n, width, block.scratch);
  return true;
}

void transform_y(const Domain& domain, const DistanceField& f, const RunContext& context) {
  parallel_for_chunks(0, f.nz, [&](size_t lo, size_t hi) {
    ColumnBlock block(f.ny);
    for (size_t z = lo; z < hi; ++z) {
      if (context.cancelled()) return;
      for (uint64_t x0 = 0; x0 < f.nx; x0 += kBlockColumns) {
        if (!transform_block(domain, f, 1, x0, 0, z, block)) continue;
        const uint64_t width = std::min(kBlockColumns, f.nx - x0);
        for (uint64_t y = 0; y < f.ny; ++y) {
          if (!domain.has(domain.layout.brick_of(x0, y, z))) continue;
          for (uint64_t c = 0; c < width; ++c) domain.at(x0 + c, y, z) = block.result(c, y);
        }
      }
    }
  });
}

// The z pass writes the values of the domain's bricks. Every z column is
// transformed independently, so splitting them over y rows gives the same
// result as a sequential sweep.
void transform_z_into_values(const Domain& domain, const DistanceField& f, BrickedValues& values,
                             const RunContext& context) {
  const float h32 = static_cast<float>(f.cell_size);
  const float H = static_cast<float>(f.half_diagonal);
  parallel_for_chunks(0, f.ny, [&](size_t lo, size_t hi) {
    ColumnBlock block(f.nz);
    for (size_t y = lo; y < hi; ++y) {
      if (context.cancelled()) return;
      for (uint64_t x0 = 0; x0 < f.nx; x0 += kBlockColumns) {
        if (!transform_block(domain, f, 2, x0, y, 0, block)) continue;
        const uint64_t width = std::min(kBlockColumns, f.nx - x0);
        for (uint64_t z = 0; z < f.nz; ++z) {
          const uint32_t slot = domain.slots[domain.layout.brick_of(x0, y, z)];
          if (slot == kNoBrick) continue;
          float* out = values.data.data() + slot * kBrickCells + cell_in_brick(x0, y, z);
          for (uint64_t c = 0; c < width; ++c) {
            const float d = h32 * static_cast<float>(std::sqrt(std::max(block.result(c, z), 0.0)));
            out[c] = field_value(state_at(f, x0 + c, y, z), d, H);
          }
        }
      }
    }
  });
}

}  // namespace

void edt_1d(std::span<const double> f, std::span<double> out, EdtScratch& scratch) {
  edt_lines(f.data(), out.data(), f.size(), 1, scratch);
}

Status compute_far_field(DistanceField& field, double reach, const RunContext& context) {
  const double h = field.cell_size;
  if (field.far_field_done || std::abs(reach) + h < field.band_cells * h) return std::nullopt;
  const std::optional<uint64_t> cells = checked_cell_count(field.nx, field.ny, field.nz);
  if (!cells || !has_values(field) || field.band.slots.size() != field.band.layout.count()) {
    return InternalError{"the distance field's arrays do not match its grid"};
  }
  auto stage = StageProgress::start("sdf far field (EDT)", 0, *context.io);
  const double radius = std::abs(reach) / h + kFarFieldMarginCells;
  VORREL_TRY(const Domain domain, transform_domain(field, radius));
  VORREL_CHECK(check_cancelled(context));
  // Cells outside the domain lie farther than its radius from the band: they
  // take the value of a cell at that distance, which neither extraction nor
  // the queries read as anything but its side of the level.
  BrickedValues values{.slots = domain.slots, .data = {}, .far = static_cast<float>(radius * h)};
  VORREL_CHECK(allocate_filled(values.data, domain.brick_count * kBrickCells, 0.0f, "the distance field's value bricks"));
  seed_and_transform_x(domain, field, context);
  VORREL_CHECK(check_cancelled(context));
  transform_y(domain, field, context);
  VORREL_CHECK(check_cancelled(context));
  transform_z_into_values(domain, field, values, context);
  VORREL_CHECK(check_cancelled(context));
  field.values = std::move(values);
  field.far_field_done = true;
  return std::nullopt;
}

}  // namespace vorrel
