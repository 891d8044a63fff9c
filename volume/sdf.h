#pragma once
// Signed distance field of the input on a padded regular grid: an exact narrow
// band, a sign classification (gap-closing flood fill or winding number) and
// the field values at cell centres; its far-field completion by a distance
// transform (volume/far_field.cpp); the geometric queries used by the surface
// stages. Once built, only the states are kept for every cell (and by brick
// of 8³ cells, one byte for a brick of one state); the band and the values are
// kept for the bricks near the input's surface (volume/bricks.h), so memory
// grows with the surface rather than the volume.
//
// Input: positions and triangles, the grid resolution, the closing radius and
// the band half-width in cells. Output: the field record below.
//
// Requirements: every index below the vertex count (checked first).
//
// Failures: an internal error naming the first index out of range or a grid
// beyond the cell budget; an allocation failure when the per-cell states
// exceed what the process can obtain (refused before anything is allocated),
// or the bricks of the band, the values or the transform do (each refused
// before it is allocated), or an array cannot be allocated; the
// cancellation error once the context is cancelled. A query meeting a stored
// triangle index out of range for the arrays it is given fails with an
// internal error.
//
// Parallel: the band takes the packed minimum of distance and triangle index
// per cell, so the order in which triangles are rasterized does not matter
// (its bricks are flagged first, then numbered in brick order);
// the sign passes and the transform work from the previous pass or line by
// line. The field is the same for any thread count. Built once per proxy call,
// it is read only afterwards: the queries may run from many threads at once.
//
// Prints: the "sdf band", "sdf sign" and "sdf far field (EDT)" stage lines on
// the context's console, and the grid's warning when it reduces the
// resolution. The queries print nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"
#include "volume/bricks.h"
#include "volume/grid.h"

