#include "volume/sdf.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/progress.h"
#include "volume/repeated_triangles.h"
#include "volume/winding_sign.h"

namespace vorrel {
namespace {

constexpr double kSqrt3 = 1.7320508075688772;

uint64_t pack_band_entry(float distance, uint32_t triangle) {
  return (uint64_t{std::bit_cast<uint32_t>(distance)} << 32) | triangle;
}

void atomic_min(uint64_t& slot, uint64_t candidate) {
  std::atomic_ref<uint64_t> ref(slot);
  uint64_t current = ref.load(std::memory_order_relaxed);
  while (candidate < current && !ref.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
  }
}

// floor((coordinate − origin) / h) clamped to [0, n − 1]; NaN gives 0.
uint64_t clamped_cell(double coordinate, double origin, double h, uint64_t n) {
  const double c = std::floor((coordinate - origin) / h);
  if (!(c > 0.0)) return 0;
  if (c >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<uint64_t>(c);
}

struct CellRange {
  uint64_t lo[3], hi[3];
};

CellRange band_cells_of(const Vec3& lo, const Vec3& hi, const DistanceField& f, double reach) {
  const uint64_t n[3] = {f.nx, f.ny, f.nz};
  CellRange r{};
  for (int axis = 0; axis < 3; ++axis) {
    r.lo[axis] = clamped_cell(lo[axis] - reach, f.origin[axis], f.cell_size, n[axis]);
    r.hi[axis] = clamped_cell(hi[axis] + reach, f.origin[axis], f.cell_size, n[axis]);
  }
  return r;
}

// Narrows [x_lo, x_hi] to the cells of row (py, pz) whose centres can lie in
// the sphere |p − centre|² ≤ limit, keeping one spare cell on each side so the
// exact per-cell test alone decides at the ends; false when none can.
bool row_meets_sphere(const DistanceField& f, Vec3 centre, double limit, double py, double pz, uint64_t& x_lo,
                      uint64_t& x_hi) {
  const double across = (py - centre.y) * (py - centre.y) + (pz - centre.z) * (pz - centre.z);
  if (!(across <= limit)) return false;
  const double half = std::sqrt(limit - across);
  const double lo = std::floor((centre.x - half - f.origin.x) / f.cell_size - 0.5) - 1.0;
  const double hi = std::ceil((centre.x + half - f.origin.x) / f.cell_size - 0.5) + 1.0;
  if (lo > static_cast<double>(x_lo)) x_lo = lo >= static_cast<double>(x_hi) ? x_hi : static_cast<uint64_t>(lo);
  if (hi < static_cast<double>(x_hi)) x_hi = hi <= static_cast<double>(x_lo) ? x_lo : static_cast<uint64_t>(hi);
  return true;
}

// Whether a triangle whose distance from a cell centre is at least
// `lower_bound` can neither lower the cell's band entry nor newly mark it
// Surface. Entries only decrease and Surface marks stay, so a stale read can
// only make this answer false: skipping on true never changes the outcome.
bool cannot_change_cell(const uint64_t& entry, const CellState& state, double lower_bound, double half_diagonal) {
  const uint64_t current = std::atomic_ref<const uint64_t>(entry).load(std::memory_order_relaxed);
  const float current_distance = std::bit_cast<float>(static_cast<uint32_t>(current >> 32));
  // float(d) ≥ float(lower_bound) > current distance: the packed minimum keeps the entry.
  if (!(static_cast<float>(lower_bound) > current_distance)) return false;
  return lower_bound > half_diagonal ||
         std::atomic_ref<const CellState>(state).load(std::memory_order_relaxed) == CellState::Surface;
}

// The segment [from, to] of a triangle whose corners lie on one line, up to
// `tolerance`: two equal corners, or three distinct collinear ones; none
// otherwise. The segment is the triangle's longest edge. Such a triangle, as a
// set of points, is that edge: of collinear points the two farthest apart are
// the outermost, and the third lies between them. closest_point_on_triangle
// returns a corner, a point of an edge (a corner plus the edge times a weight
// in [0, 1]) or, for a point whose projection falls inside the triangle, a
// weighted sum of the corners with weights in [0, 1]; each of these lies
// within the tolerance (plus rounding) of the longest edge. So no cell
// farther than the reach plus the margin from the segment can take its
// distance, and testing against the segment first leaves the band as it is.
// (A degenerate triangle can send that last branch weights outside [0, 1] from
// rounding alone: a point beside the triangle, not on it, which the test
// against the segment then keeps out of the band.)
struct Segment {
  Vec3 from, to;
};

double squared_distance_to_segment(Vec3 p, const Segment& s) {
  const Vec3 along = s.to - s.from;
  const double length_squared = norm_squared(along);
  double t = length_squared > 0.0 ? dot(p - s.from, along) / length_squared : 0.0;
  t = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
  return norm_squared(p - (s.from + along * t));
}

std::optional<Segment> zero_area_segment(Vec3 a, Vec3 b, Vec3 c, double tolerance) {
  if (a == b) return Segment{a, c};
  if (b == c || a == c) return Segment{a, b};
  const double ab = norm_squared(b - a), bc = norm_squared(c - b), ca = norm_squared(a - c);
  Segment longest{a, b};
  Vec3 third = c;
  if (bc > ab && bc >= ca) longest = {b, c}, third = a;
  if (ca > ab && ca > bc) longest = {c, a}, third = b;
  if (!(squared_distance_to_segment(third, longest) <= tolerance * tolerance)) return std::nullopt;
  return longest;
}

// Lowers the band entries of every cell centre within `reach` of triangle t and
// marks those within half a diagonal as Surface. Cells whose centre is farther
// than the reach from the triangle's plane or from its bounding sphere (with a
// margin far above rounding), or, for a triangle without area, from its
// segment, cannot pass the exact test and are rejected first, as are cells
// that another triangle already holds closer than this one can be. The
// segment test makes a triangle without area cost what a segment costs: a
// sphere around a long one holds many more cells than the capsule around it.
void rasterize_band(const DistanceField& f, Vec3 a, Vec3 b, Vec3 c, uint32_t t, double reach, SparseBand& band,
                    CellState* states) {
  const Vec3 lo{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
  const Vec3 hi{std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
  const CellRange range = band_cells_of(lo, hi, f, reach);
  const Vec3 normal = cross(b - a, c - a);
  const double normal_length = norm(normal);
  const bool use_plane = normal_length > 1e-20 && std::isfinite(normal_length);
  const Vec3 unit_normal = use_plane ? normal / normal_length : Vec3{};
  const double margin = reach * 1e-6 + 1e-9 * f.cell_size;
  const double plane_limit = reach + margin;
  const Vec3 centroid = (a + b + c) / 3.0;
  const double radius =
      std::sqrt(std::max({norm_squared(a - centroid), norm_squared(b - centroid), norm_squared(c - centroid)}));
  const double sphere_limit = (radius + reach + margin) * (radius + reach + margin);
  // Corners within a tenth of the margin of one line: the capsule around it,
  // widened by the margin, still holds every point the exact test can accept.
  const std::optional<Segment> segment = zero_area_segment(a, b, c, 0.1 * margin);
  const double segment_limit = (reach + margin) * (reach + margin);
  const double h = f.cell_size;
  for (uint64_t z = range.lo[2]; z <= range.hi[2]; ++z) {
    const double pz = f.origin.z + h * (static_cast<double>(z) + 0.5);
    for (uint64_t y = range.lo[1]; y <= range.hi[1]; ++y) {
      const double py = f.origin.y + h * (static_cast<double>(y) + 0.5);
      const uint64_t row = f.nx * (y + f.ny * z);
      const uint64_t brick_row = band.layout.brick_of(0, y, z), row_in_brick = cell_in_brick(0, y, z);
      uint64_t x_lo = range.lo[0], x_hi = range.hi[0];
      if (!row_meets_sphere(f, centroid, sphere_limit, py, pz, x_lo, x_hi)) continue;
      for (uint64_t x = x_lo; x <= x_hi; ++x) {
        const Vec3 p{f.origin.x + h * (static_cast<double>(x) + 0.5), py, pz};
        if (use_plane && std::abs(dot(p - a, unit_normal)) > plane_limit) continue;
        const double centroid_squared = norm_squared(p - centroid);
        if (centroid_squared > sphere_limit) continue;
        double lower_bound = std::sqrt(centroid_squared) - radius - margin;
        if (segment) {
          const double segment_squared = squared_distance_to_segment(p, *segment);
          if (segment_squared > segment_limit) continue;
          lower_bound = std::max(lower_bound, std::sqrt(segment_squared) - margin);
        }
        // Every cell this triangle can reach lies in a brick mark_band_bricks kept.
        const uint32_t slot = band.slots[brick_row + x / kBrickSide];
        if (slot == kNoBrick) continue;
        uint64_t& entry = band.entries[slot * kBrickCells + row_in_brick + x % kBrickSide];
        if (cannot_change_cell(entry, states[row + x], lower_bound, f.half_diagonal)) continue;
        const double d = norm(p - closest_point_on_triangle(p, a, b, c));
        if (!(d <= reach)) continue;
        atomic_min(entry, pack_band_entry(static_cast<float>(d), t));
        if (d <= f.half_diagonal) {
          std::atomic_ref<CellState>(states[row + x]).store(CellState::Surface, std::memory_order_relaxed);
        }
      }
    }
  }
}

// Flags the bricks that can hold a cell centre within `reach` of triangle
// (a, b, c), as rasterize_band accepts it: those whose centre lies within the
// reach plus the brick's half-diagonal of the triangle (of its segment, for a
// triangle without area), with a margin far above rounding. A triangle whose
// plane is unusable but whose corners are not on one line flags every brick of
// its range, as its closest points can be off by more than rounding.
void mark_band_bricks(const DistanceField& f, Vec3 a, Vec3 b, Vec3 c, double reach, std::vector<uint8_t>& flags,
                      const BrickLayout& layout) {
  const Vec3 lo{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
  const Vec3 hi{std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
  const CellRange range = band_cells_of(lo, hi, f, reach);
  // A range of at most two bricks per axis, as small triangles have, is
  // flagged whole: the test would keep nearly all of it anyway.
  bool small = true;
  for (int axis = 0; axis < 3; ++axis) small &= range.hi[axis] / kBrickSide - range.lo[axis] / kBrickSide <= 1;
  const double h = f.cell_size;
  const double margin = reach * 1e-6 + 1e-9 * h;
  const std::optional<Segment> segment = small ? std::nullopt : zero_area_segment(a, b, c, 0.1 * margin);
  const double normal_length = small ? 0.0 : norm(cross(b - a, c - a));
  const bool use_plane = normal_length > 1e-20 && std::isfinite(normal_length);
  const double brick_radius = 0.5 * kSqrt3 * static_cast<double>(kBrickSide) * h;
  const double limit = (reach + brick_radius) * (1.0 + 1e-6) + 2.0 * margin;
  const double half = 0.5 * static_cast<double>(kBrickSide);
  for (uint64_t bz = range.lo[2] / kBrickSide; bz <= range.hi[2] / kBrickSide; ++bz) {
    for (uint64_t by = range.lo[1] / kBrickSide; by <= range.hi[1] / kBrickSide; ++by) {
      for (uint64_t bx = range.lo[0] / kBrickSide; bx <= range.hi[0] / kBrickSide; ++bx) {
        if (!small) {
          const Vec3 centre = f.origin + Vec3{static_cast<double>(bx * kBrickSide) + half,
                                              static_cast<double>(by * kBrickSide) + half,
                                              static_cast<double>(bz * kBrickSide) + half} * h;
          double squared = 0.0;
          if (segment) {
            squared = squared_distance_to_segment(centre, *segment);
          } else if (use_plane) {
            squared = norm_squared(centre - closest_point_on_triangle(centre, a, b, c));
          }
          if (!(squared <= limit * limit)) continue;
        }
        set_brick_flag(flags, bx + layout.bx * (by + layout.by * bz));
      }
    }
  }
}

// Spreads the low 21 bits of v to every third bit.
uint64_t spread_bits(uint64_t v) {
  v &= 0x1FFFFF;
  v = (v | v << 32) & 0x1F00000000FFFFull;
  v = (v | v << 16) & 0x1F0000FF0000FFull;
  v = (v | v << 8) & 0x100F00F00F00F00Full;
  v = (v | v << 4) & 0x10C30C30C30C30C3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

// Morton code of the first corner's cell, then the triangle index.
using OrderKey = std::pair<uint64_t, uint32_t>;

// The triangles to rasterize, sorted along a Morton curve through their first
// corners' cells, so that concurrent tasks update nearby band entries; the
// packed minimum makes the band independent of the visiting order.
//
// Only the triangles that repeat no earlier triangle's corners are rasterized
// (see repeated_triangles.h): a repeat would compute the same distance for
// every cell and lose each tie on its larger index, so the band is unchanged,
// and a mesh of many copies costs what one copy costs.
std::vector<uint32_t> spatial_order(const DistanceField& f, std::span<const Vec3> positions,
                                    std::span<const Triangle> triangles, std::span<const uint32_t> distinct) {
  std::vector<OrderKey> keyed(distinct.size());
  parallel_map(keyed, [&](size_t i) {
    const uint32_t t = distinct[i];
    const Vec3 p = positions[triangles[t][0]];
    const uint64_t code = spread_bits(clamped_cell(p.x, f.origin.x, f.cell_size, f.nx)) |
                          spread_bits(clamped_cell(p.y, f.origin.y, f.cell_size, f.ny)) << 1 |
                          spread_bits(clamped_cell(p.z, f.origin.z, f.cell_size, f.nz)) << 2;
    return OrderKey{code, t};
  });
  parallel_sort(keyed.begin(), keyed.end(), [](const OrderKey& a, const OrderKey& b) { return a < b; });
  std::vector<uint32_t> order(keyed.size());
  parallel_map(order, [&](size_t i) { return keyed[i].second; });
  return order;
}

Status compute_band(DistanceField& f, std::span<const Vec3> positions, std::span<const Triangle> triangles,
                    std::span<const uint32_t> distinct, const RunContext& context) {
  auto stage = StageProgress::start("sdf band", 0, *context.io);
  const double reach = f.band_cells * f.cell_size;
  const std::vector<uint32_t> order = spatial_order(f, positions, triangles, distinct);
  SparseBand& band = f.band;
  band.layout = BrickLayout::covering(f.nx, f.ny, f.nz);
  std::vector<uint8_t> flags;
  VORREL_CHECK(allocate_filled(flags, band.layout.count(), uint8_t{0}, "the distance band's brick flags"));
  const auto corners = [&](size_t i) {
    const Triangle& tri = triangles[order[i]];
    return std::array<Vec3, 3>{positions[tri[0]], positions[tri[1]], positions[tri[2]]};
  };
  parallel_for(0, order.size(), [&](size_t i) {
    if (context.cancelled()) return;
    const auto [a, b, c] = corners(i);
    mark_band_bricks(f, a, b, c, reach, flags, band.layout);
  });
  VORREL_CHECK(check_cancelled(context));
  const uint64_t kept = number_bricks(flags, band.slots);
  VORREL_CHECK(allocate_filled(band.entries, kept * kBrickCells, SparseBand::kEmptyEntry, "the distance band's bricks"));
  parallel_for(0, order.size(), [&](size_t i) {
    if (context.cancelled()) return;
    const auto [a, b, c] = corners(i);
    rasterize_band(f, a, b, c, order[i], reach, band, f.build_states.data());
  });
  VORREL_CHECK(check_cancelled(context));
  stage.finish();
  return std::nullopt;
}

// Closing dilation, exterior flood fill, interior marking and closing erosion.
Status classify_by_flood(DistanceField& f, uint64_t close, const RunContext& context) {
  const uint64_t nx = f.nx, ny = f.ny, nz = f.nz;
  std::vector<CellState> scratch;  // shared by the dilation and the erosion
  Status closed = run_cell_passes(
      f.build_states, scratch, nx, ny, nz, close, [](CellState s) { return s == CellState::Surface; },
      [](CellState self, bool hit) {
        return (hit & (self == CellState::Unclassified)) ? CellState::Surface : self;
      });
  if (closed) return closed;
  if (Status stop = check_cancelled(context)) return stop;
  flood_fill_exterior(f.build_states, nx, ny, nz);
  if (Status stop = check_cancelled(context)) return stop;
  if (close == 0) {
    mark_interior(f.build_states);
    return std::nullopt;
  }
  // The first erosion pass also turns the cells the fill left Unclassified into
  // Inside, which saves a sweep; they are solid and are eroded as such.
  const float near_limit = static_cast<float>(f.half_diagonal);
  return run_cell_passes(
      f.build_states, scratch, nx, ny, nz, close, [](CellState s) { return s == CellState::Outside; },
      [](CellState self, bool hit) {
        // Unclassified (0) + 2 is Inside; written as arithmetic so the row loop vectorizes.
        const auto kept = static_cast<CellState>(static_cast<uint8_t>(self) + 2 * (self == CellState::Unclassified));
        return (hit & is_solid(kept)) ? CellState::Outside : kept;
      },
      [&](uint64_t i) { return band_distance_at(f, i) > near_limit; });
}

Status compute_band_values(DistanceField& f) {
  const float B = static_cast<float>(f.band_cells * f.cell_size);
  const float H = static_cast<float>(f.half_diagonal);
  // Off the band every distance is B: the band's bricks hold every other value.
  BrickedValues& values = f.values;
  values.far = B;
  values.slots = f.band.slots;
  VORREL_CHECK(allocate_filled(values.data, f.band.entries.size(), 0.0f, "the distance field's value bricks"));
  const BrickLayout& layout = f.band.layout;
  parallel_for(0, layout.count(), [&](size_t brick) {
    const uint32_t slot = values.slots[brick];
    if (slot == kNoBrick) return;
    const uint64_t x0 = brick % layout.bx * kBrickSide, y0 = brick / layout.bx % layout.by * kBrickSide,
                   z0 = brick / (layout.bx * layout.by) * kBrickSide;
    for (uint64_t k = 0; k < kBrickCells; ++k) {
      const uint64_t x = x0 + k % kBrickSide, y = y0 + k / kBrickSide % kBrickSide, z = z0 + k / (kBrickSide * kBrickSide);
      if (x >= f.nx || y >= f.ny || z >= f.nz) continue;
      const float b = entry_distance(f.band.entries[slot * kBrickCells + k]);
      const float d = std::isfinite(b) ? std::min(b, B) : B;
      values.data[slot * kBrickCells + k] = field_value(state_at(f, x, y, z), d, H);
    }
  });
  return std::nullopt;
}

// Whether the frame has cells and a per-cell array of `length` covers them all.
bool has_cells(const DistanceField& f, uint64_t length) {
  const std::optional<uint64_t> count = checked_cell_count(f.nx, f.ny, f.nz);
  return count && *count > 0 && *count <= length;
}

// Lattice coordinate of a world coordinate, clamped to [0, n − 2].
double lattice_coordinate(double coordinate, double origin, double h, uint64_t n) {
  const double u = (coordinate - origin) / h - 0.5;
  const double last = n >= 2 ? static_cast<double>(n - 2) : 0.0;
  if (!(u > 0.0)) return 0.0;
  return u > last ? last : u;
}

// Home cell of a world coordinate: nearest cell centre, clamped to [0, n − 1].
int64_t home_cell(double coordinate, double origin, double h, uint64_t n) {
  const double u = std::round((coordinate - origin) / h - 0.5);
  if (!(u > 0.0)) return 0;
  return u >= static_cast<double>(n - 1) ? static_cast<int64_t>(n - 1) : static_cast<int64_t>(u);
}

}  // namespace

Expected<DistanceField> build_distance_field(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                             const DistanceFieldOptions& options, const RunContext& context) {
  const auto [voxel_res, close, band, extra_pad, sign] = options;
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  const Bounds box = bounding_box(positions);
  const double band_ceil = band > 0.0 ? std::ceil(std::min(band, 1e9)) : 0.0;
  const uint64_t pad = saturating_add(saturating_add(close, static_cast<uint64_t>(band_ceil) + 2), extra_pad);
  const GridDims dims = grid_dims(box.max - box.min, voxel_res, pad, context);
  VORREL_CHECK(check_cell_budget(dims));
  const uint64_t cells = dims.nx * dims.ny * dims.nz;
  const std::string what = fmt::format("a distance field of {}x{}x{} cells at {} byte per cell", dims.nx, dims.ny,
                                       dims.nz, kDistanceFieldBytesPerCell);
  VORREL_CHECK(check_obtainable(what, cells * kDistanceFieldBytesPerCell));

  DistanceField f;
  f.nx = dims.nx;
  f.ny = dims.ny;
  f.nz = dims.nz;
  f.cell_size = dims.cell_size;
  f.origin = padded_origin(box.min, pad, dims.cell_size);
  f.band_cells = band > 1.0 ? band : 1.0;
  f.half_diagonal = f.cell_size * 0.5 * kSqrt3;
  VORREL_CHECK(allocate_filled(f.build_states, cells, CellState::Unclassified, "the distance field's cell states"));
  VORREL_TRY(const std::vector<uint32_t> distinct, distinct_triangles(positions, triangles, context));
  VORREL_CHECK(compute_band(f, positions, triangles, distinct, context));
  VORREL_CHECK(check_cancelled(context));
  {
    auto stage = StageProgress::start("sdf sign", 0, *context.io);
    if (sign == SignRule::Winding) {
      // Concatenated copies would multiply the winding number: one copy counts.
      std::vector<Triangle> kept;
      if (distinct.size() < triangles.size()) {
        VORREL_CHECK(allocate_filled(kept, distinct.size(), Triangle{}, "the distinct triangles"));
        parallel_map(kept, [&](size_t i) { return triangles[distinct[i]]; });
        triangles = kept;
      }
      classify_by_winding(f, positions, triangles);
    } else if (Status failed = classify_by_flood(f, close, context)) {
      return *failed;
    }
  }
  VORREL_CHECK(check_cancelled(context));
  VORREL_CHECK(keep_states_by_brick(f));
  VORREL_CHECK(compute_band_values(f));
  return f;
}

Vec3 closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const double s = 1.0 / (va + vb + vc);
  return a + ab * (vb * s) + ac * (vc * s);
}

Status keep_states_by_brick(DistanceField& f) {
  const BrickLayout layout = BrickLayout::covering(f.nx, f.ny, f.nz);
  const uint64_t bricks = layout.count();
  const auto for_each_cell = [&](uint64_t brick, auto&& fn) {
    const uint64_t x0 = brick % layout.bx * kBrickSide, y0 = brick / layout.bx % layout.by * kBrickSide,
                   z0 = brick / (layout.bx * layout.by) * kBrickSide;
    for (uint64_t z = z0; z < std::min(f.nz, z0 + kBrickSide); ++z)
      for (uint64_t y = y0; y < std::min(f.ny, y0 + kBrickSide); ++y)
        for (uint64_t x = x0; x < std::min(f.nx, x0 + kBrickSide); ++x) {
          fn(cell_in_brick(x, y, z), f.build_states[x + f.nx * (y + f.ny * z)]);
        }
  };
  BrickedStates kept;
  kept.uniform.resize(bricks);
  parallel_for(0, bricks, [&](size_t brick) {
    std::optional<CellState> shared;
    bool differ = false;
    for_each_cell(brick, [&](uint64_t, CellState s) {
      differ |= shared && *shared != s;
      shared = s;
    });
    kept.uniform[brick] = differ || !shared ? CellState::Unclassified : *shared;
  });
  std::vector<uint8_t> mixed(bricks);
  for (uint64_t b = 0; b < bricks; ++b) mixed[b] = kept.uniform[b] == CellState::Unclassified ? 1 : 0;
  const uint64_t count = number_bricks(mixed, kept.slots);
  VORREL_CHECK(allocate_filled(kept.data, count * kBrickCells, CellState::Outside, "the distance field's state bricks"));
  parallel_for(0, bricks, [&](size_t brick) {
    const uint32_t slot = kept.slots[brick];
    if (slot == kNoBrick) return;
    CellState* out = kept.data.data() + slot * kBrickCells;
    for_each_cell(brick, [&](uint64_t k, CellState s) { out[k] = s; });
  });
  f.states = std::move(kept);
  std::vector<CellState>().swap(f.build_states);  // assigning {} would keep the capacity
  return std::nullopt;
}

bool has_values(const DistanceField& f) {
  const uint64_t bricks = f.band.layout.count();
  return has_cells(f, bricks * kBrickCells) && bricks == BrickLayout::covering(f.nx, f.ny, f.nz).count() &&
         f.values.slots.size() == bricks && f.states.slots.size() == bricks && f.states.uniform.size() == bricks;
}

Status set_dense_values(DistanceField& f, std::span<const float> values) {
  const std::optional<uint64_t> cells = checked_cell_count(f.nx, f.ny, f.nz);
  if (!cells || values.size() != *cells) return InternalError{"the values do not match the field's grid"};
  f.band.layout = BrickLayout::covering(f.nx, f.ny, f.nz);
  const uint64_t bricks = f.band.layout.count();
  if (f.band.slots.size() != bricks) f.band.slots.assign(bricks, kNoBrick);
  if (f.states.slots.size() != bricks) {
    f.states = {.uniform = std::vector<CellState>(bricks, CellState::Outside),
                .slots = std::vector<uint32_t>(bricks, kNoBrick),
                .data = {}};
  }
  VORREL_CHECK(allocate_filled(f.values.data, bricks * kBrickCells, 0.0f, "the distance field's value bricks"));
  f.values.slots.resize(bricks);
  for (uint64_t b = 0; b < bricks; ++b) f.values.slots[b] = static_cast<uint32_t>(b);
  for (uint64_t z = 0; z < f.nz; ++z)
    for (uint64_t y = 0; y < f.ny; ++y)
      for (uint64_t x = 0; x < f.nx; ++x) {
        f.values.data[f.band.layout.brick_of(x, y, z) * kBrickCells + cell_in_brick(x, y, z)] =
            values[x + f.nx * (y + f.ny * z)];
      }
  return std::nullopt;
}

void values_of_plane(const DistanceField& f, uint64_t z, float* out) {
  const BrickLayout& layout = f.band.layout;
  const float H = static_cast<float>(f.half_diagonal);
  for (uint64_t y = 0; y < f.ny; ++y) {
    float* row = out + f.nx * y;
    const uint64_t first = layout.brick_of(0, y, z), in_brick = cell_in_brick(0, y, z);
    for (uint64_t x0 = 0; x0 < f.nx; x0 += kBrickSide) {
      const uint64_t end = std::min(f.nx, x0 + kBrickSide);
      const uint64_t brick = first + x0 / kBrickSide;
      const uint32_t slot = f.values.slots[brick];
      if (slot == kNoBrick && f.states.slots[brick] == kNoBrick) {
        std::fill(row + x0, row + end, field_value(f.states.uniform[brick], f.values.far, H));
      } else if (slot == kNoBrick) {
        const CellState* states = f.states.data.data() + f.states.slots[brick] * kBrickCells + in_brick;
        for (uint64_t x = x0; x < end; ++x) row[x] = field_value(states[x - x0], f.values.far, H);
      } else {
        const float* brick = f.values.data.data() + slot * kBrickCells + in_brick;
        for (uint64_t x = x0; x < end; ++x) row[x] = brick[x - x0];
      }
    }
  }
}

double sample(const DistanceField& field, Vec3 p) {
  const uint64_t n[3] = {field.nx, field.ny, field.nz};
  if (!has_values(field)) return 0.0;
  uint64_t i0[3], i1[3];
  double t[3];
  for (int axis = 0; axis < 3; ++axis) {
    const double u = lattice_coordinate(p[axis], field.origin[axis], field.cell_size, n[axis]);
    const double base = std::floor(u);
    i0[axis] = static_cast<uint64_t>(base);
    i1[axis] = n[axis] >= 2 ? i0[axis] + 1 : i0[axis];
    t[axis] = u - base;
  }
  const auto at = [&](uint64_t x, uint64_t y, uint64_t z) {
    return static_cast<double>(value_at(field, x, y, z));
  };
  const auto lerp = [](double a, double b, double w) { return a * (1.0 - w) + b * w; };
  const double c00 = lerp(at(i0[0], i0[1], i0[2]), at(i1[0], i0[1], i0[2]), t[0]);
  const double c10 = lerp(at(i0[0], i1[1], i0[2]), at(i1[0], i1[1], i0[2]), t[0]);
  const double c01 = lerp(at(i0[0], i0[1], i1[2]), at(i1[0], i0[1], i1[2]), t[0]);
  const double c11 = lerp(at(i0[0], i1[1], i1[2]), at(i1[0], i1[1], i1[2]), t[0]);
  return lerp(lerp(c00, c10, t[1]), lerp(c01, c11, t[1]), t[2]);
}

Vec3 gradient(const DistanceField& field, Vec3 p) {
  const double delta = field.cell_size * 0.5;
  Vec3 g;
  for (int axis = 0; axis < 3; ++axis) {
    Vec3 step;
    step[axis] = delta;
    g[axis] = (sample(field, p + step) - sample(field, p - step)) / field.cell_size;
  }
  return g;
}

Expected<std::optional<SurfacePoint>> nearest_surface_point(const DistanceField& field,
                                                           std::span<const Vec3> positions,
                                                           std::span<const Triangle> triangles, Vec3 p) {
  const uint64_t dims[3] = {field.nx, field.ny, field.nz};
  const int64_t n[3] = {static_cast<int64_t>(dims[0]), static_cast<int64_t>(dims[1]), static_cast<int64_t>(dims[2])};
  int64_t home[3];
  for (int axis = 0; axis < 3; ++axis) home[axis] = home_cell(p[axis], field.origin[axis], field.cell_size, dims[axis]);
  if (field.band.slots.empty() || !has_cells(field, field.band.slots.size() * kBrickCells)) {
    return std::optional<SurfacePoint>{};
  }
  std::array<uint32_t, 27> tried{};
  size_t tried_count = 0;
  std::optional<SurfacePoint> best;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int64_t x = home[0] + dx, y = home[1] + dy, z = home[2] + dz;
        if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) continue;
        const uint32_t t = field.band.triangle(static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z));
        if (t == kNoTriangle) continue;
        if (std::find(tried.begin(), tried.begin() + tried_count, t) != tried.begin() + tried_count) continue;
        tried[tried_count++] = t;
        if (t >= triangles.size()) return index_out_of_range(t, triangles.size());
        const Triangle& tri = triangles[t];
        for (uint32_t corner : tri) {
          if (corner >= positions.size()) return index_out_of_range(corner, positions.size());
        }
        const Vec3 q = closest_point_on_triangle(p, positions[tri[0]], positions[tri[1]], positions[tri[2]]);
        const double squared = norm_squared(p - q);
        if (!best || squared < best->squared_distance) best = SurfacePoint{q, squared};
      }
    }
  }
  return best;
}

}  // namespace vorrel
