/*
 * Builds a triangle mesh from a sampled 3-D lattice by marching cubes, either from voxel cell
 * states (solid or not) or from float samples compared with an iso level. extract_surface gives
 * each slab of cubes between sample planes z and z + 1 to a parallel task. extract_slab skips
 * cubes whose eight corners agree, using per-column inside bits. For the other cubes it asks the
 * sampler for the case and the vertex positions, and stores each vertex once per slab under its
 * lattice edge key. merge_slabs then welds the slabs in ascending z, so that a vertex on a plane
 * shared by two slabs gets a single index. A sampler provides inside, load and vertex, and its
 * Corners type carries per-cube data from load to vertex.
 */
#include "volume/marching_cubes.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/progress.h"

namespace vorrel {
namespace {

// Sentinel in the per-slab edge slots, the weld tables and the per-cube edge arrays for an edge
// that has no vertex yet.
constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

// Offset of each cube corner from the cube's lowest lattice point. Corners 0–3 go round the square
// in plane z and corners 4–7 repeat that order in plane z + 1. Bit c of a cube case belongs to
// corner c.
constexpr int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// One of the twelve cube edges, given both as its two corners and as a lattice edge (lower end
// plus axis). Neighbouring cubes that share an edge therefore build the same EdgeKey for it.
struct CubeEdge {
  int first, second;   // corners; interpolation runs from first to second
  int offset[3];       // lower end relative to the cube's lowest corner
  int axis;
};

// For each edge, offset is the componentwise minimum of its two corners' offsets and axis is the
// one coordinate in which they differ. Example: edge 3 runs from corner 3 (0,1,0) to corner 0
// (0,0,0), so its lower end is (0,0,0) and its axis is 1.
constexpr CubeEdge kEdges[12] = {
    {0, 1, {0, 0, 0}, 0}, {1, 2, {1, 0, 0}, 1}, {2, 3, {0, 1, 0}, 0}, {3, 0, {0, 0, 0}, 1},
    {4, 5, {0, 0, 1}, 0}, {5, 6, {1, 0, 1}, 1}, {6, 7, {0, 1, 1}, 0}, {7, 4, {0, 0, 1}, 1},
    {0, 4, {0, 0, 0}, 2}, {1, 5, {1, 0, 0}, 2}, {2, 6, {1, 1, 0}, 2}, {3, 7, {0, 1, 0}, 2}};

// Bit e of table[c] is set when the two corners of edge e lie on different sides in case c,
// meaning the edge is cut. Example: in case 1 only corner 0 is inside, so the cut edges are 0
// (0–1), 3 (3–0) and 8 (0–4), giving 1 + 8 + 256 = 0x109.
constexpr std::array<uint16_t, 256> make_edge_table() {
  std::array<uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    for (int e = 0; e < 12; ++e) {
      if (((c >> kEdges[e].first) & 1) != ((c >> kEdges[e].second) & 1)) table[c] |= uint16_t(1u << e);
    }
  }
  return table;
}

// Built at compile time, so the edge table costs nothing at start-up.
constexpr std::array<uint16_t, 256> kEdgeTable = make_edge_table();

// extract_slab reads row c as triples of edge indices and stops at the first negative entry, so
// each row needs one after its last triple. Every edge that row c names must be cut in
// kEdgeTable[c], or the triangle would receive kNoVertex as a vertex index.
constexpr std::array<std::array<int8_t, 16>, 256> kTriangleTable = {{
    {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 8, 3, 9, 8, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 2, 10, 0, 2, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 8, 3, 2, 10, 8, 10, 9, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 11, 2, 8, 11, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 9, 0, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 11, 2, 1, 9, 11, 9, 8, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 10, 1, 11, 10, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 10, 1, 0, 8, 10, 8, 11, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 9, 0, 3, 11, 9, 11, 10, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 3, 0, 7, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 1, 9, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 1, 9, 4, 7, 1, 7, 3, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 4, 7, 3, 0, 4, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 2, 10, 9, 0, 2, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 10, 9, 2, 9, 7, 2, 7, 3, 7, 9, 4, -1, -1, -1, -1}},
    {{8, 4, 7, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 4, 7, 11, 2, 4, 2, 0, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 0, 1, 8, 4, 7, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 7, 11, 9, 4, 11, 9, 11, 2, 9, 2, 1, -1, -1, -1, -1}},
    {{3, 10, 1, 3, 11, 10, 7, 8, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 11, 10, 1, 4, 11, 1, 0, 4, 7, 11, 4, -1, -1, -1, -1}},
    {{4, 7, 8, 9, 0, 11, 9, 11, 10, 11, 0, 3, -1, -1, -1, -1}},
    {{4, 7, 11, 4, 11, 9, 9, 11, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 5, 4, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 5, 4, 1, 5, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 5, 4, 8, 3, 5, 3, 1, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 0, 8, 1, 2, 10, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 2, 10, 5, 4, 2, 4, 0, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 10, 5, 3, 2, 5, 3, 5, 4, 3, 4, 8, -1, -1, -1, -1}},
    {{9, 5, 4, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 11, 2, 0, 8, 11, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 5, 4, 0, 1, 5, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 1, 5, 2, 5, 8, 2, 8, 11, 4, 8, 5, -1, -1, -1, -1}},
    {{10, 3, 11, 10, 1, 3, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 9, 5, 0, 8, 1, 8, 10, 1, 8, 11, 10, -1, -1, -1, -1}},
    {{5, 4, 0, 5, 0, 11, 5, 11, 10, 11, 0, 3, -1, -1, -1, -1}},
    {{5, 4, 8, 5, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 7, 8, 5, 7, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 3, 0, 9, 5, 3, 5, 7, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 7, 8, 0, 1, 7, 1, 5, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 7, 8, 9, 5, 7, 10, 1, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 1, 2, 9, 5, 0, 5, 3, 0, 5, 7, 3, -1, -1, -1, -1}},
    {{8, 0, 2, 8, 2, 5, 8, 5, 7, 10, 5, 2, -1, -1, -1, -1}},
    {{2, 10, 5, 2, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 9, 5, 7, 8, 9, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 5, 7, 9, 7, 2, 9, 2, 0, 2, 7, 11, -1, -1, -1, -1}},
    {{2, 3, 11, 0, 1, 8, 1, 7, 8, 1, 5, 7, -1, -1, -1, -1}},
    {{11, 2, 1, 11, 1, 7, 7, 1, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 5, 8, 8, 5, 7, 10, 1, 3, 10, 3, 11, -1, -1, -1, -1}},
    {{5, 7, 0, 5, 0, 9, 7, 11, 0, 1, 0, 10, 11, 10, 0, -1}},
    {{11, 10, 0, 11, 0, 3, 10, 5, 0, 8, 0, 7, 5, 7, 0, -1}},
    {{11, 10, 5, 7, 11, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 0, 1, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 8, 3, 1, 9, 8, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 6, 5, 2, 6, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 6, 5, 1, 2, 6, 3, 0, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 6, 5, 9, 0, 6, 0, 2, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 9, 8, 5, 8, 2, 5, 2, 6, 3, 2, 8, -1, -1, -1, -1}},
    {{2, 3, 11, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 0, 8, 11, 2, 0, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 1, 9, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 10, 6, 1, 9, 2, 9, 11, 2, 9, 8, 11, -1, -1, -1, -1}},
    {{6, 3, 11, 6, 5, 3, 5, 1, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 11, 0, 11, 5, 0, 5, 1, 5, 11, 6, -1, -1, -1, -1}},
    {{3, 11, 6, 0, 3, 6, 0, 6, 5, 0, 5, 9, -1, -1, -1, -1}},
    {{6, 5, 9, 6, 9, 11, 11, 9, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 10, 6, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 3, 0, 4, 7, 3, 6, 5, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 9, 0, 5, 10, 6, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 6, 5, 1, 9, 7, 1, 7, 3, 7, 9, 4, -1, -1, -1, -1}},
    {{6, 1, 2, 6, 5, 1, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 5, 5, 2, 6, 3, 0, 4, 3, 4, 7, -1, -1, -1, -1}},
    {{8, 4, 7, 9, 0, 5, 0, 6, 5, 0, 2, 6, -1, -1, -1, -1}},
    {{7, 3, 9, 7, 9, 4, 3, 2, 9, 5, 9, 6, 2, 6, 9, -1}},
    {{3, 11, 2, 7, 8, 4, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 10, 6, 4, 7, 2, 4, 2, 0, 2, 7, 11, -1, -1, -1, -1}},
    {{0, 1, 9, 4, 7, 8, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1}},
    {{9, 2, 1, 9, 11, 2, 9, 4, 11, 7, 11, 4, 5, 10, 6, -1}},
    {{8, 4, 7, 3, 11, 5, 3, 5, 1, 5, 11, 6, -1, -1, -1, -1}},
    {{5, 1, 11, 5, 11, 6, 1, 0, 11, 7, 11, 4, 0, 4, 11, -1}},
    {{0, 5, 9, 0, 6, 5, 0, 3, 6, 11, 6, 3, 8, 4, 7, -1}},
    {{6, 5, 9, 6, 9, 11, 4, 7, 9, 7, 11, 9, -1, -1, -1, -1}},
    {{10, 4, 9, 6, 4, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 10, 6, 4, 9, 10, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 0, 1, 10, 6, 0, 6, 4, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 3, 1, 8, 1, 6, 8, 6, 4, 6, 1, 10, -1, -1, -1, -1}},
    {{1, 4, 9, 1, 2, 4, 2, 6, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 0, 8, 1, 2, 9, 2, 4, 9, 2, 6, 4, -1, -1, -1, -1}},
    {{0, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 3, 2, 8, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 4, 9, 10, 6, 4, 11, 2, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 2, 2, 8, 11, 4, 9, 10, 4, 10, 6, -1, -1, -1, -1}},
    {{3, 11, 2, 0, 1, 6, 0, 6, 4, 6, 1, 10, -1, -1, -1, -1}},
    {{6, 4, 1, 6, 1, 10, 4, 8, 1, 2, 1, 11, 8, 11, 1, -1}},
    {{9, 6, 4, 9, 3, 6, 9, 1, 3, 11, 6, 3, -1, -1, -1, -1}},
    {{8, 11, 1, 8, 1, 0, 11, 6, 1, 9, 1, 4, 6, 4, 1, -1}},
    {{3, 11, 6, 3, 6, 0, 0, 6, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{6, 4, 8, 11, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 10, 6, 7, 8, 10, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 7, 3, 0, 10, 7, 0, 9, 10, 6, 7, 10, -1, -1, -1, -1}},
    {{10, 6, 7, 1, 10, 7, 1, 7, 8, 1, 8, 0, -1, -1, -1, -1}},
    {{10, 6, 7, 10, 7, 1, 1, 7, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 6, 1, 6, 8, 1, 8, 9, 8, 6, 7, -1, -1, -1, -1}},
    {{2, 6, 9, 2, 9, 1, 6, 7, 9, 0, 9, 3, 7, 3, 9, -1}},
    {{7, 8, 0, 7, 0, 6, 6, 0, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 3, 2, 6, 7, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 3, 11, 10, 6, 8, 10, 8, 9, 8, 6, 7, -1, -1, -1, -1}},
    {{2, 0, 7, 2, 7, 11, 0, 9, 7, 6, 7, 10, 9, 10, 7, -1}},
    {{1, 8, 0, 1, 7, 8, 1, 10, 7, 6, 7, 10, 2, 3, 11, -1}},
    {{11, 2, 1, 11, 1, 7, 10, 6, 1, 6, 7, 1, -1, -1, -1, -1}},
    {{8, 9, 6, 8, 6, 7, 9, 1, 6, 11, 6, 3, 1, 3, 6, -1}},
    {{0, 9, 1, 11, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 8, 0, 7, 0, 6, 3, 11, 0, 11, 6, 0, -1, -1, -1, -1}},
    {{7, 11, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 0, 8, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 1, 9, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 1, 9, 8, 3, 1, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 1, 2, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, 3, 0, 8, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 9, 0, 2, 10, 9, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{6, 11, 7, 2, 10, 3, 10, 8, 3, 10, 9, 8, -1, -1, -1, -1}},
    {{7, 2, 3, 6, 2, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{7, 0, 8, 7, 6, 0, 6, 2, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 7, 6, 2, 3, 7, 0, 1, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 6, 2, 1, 8, 6, 1, 9, 8, 8, 7, 6, -1, -1, -1, -1}},
    {{10, 7, 6, 10, 1, 7, 1, 3, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 7, 6, 1, 7, 10, 1, 8, 7, 1, 0, 8, -1, -1, -1, -1}},
    {{0, 3, 7, 0, 7, 10, 0, 10, 9, 6, 10, 7, -1, -1, -1, -1}},
    {{7, 6, 10, 7, 10, 8, 8, 10, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{6, 8, 4, 11, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 6, 11, 3, 0, 6, 0, 4, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 6, 11, 8, 4, 6, 9, 0, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 4, 6, 9, 6, 3, 9, 3, 1, 11, 3, 6, -1, -1, -1, -1}},
    {{6, 8, 4, 6, 11, 8, 2, 10, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, 3, 0, 11, 0, 6, 11, 0, 4, 6, -1, -1, -1, -1}},
    {{4, 11, 8, 4, 6, 11, 0, 2, 9, 2, 10, 9, -1, -1, -1, -1}},
    {{10, 9, 3, 10, 3, 2, 9, 4, 3, 11, 3, 6, 4, 6, 3, -1}},
    {{8, 2, 3, 8, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 9, 0, 2, 3, 4, 2, 4, 6, 4, 3, 8, -1, -1, -1, -1}},
    {{1, 9, 4, 1, 4, 2, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 1, 3, 8, 6, 1, 8, 4, 6, 6, 10, 1, -1, -1, -1, -1}},
    {{10, 1, 0, 10, 0, 6, 6, 0, 4, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 6, 3, 4, 3, 8, 6, 10, 3, 0, 3, 9, 10, 9, 3, -1}},
    {{10, 9, 4, 6, 10, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 9, 5, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, 4, 9, 5, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 0, 1, 5, 4, 0, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 7, 6, 8, 3, 4, 3, 5, 4, 3, 1, 5, -1, -1, -1, -1}},
    {{9, 5, 4, 10, 1, 2, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{6, 11, 7, 1, 2, 10, 0, 8, 3, 4, 9, 5, -1, -1, -1, -1}},
    {{7, 6, 11, 5, 4, 10, 4, 2, 10, 4, 0, 2, -1, -1, -1, -1}},
    {{3, 4, 8, 3, 5, 4, 3, 2, 5, 10, 5, 2, 11, 7, 6, -1}},
    {{7, 2, 3, 7, 6, 2, 5, 4, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 5, 4, 0, 8, 6, 0, 6, 2, 6, 8, 7, -1, -1, -1, -1}},
    {{3, 6, 2, 3, 7, 6, 1, 5, 0, 5, 4, 0, -1, -1, -1, -1}},
    {{6, 2, 8, 6, 8, 7, 2, 1, 8, 4, 8, 5, 1, 5, 8, -1}},
    {{9, 5, 4, 10, 1, 6, 1, 7, 6, 1, 3, 7, -1, -1, -1, -1}},
    {{1, 6, 10, 1, 7, 6, 1, 0, 7, 8, 7, 0, 9, 5, 4, -1}},
    {{4, 0, 10, 4, 10, 5, 0, 3, 10, 6, 10, 7, 3, 7, 10, -1}},
    {{7, 6, 10, 7, 10, 8, 5, 4, 10, 4, 8, 10, -1, -1, -1, -1}},
    {{6, 9, 5, 6, 11, 9, 11, 8, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 6, 11, 0, 6, 3, 0, 5, 6, 0, 9, 5, -1, -1, -1, -1}},
    {{0, 11, 8, 0, 5, 11, 0, 1, 5, 5, 6, 11, -1, -1, -1, -1}},
    {{6, 11, 3, 6, 3, 5, 5, 3, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 10, 9, 5, 11, 9, 11, 8, 11, 5, 6, -1, -1, -1, -1}},
    {{0, 11, 3, 0, 6, 11, 0, 9, 6, 5, 6, 9, 1, 2, 10, -1}},
    {{11, 8, 5, 11, 5, 6, 8, 0, 5, 10, 5, 2, 0, 2, 5, -1}},
    {{6, 11, 3, 6, 3, 5, 2, 10, 3, 10, 5, 3, -1, -1, -1, -1}},
    {{5, 8, 9, 5, 2, 8, 5, 6, 2, 3, 8, 2, -1, -1, -1, -1}},
    {{9, 5, 6, 9, 6, 0, 0, 6, 2, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 5, 8, 1, 8, 0, 5, 6, 8, 3, 8, 2, 6, 2, 8, -1}},
    {{1, 5, 6, 2, 1, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 3, 6, 1, 6, 10, 3, 8, 6, 5, 6, 9, 8, 9, 6, -1}},
    {{10, 1, 0, 10, 0, 6, 9, 5, 0, 5, 6, 0, -1, -1, -1, -1}},
    {{0, 3, 8, 5, 6, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 5, 10, 7, 5, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 5, 10, 11, 7, 5, 8, 3, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 11, 7, 5, 10, 11, 1, 9, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{10, 7, 5, 10, 11, 7, 9, 8, 1, 8, 3, 1, -1, -1, -1, -1}},
    {{11, 1, 2, 11, 7, 1, 7, 5, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, 1, 2, 7, 1, 7, 5, 7, 2, 11, -1, -1, -1, -1}},
    {{9, 7, 5, 9, 2, 7, 9, 0, 2, 2, 11, 7, -1, -1, -1, -1}},
    {{7, 5, 2, 7, 2, 11, 5, 9, 2, 3, 2, 8, 9, 8, 2, -1}},
    {{2, 5, 10, 2, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 2, 0, 8, 5, 2, 8, 7, 5, 10, 2, 5, -1, -1, -1, -1}},
    {{9, 0, 1, 5, 10, 3, 5, 3, 7, 3, 10, 2, -1, -1, -1, -1}},
    {{9, 8, 2, 9, 2, 1, 8, 7, 2, 10, 2, 5, 7, 5, 2, -1}},
    {{1, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 7, 0, 7, 1, 1, 7, 5, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 0, 3, 9, 3, 5, 5, 3, 7, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 8, 7, 5, 9, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 8, 4, 5, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{5, 0, 4, 5, 11, 0, 5, 10, 11, 11, 3, 0, -1, -1, -1, -1}},
    {{0, 1, 9, 8, 4, 10, 8, 10, 11, 10, 4, 5, -1, -1, -1, -1}},
    {{10, 11, 4, 10, 4, 5, 11, 3, 4, 9, 4, 1, 3, 1, 4, -1}},
    {{2, 5, 1, 2, 8, 5, 2, 11, 8, 4, 5, 8, -1, -1, -1, -1}},
    {{0, 4, 11, 0, 11, 3, 4, 5, 11, 2, 11, 1, 5, 1, 11, -1}},
    {{0, 2, 5, 0, 5, 9, 2, 11, 5, 4, 5, 8, 11, 8, 5, -1}},
    {{9, 4, 5, 2, 11, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 5, 10, 3, 5, 2, 3, 4, 5, 3, 8, 4, -1, -1, -1, -1}},
    {{5, 10, 2, 5, 2, 4, 4, 2, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 10, 2, 3, 5, 10, 3, 8, 5, 4, 5, 8, 0, 1, 9, -1}},
    {{5, 10, 2, 5, 2, 4, 1, 9, 2, 9, 4, 2, -1, -1, -1, -1}},
    {{8, 4, 5, 8, 5, 3, 3, 5, 1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 4, 5, 1, 0, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{8, 4, 5, 8, 5, 3, 9, 0, 5, 0, 3, 5, -1, -1, -1, -1}},
    {{9, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 11, 7, 4, 9, 11, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 8, 3, 4, 9, 7, 9, 11, 7, 9, 10, 11, -1, -1, -1, -1}},
    {{1, 10, 11, 1, 11, 4, 1, 4, 0, 7, 4, 11, -1, -1, -1, -1}},
    {{3, 1, 4, 3, 4, 8, 1, 10, 4, 7, 4, 11, 10, 11, 4, -1}},
    {{4, 11, 7, 9, 11, 4, 9, 2, 11, 9, 1, 2, -1, -1, -1, -1}},
    {{9, 7, 4, 9, 11, 7, 9, 1, 11, 2, 11, 1, 0, 8, 3, -1}},
    {{11, 7, 4, 11, 4, 2, 2, 4, 0, -1, -1, -1, -1, -1, -1, -1}},
    {{11, 7, 4, 11, 4, 2, 8, 3, 4, 3, 2, 4, -1, -1, -1, -1}},
    {{2, 9, 10, 2, 7, 9, 2, 3, 7, 7, 4, 9, -1, -1, -1, -1}},
    {{9, 10, 7, 9, 7, 4, 10, 2, 7, 8, 7, 0, 2, 0, 7, -1}},
    {{3, 7, 10, 3, 10, 2, 7, 4, 10, 1, 10, 0, 4, 0, 10, -1}},
    {{1, 10, 2, 8, 7, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 9, 1, 4, 1, 7, 7, 1, 3, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 9, 1, 4, 1, 7, 0, 8, 1, 8, 7, 1, -1, -1, -1, -1}},
    {{4, 0, 3, 7, 4, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{4, 8, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 0, 9, 3, 9, 11, 11, 9, 10, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 1, 10, 0, 10, 8, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 1, 10, 11, 3, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 2, 11, 1, 11, 9, 9, 11, 8, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 0, 9, 3, 9, 11, 1, 2, 9, 2, 11, 9, -1, -1, -1, -1}},
    {{0, 2, 11, 8, 0, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{3, 2, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 3, 8, 2, 8, 10, 10, 8, 9, -1, -1, -1, -1, -1, -1, -1}},
    {{9, 10, 2, 0, 9, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{2, 3, 8, 2, 8, 10, 0, 1, 8, 1, 10, 8, -1, -1, -1, -1}},
    {{1, 10, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{1, 3, 8, 9, 1, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 9, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{0, 3, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
}};

// Result of one slab. positions[i] is the vertex on lattice edge keys[i]. Triangle indices are
// local to the slab until merge_slabs remaps them.
struct SlabSurface {
  std::vector<Vec3> positions;
  std::vector<EdgeKey> keys;
  std::vector<Triangle> triangles;
};

// Slot of a lattice edge among the edges one slab can cut: x and y edges of the
// planes z (0) and z + 1 (1), then the z edges between them.
uint64_t slab_edge_slot(const EdgeKey& key, uint64_t nx, uint64_t ny, uint64_t z) {
  // Index of the edge's lower end within one sample plane.
  const uint64_t column = key.x + nx * key.y;
  // The z edges between the two planes take the fifth block of nx·ny slots, so a slab uses 5·nx·ny
  // slots in all, as sized in extract_slab.
  if (key.axis == 2) return 4 * nx * ny + column;
  const uint64_t plane = key.z == z ? 0 : 1;
  // Example with nx = ny = 4 and z = 2: a y edge of plane 3 at column 5 gets slot (1·2 + 1)·16 + 5
  // = 53, and a z edge at column 5 gets slot 4·16 + 5 = 69.
  return (plane * 2 + key.axis) * nx * ny + column;
}

// Per-task scratch of the slab extraction: the vertex of every edge cut so far
// in the current slab (kNoVertex elsewhere; reset after each slab through the
// slab's own key list) and, per lattice column (x, y), bit 0 = the sample at z
// is inside, bit 1 = the sample at z + 1 is inside.
struct SlabScratch {
  // Sized 5·nx·ny by extract_slab and all kNoVertex between slabs.
  std::vector<uint32_t> edge_vertex;
  // nx·ny entries, refilled for each slab by mark_inside.
  std::vector<uint8_t> inside_bits;
};

// The sampler is copied so that the byte stores cannot alias its members and
// the loop runs without reloading them.
template <class Sampler>
void mark_inside(Sampler sampler, uint64_t nx, uint64_t ny, uint64_t z, std::vector<uint8_t>& bits) {
  const uint64_t plane = nx * ny;
  bits.resize(plane);
  uint8_t* out = bits.data();
  // Sample indices of the first entry of plane z and of plane z + 1.
  const uint64_t below = plane * z, above = below + plane;
  for (uint64_t i = 0; i < plane; ++i) {
    // inside yields 0 or 1, so the sample of plane z goes to bit 0 and the sample of plane z + 1
    // to bit 1 without overlap.
    out[i] = static_cast<uint8_t>(sampler.inside(below + i) | (sampler.inside(above + i) << 1));
  }
}

// Case of the cube at (x, y) from the inside bits of its four columns; the same
// value `sampler.load` computes from the corner samples.
inline uint32_t case_from_bits(const uint8_t* bits, uint64_t nx, uint64_t x, uint64_t y) {
  // c0–c3 are the columns of corners 0–3 in kCornerOffset order: (x,y), (x+1,y), (x+1,y+1),
  // (x,y+1).
  const uint32_t c0 = bits[x + nx * y], c1 = bits[x + 1 + nx * y];
  const uint32_t c2 = bits[x + 1 + nx * (y + 1)], c3 = bits[x + nx * (y + 1)];
  // Bit 0 of each column gives corners 0–3 and bit 1 gives corners 4–7. Example: if only c1 has
  // bit 1 set, the case is 1 << 5 = 32, meaning corner 5 alone is inside.
  return (c0 & 1) | (c1 & 1) << 1 | (c2 & 1) << 2 | (c3 & 1) << 3 | (c0 >> 1) << 4 | (c1 >> 1) << 5 |
         (c2 >> 1) << 6 | (c3 >> 1) << 7;
}

// Extracts the cubes between sample planes z and z + 1. `sampler.inside` tells
// the side of one sample, so cubes without a crossing are skipped after one
// pass over the two planes; for the others `sampler.load` fills the cube's
// corner data and `sampler.vertex` places the vertex of one cut edge from it.
// Vertices are numbered in order of first appearance.
template <class Sampler>
void extract_slab(const Sampler& sampler, uint64_t nx, uint64_t ny, uint64_t z, SlabScratch& scratch,
                  SlabSurface& out) {
  // resize fills only new entries. Older entries were reset to kNoVertex after the task's previous
  // slab, so the whole table starts empty.
  scratch.edge_vertex.resize(5 * nx * ny, kNoVertex);
  uint32_t* slots = scratch.edge_vertex.data();
  // One pass over both planes fills the bits before any cube is visited.
  mark_inside(sampler, nx, ny, z, scratch.inside_bits);
  const uint8_t* bits = scratch.inside_bits.data();
  typename Sampler::Corners corners;
  for (uint64_t y = 0; y + 1 < ny; ++y) {
    for (uint64_t x = 0; x + 1 < nx; ++x) {
      const uint32_t quick_case = case_from_bits(bits, nx, x, y);
      // Cases 0 and 255 have all corners on one side, so there is no cut edge and no triangle, and
      // load is skipped.
      if (quick_case == 0 || quick_case == 255) continue;
      // load also fills the corner data that vertex reads, so it must run before any vertex is
      // placed.
      const uint32_t cube_case = sampler.load(x, y, z, corners);
      const uint16_t cut = kEdgeTable[cube_case];
      uint32_t edge_vertex[12];
      for (int e = 0; e < 12; ++e) {
        edge_vertex[e] = kNoVertex;
        if (!((cut >> e) & 1)) continue;
        const CubeEdge& edge = kEdges[e];
        const EdgeKey key{static_cast<uint32_t>(x + edge.offset[0]), static_cast<uint32_t>(y + edge.offset[1]),
                          static_cast<uint32_t>(z + edge.offset[2]), static_cast<uint8_t>(edge.axis)};
        uint32_t& slot = slots[slab_edge_slot(key, nx, ny, z)];
        // The first cube of this slab to meet the edge creates its vertex. Later cubes sharing the
        // edge reuse that index, which welds vertices inside the slab.
        if (slot == kNoVertex) {
          // Vertex indices are local to the slab and count up in order of creation.
          slot = static_cast<uint32_t>(out.positions.size());
          out.positions.push_back(sampler.vertex(x, y, z, e, corners));
          out.keys.push_back(key);
        }
        edge_vertex[e] = slot;
      }
      const std::array<int8_t, 16>& row = kTriangleTable[cube_case];
      // Each triple of the row becomes one triangle. The loop ends at the row's first negative
      // entry.
      for (int i = 0; row[i] >= 0; i += 3) {
        // The second and third entries are swapped, so each triangle is emitted with the reverse
        // of the table's winding.
        out.triangles.push_back({edge_vertex[row[i]], edge_vertex[row[i + 2]], edge_vertex[row[i + 1]]});
      }
    }
  }
  // Clears only the slots this slab set, found through its key list. This leaves the table all
  // kNoVertex for the task's next slab, at a cost that follows the vertex count rather than the
  // plane size.
  for (const EdgeKey& key : out.keys) slots[slab_edge_slot(key, nx, ny, z)] = kNoVertex;
}

// Welds the slabs in ascending z: a vertex whose edge was already met keeps the
// index of its first appearance. Only x and y edges of plane z can have been
// met before slab z, as top edges of slab z − 1, so one table of the previous
// slab's top edges, indexed like the slab's own slots, finds every repeat.
Mesh merge_slabs(const std::vector<SlabSurface>& slabs, uint64_t nx, uint64_t ny) {
  // The totals are upper bounds for the reserves, since welding can make the final vertex count
  // smaller.
  size_t vertex_total = 0, triangle_total = 0;
  for (const SlabSurface& s : slabs) {
    vertex_total += s.positions.size();
    triangle_total += s.triangles.size();
  }
  Mesh mesh;
  mesh.positions.reserve(vertex_total);
  mesh.indices.reserve(triangle_total);
  // below and above each cover the x and y edges of one plane, indexed axis·nx·ny + column, the
  // same layout as the first two blocks of a slab's slots.
  const uint64_t plane_edges = 2 * nx * ny;
  // below holds the mesh indices that slab z − 1 gave its top-plane edges, which are slab z's
  // bottom-plane edges. above collects slab z's own top-plane edges for slab z + 1.
  std::vector<uint32_t> below(plane_edges, kNoVertex), above(plane_edges, kNoVertex);
  std::vector<uint32_t> remap;
  for (uint64_t z = 0; z < slabs.size(); ++z) {
    const SlabSurface& s = slabs[z];
    remap.resize(s.positions.size());
    for (size_t i = 0; i < s.positions.size(); ++i) {
      const EdgeKey& key = s.keys[i];
      const uint64_t column = key.x + nx * key.y;
      // Only an x or y edge of plane z can repeat. z edges and top-plane edges are new to this
      // slab, so they always get a new mesh vertex.
      if (key.axis != 2 && key.z == z && below[key.axis * nx * ny + column] != kNoVertex) {
        remap[i] = below[key.axis * nx * ny + column];
        continue;
      }
      remap[i] = static_cast<uint32_t>(mesh.positions.size());
      mesh.positions.push_back(s.positions[i]);
      // A top-plane x or y edge is recorded so that slab z + 1 can find it as one of its bottom
      // edges.
      if (key.axis != 2 && key.z != z) above[key.axis * nx * ny + column] = remap[i];
    }
    // Turns slab-local vertex indices into mesh indices. The triangle order is kept.
    for (const Triangle& t : s.triangles) mesh.indices.push_back({remap[t[0]], remap[t[1]], remap[t[2]]});
    // Resets the entries of below that slab z − 1 set (its top-plane keys, with key.z == z), so
    // the table is all kNoVertex again before the swap makes it the next above.
    if (z > 0) {
      for (const EdgeKey& key : slabs[z - 1].keys) {
        if (key.axis != 2 && key.z == z) below[key.axis * nx * ny + key.x + nx * key.y] = kNoVertex;
      }
    }
    // This slab's top-plane table becomes the bottom-plane table of slab z + 1.
    std::swap(below, above);
  }
  return mesh;
}

// `sampler_of(z, planes)` gives the sampler of slab z; it may fill `planes`,
// a per-task buffer, with what the sampler reads. `sampled()` runs once no
// sampler is read any more, before the slabs are welded.
template <class SamplerOf, class Sampled = void (*)()>
Mesh extract_surface(SamplerOf&& sampler_of, uint64_t nx, uint64_t ny, uint64_t nz, const RunContext& context,
                     Sampled&& sampled = [] {}) {
  // With fewer than two samples along any axis there is no cube, so the mesh is empty.
  if (nx < 2 || ny < 2 || nz < 2) return {};
  auto stage = StageProgress::start("marching cubes", 0, *context.io);
  // One SlabSurface per slab. Slab z is written only by the task whose chunk holds z, so tasks
  // never share an output.
  std::vector<SlabSurface> slabs(nz - 1);
  parallel_for_chunks(0, nz - 1, [&](size_t lo, size_t hi) {
    // Scratch and plane buffer are per task and reused across the task's slabs.
    SlabScratch scratch;
    std::vector<float> planes;
    // Cancellation is checked before each slab. Slabs not reached stay empty.
    for (size_t z = lo; z < hi && !context.cancelled(); ++z) {
      extract_slab(sampler_of(z, planes), nx, ny, z, scratch, slabs[z]);
    }
  });
  // Runs before the cancellation check, so it runs whether or not the run was cancelled.
  sampled();
  // A cancelled run returns an empty mesh and never calls stage.finish.
  if (context.cancelled()) return {};
  // The weld is sequential because each slab depends on the previous slab's top edges.
  Mesh mesh = merge_slabs(slabs, nx, ny);
  stage.finish();
  return mesh;
}

// Sampler over a VoxelGrid. A sample is a cell and counts as inside when is_solid holds. Vertices
// do not depend on sample values, so Corners is empty.
struct VoxelSampler {
  struct Corners {};
  const VoxelGrid& grid;

  // The same test that load applies to each corner, so the quick case and the loaded case agree.
  uint32_t inside(uint64_t i) const { return is_solid(grid.cells[i]) ? 1u : 0u; }

  uint32_t load(uint64_t x, uint64_t y, uint64_t z, Corners&) const {
    uint32_t cube_case = 0;
    for (int c = 0; c < 8; ++c) {
      // Corner cell index x + nx·(y + ny·z), as in the grid's layout.
      const uint64_t i = (x + kCornerOffset[c][0]) + grid.nx * ((y + kCornerOffset[c][1]) + grid.ny * (z + kCornerOffset[c][2]));
      if (is_solid(grid.cells[i])) cube_case |= 1u << c;
    }
    return cube_case;
  }

  // Places the vertex at the midpoint of the cut edge, with lattice point (0,0,0) at the grid
  // origin. Example: edge 1 of cube (2,3,4) has lower end (3,3,4) and axis 1, so p = origin +
  // h·(3, 3.5, 4).
  Vec3 vertex(uint64_t x, uint64_t y, uint64_t z, int e, const Corners&) const {
    const CubeEdge& edge = kEdges[e];
    const double lattice[3] = {static_cast<double>(x + edge.offset[0]), static_cast<double>(y + edge.offset[1]),
                               static_cast<double>(z + edge.offset[2])};
    Vec3 p;
    for (int axis = 0; axis < 3; ++axis) {
      p[axis] = grid.origin[axis] + grid.cell_size * (lattice[axis] + (edge.axis == axis ? 0.5 : 0.0));
    }
    return p;
  }
};

// Sampler over float samples. Each sample is offset by iso, and a negative difference counts as
// inside. Corners keeps the eight offset values for interpolation.
struct FieldSampler {
  struct Corners {
    float v[8];
  };
  const float* values;  // sample i = x + nx·(y + ny·z) at values[i − first]
  // Index of the sample held at values[0]. It is 0 for an array of the whole grid and z·nx·ny for
  // a buffer holding planes z and z + 1 only.
  uint64_t first;
  uint64_t nx, ny;
  Vec3 origin;
  double cell_size;
  // The iso level narrowed to float, so comparisons run in the samples' precision.
  float iso;

  // The same test as `load` applies to each corner.
  uint32_t inside(uint64_t i) const { return values[i - first] - iso < 0.0f ? 1u : 0u; }

  uint32_t load(uint64_t x, uint64_t y, uint64_t z, Corners& corners) const {
    uint32_t cube_case = 0;
    for (int c = 0; c < 8; ++c) {
      const uint64_t i = (x + kCornerOffset[c][0]) + nx * ((y + kCornerOffset[c][1]) + ny * (z + kCornerOffset[c][2]));
      // The offset value is stored for vertex, and its sign sets the corner bit.
      corners.v[c] = values[i - first] - iso;
      if (corners.v[c] < 0.0f) cube_case |= 1u << c;
    }
    return cube_case;
  }

  // Linear interpolation of the level crossing, kept 1 % of an edge away from
  // both lattice points so no vertex coincides with a sample.
  Vec3 vertex(uint64_t x, uint64_t y, uint64_t z, int e, const Corners& corners) const {
    const CubeEdge& edge = kEdges[e];
    const float va = corners.v[edge.first], vb = corners.v[edge.second];
    // t solves va + t·(vb − va) = 0 along the edge from first to second. If the two values are
    // almost equal, the midpoint is used. Example: va = −0.2 and vb = 0.6 give t = 0.2 / 0.8 =
    // 0.25.
    double t = std::fabs(vb - va) <= 1e-10f ? 0.5 : static_cast<double>(-va / (vb - va));
    // The clamp to [0.01, 0.99] keeps the vertex off both samples, as the comment above states.
    if (t < 0.01) t = 0.01;
    if (t > 0.99) t = 0.99;
    const int* off_a = kCornerOffset[edge.first];
    const int* off_b = kCornerOffset[edge.second];
    const uint64_t cube[3] = {x, y, z};
    Vec3 p;
    for (int axis = 0; axis < 3; ++axis) {
      const double along = static_cast<double>(off_b[axis] - off_a[axis]) * t;
      // Sample (x,y,z) sits at the centre of cell (x,y,z), origin + h·(x + 0.5, y + 0.5, z + 0.5),
      // half a cell from where VoxelSampler puts lattice points. Example: edge 1 of cube (2,3,4)
      // with t = 0.25 runs from corner 1 toward corner 2, giving p = origin + h·(3.5, 3.75, 4.5).
      p[axis] = origin[axis] + cell_size * (((static_cast<double>(cube[axis]) + 0.5) + off_a[axis]) + along);
    }
    return p;
  }
};

// Whether an array of `length` samples holds every sample of the grid.
bool covers_grid(uint64_t length, uint64_t nx, uint64_t ny, uint64_t nz) {
  // A product that overflows 64 bits counts as not covered, so the extractors return an empty mesh
  // rather than index past the array.
  const std::optional<uint64_t> count = checked_cell_count(nx, ny, nz);
  return count && *count <= length;
}

}  // namespace

// Read-only access to the two case tables.
const std::array<uint16_t, 256>& marching_cubes_edge_table() { return kEdgeTable; }
const std::array<std::array<int8_t, 16>, 256>& marching_cubes_triangle_table() { return kTriangleTable; }

// Returns an empty mesh when the cell array is shorter than nx·ny·nz.
Mesh extract_voxel_surface(const VoxelGrid& grid, const RunContext& context) {
  if (!covers_grid(grid.cells.size(), grid.nx, grid.ny, grid.nz)) return {};
  const VoxelSampler sampler{grid};
  // Every slab uses the same sampler, returned by value. The planes buffer is not used.
  return extract_surface([&](uint64_t, std::vector<float>&) { return sampler; }, grid.nx, grid.ny, grid.nz, context);
}

Mesh extract_iso_surface(std::span<const float> values, uint64_t nx, uint64_t ny, uint64_t nz, Vec3 origin,
                         double cell_size, double iso, const RunContext& context) {
  // Returns an empty mesh when values holds fewer than nx·ny·nz samples.
  if (!covers_grid(values.size(), nx, ny, nz)) return {};
  // first is 0 because values holds the whole grid, indexed directly.
  const FieldSampler sampler{values.data(), 0, nx, ny, origin, cell_size, static_cast<float>(iso)};
  return extract_surface([&](uint64_t, std::vector<float>&) { return sampler; }, nx, ny, nz, context);
}

namespace {

// Fills the task's buffer with planes z and z + 1 through values_of_plane. With first = z·nx·ny,
// the two planes' sample indices map to buffer entries 0 to 2·nx·ny − 1.
template <class Sampled>
Mesh extract_field_surface(const DistanceField& field, double iso, const RunContext& context, Sampled&& sampled) {
  // Returns an empty mesh when has_values(field) is false, before any plane is read.
  if (!has_values(field)) return {};
  const uint64_t nx = field.nx, ny = field.ny, nz = field.nz, plane = nx * ny;
  const Vec3 origin = field.origin;
  const double cell_size = field.cell_size;
  const auto sampler_of = [&](uint64_t z, std::vector<float>& planes) {
    // Two planes per slab; the size is the same for every slab, so it is allocated once per task.
    planes.resize(2 * plane);
    values_of_plane(field, z, planes.data());
    values_of_plane(field, z + 1, planes.data() + plane);
    return FieldSampler{planes.data(), z * plane, nx, ny, origin, cell_size, static_cast<float>(iso)};
  };
  return extract_surface(sampler_of, nx, ny, nz, context, sampled);
}

}  // namespace

Mesh extract_iso_surface(const DistanceField& field, double iso, const RunContext& context) {
  // Leaves the field untouched; nothing runs after sampling.
  return extract_field_surface(field, iso, context, [] {});
}

Mesh extract_iso_surface(DistanceField&& field, double iso, const RunContext& context) {
  // Replaces the moved-in field with a default DistanceField once every slab has been sampled,
  // before the weld. This happens even when the run was cancelled.
  return extract_field_surface(field, iso, context, [&] { field = DistanceField{}; });
}

}  // namespace vorrel