namespace vorrel {

// The field's values, stored by brick: the bricks near the band hold one value
// per cell; every other cell's value is field_value(its state, far, H).
struct BrickedValues {
  std::vector<uint32_t> slots;  // per brick: its block of values, or kNoBrick
  std::vector<float> data;      // kBrickCells per kept brick
  float far = 0.0f;             // distance of the cells outside the kept bricks
};

// The cell states, stored by brick: a brick whose cells all share one state
// keeps only that state; the others keep one state per cell.
struct BrickedStates {
  std::vector<CellState> uniform;  // per brick: the state of all its cells (Unclassified where they differ)
  std::vector<uint32_t> slots;     // per brick: its block of states where they differ, or kNoBrick
  std::vector<CellState> data;     // kBrickCells per brick whose states differ
};

struct DistanceField {
  BrickedValues values;                 // read through value_at: by extraction and `sample`
  BrickedStates states;                 // read through state_at: Surface, Inside or Outside
  // Every cell's state (x + nx·(y + ny·z)) while the field is built: the band
  // and the sign rules work on it; empty once it is kept in `states`.
  std::vector<CellState> build_states;
  SparseBand band;                      // distance and nearest triangle; +inf and kNoTriangle off the band
  uint64_t nx = 0, ny = 0, nz = 0;
  Vec3 origin;                          // corner of cell (0, 0, 0)
  double cell_size = 1.0;
  double band_cells = 1.0;              // band half-width in cells, at least 1
  double half_diagonal = 0.0;           // h · √3 / 2
  bool far_field_done = false;
};

inline constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

// Field value of a cell from its state and distance d (float32 throughout): surface cells hold at most H, inside cells fall below H with
// depth, outside cells hold their distance. H is float32(half_diagonal).
inline float field_value(CellState state, float d, float H) {
  switch (state) {
    case CellState::Surface: return H < d ? H : d;
    case CellState::Inside: return (H + H) - d;
    default: return d;
  }
}

// The state of cell (x, y, z) of a built field.
inline CellState state_at(const DistanceField& f, uint64_t x, uint64_t y, uint64_t z) {
  const uint64_t brick = f.band.layout.brick_of(x, y, z);
  const uint32_t slot = f.states.slots[brick];
  return slot == kNoBrick ? f.states.uniform[brick] : f.states.data[slot * kBrickCells + cell_in_brick(x, y, z)];
}

// The value of cell (x, y, z); the field must hold values for its grid.
inline float value_at(const DistanceField& f, uint64_t x, uint64_t y, uint64_t z) {
  const uint32_t slot = f.values.slots[f.band.layout.brick_of(x, y, z)];
  if (slot != kNoBrick) return f.values.data[slot * kBrickCells + cell_in_brick(x, y, z)];
  return field_value(state_at(f, x, y, z), f.values.far, static_cast<float>(f.half_diagonal));
}

// Keeps the built states by brick (in `states`) and releases `build_states`.
// Fails with an allocation failure, leaving the field unchanged, when the
// bricks of differing states cannot be allocated. Parallel over bricks.
Status keep_states_by_brick(DistanceField& f);

// Whether the field holds values and states for every cell of its grid.
bool has_values(const DistanceField& f);

// Gives every brick of the field's grid values: those of `values` (one per
// cell, x fastest), which must hold a value for every cell. For fields made
// from an analytic distance rather than built from a mesh. Fails with an
// internal error when `values` does not match the grid, with an allocation
// failure when the bricks cannot be allocated.
Status set_dense_values(DistanceField& f, std::span<const float> values);

// Writes the values of lattice plane z (nx·ny of them, x fastest) to `out`.
void values_of_plane(const DistanceField& f, uint64_t z, float* out);

// The band distance of cell i = x + nx·(y + ny·z).
inline float band_distance_at(const DistanceField& f, uint64_t i) {
  return f.band.distance(i % f.nx, i / f.nx % f.ny, i / (f.nx * f.ny));
}

// How cells off the input's surface are told inside from outside: by closing
// gaps and flooding the outside, or by the input's generalized winding number.
enum class SignRule : uint8_t { Flood, Winding };

// Memory of the distance-field path. Every cell holds its state (1 byte); the
// band's packed entries (8 bytes per cell) and the values (4 bytes per cell)
// exist only in the bricks the band touches, and once the far field is
// computed the values in the bricks within its reach of the band, as do the
// transform's float64 working values while it runs.
inline constexpr uint64_t kDistanceFieldBytesPerCell = 1;
inline constexpr uint64_t kBandBytesPerBrick = kBrickCells * sizeof(uint64_t);
inline constexpr uint64_t kValueBytesPerBrick = kBrickCells * sizeof(float);
inline constexpr uint64_t kFarFieldBytesPerBrick = kBrickCells * sizeof(double);

// What a distance field is built with.
struct DistanceFieldOptions {
  uint64_t voxel_res = 128;         // cells along the longest side of the input's box (the cell budget may lower it)
  uint64_t close = 1;               // closing radius of the flood sign, in cells
  double band = 2.0;                // half-width of the exactly computed band, in cells
  uint64_t extra_pad = 0;           // padding beyond what the band and the closing need, in cells
  SignRule sign = SignRule::Flood;  // how inside is told from outside
};

// Builds the band ("sdf band"), the sign ("sdf sign") by `sign` and the band
// values, on a grid padded by close + ceil(band) + 2 + `extra_pad` cells per
// side. The winding rule runs no closing passes: `close` only pads its grid, so
// that both rules classify the cells of one and the same grid.
// A triangle that repeats an earlier triangle's corners (repeated_triangles.h)
// is left out of the band and of the winding number: the band is unchanged, and
// a mesh of concatenated copies gives the field of one copy at its cost.
// Fails with an internal error when a triangle index is not below the vertex
// count, and with an allocation failure when the peak memory of the field and
// its far-field transform exceeds what the process can obtain. Stops with the
// cancellation error within one chunk of triangles or cell passes of
// `context` being cancelled; its lines go to `context.io`.
Expected<DistanceField> build_distance_field(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                             const DistanceFieldOptions& options,
                                             const RunContext& context = RunContext{});

// Cells beyond the far field's reach within which its values are exact: a
// crossing cube's corners lie within 2·√3 cells of the level (an outside
// corner at or above it, an inside one a diagonal from it), and the queries
// sample a few cells around it.
inline constexpr double kFarFieldMarginCells = 6.0;

// Recomputes the values by a squared Euclidean distance transform seeded with
// the band ("sdf far field (EDT)"), unless the band already covers `reach`.
// The transform runs over the bricks within |reach| + kFarFieldMarginCells
// cells of the band: there every value is the one a transform over the whole
// grid gives (a value within that radius comes from a seed within it, through
// cells within it); every cell farther away takes the value of a cell at that
// radius, on the same side of every level within the reach.
// Fails, leaving the field unchanged, when its working bricks or the new
// value bricks cannot be allocated, or with the cancellation error within one
// block of lines of `context` being cancelled: the new values replace the old
// ones only once complete. Runs line by line in parallel: every line is
// transformed on its own, so the values do not depend on the thread count.
Status compute_far_field(DistanceField& field, double reach, const RunContext& context = RunContext{});

// Scratch of the one-dimensional transform, reused across the lines of one task.
struct EdtScratch {
  std::vector<double> positions, heights, lifted, boundaries;
  std::vector<uint64_t> counts;
};
// Squared distance transform of one line: out[q] = min over finite f[p] of
// (q − p)² + f[p] (lower envelope of parabolas); +inf when no sample is finite.
// `out` has the length of `f` and must not alias it.
void edt_1d(std::span<const double> f, std::span<double> out, EdtScratch& scratch);

// Closest point of triangle (a, b, c) to p, by Voronoi regions.
Vec3 closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

// Trilinear field value at world point p (clamped at the grid border).
double sample(const DistanceField& field, Vec3 p);
// Central-difference gradient of `sample` with a half-cell step.
Vec3 gradient(const DistanceField& field, Vec3 p);

struct SurfacePoint {
  Vec3 point;
  double squared_distance;
};
// Nearest input surface point among the triangles recorded in the 3×3×3 cells
// around p; none off the band. `positions`/`triangles` are the field's input.
Expected<std::optional<SurfacePoint>> nearest_surface_point(const DistanceField& field,
                                                           std::span<const Vec3> positions,
                                                           std::span<const Triangle> triangles, Vec3 p);

}  // namespace vorrel
