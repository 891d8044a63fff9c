#pragma once
// The connectivity of a triangle list that the surface stages share: the
// faces around each vertex, the face across each edge, and each vertex's ring
// of neighbours (smoothing, the validity guard, the enclosure push-out, the
// remesher). All are built from the indices alone, in linear time; indices
// must be below the vertex count (the callers check them). The parallel parts
// write one entry per vertex or face, or fill their own slots of every list,
// so the tables are the same for any thread count.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "base/parallel.h"

namespace vorrel {

inline constexpr uint32_t kNoFace = 0xFFFFFFFFu;

// The faces using each vertex, in increasing order: vertex v's faces are
// faces[offsets[v] … offsets[v + 1]). A face is listed once per corner.
struct FaceIncidence {
  std::vector<size_t> offsets;
  std::vector<uint32_t> faces;

  std::span<const uint32_t> of(size_t v) const { return {faces.data() + offsets[v], faces.data() + offsets[v + 1]}; }
};

FaceIncidence incident_faces(size_t vertex_count, std::span<const Triangle> triangles);

// The same for the faces f with removed[f] == 0 (all faces when `removed` is
// empty), refilling `incidence` and the scratch `cursor` in place so that a
// stage rebuilding it often (the remesher) allocates nothing once they have
// grown. Unlike incident_faces, which fills on the calling thread with one
// cursor per vertex, it fills ranges of faces in parallel at the cost of one
// cursor per vertex and range.
void fill_incident_faces(FaceIncidence& incidence, size_t vertex_count, std::span<const Triangle> triangles,
                         std::span<const uint8_t> removed, std::vector<size_t>& cursor);

// A counting sort of the items that the kept faces emit into `buckets`
// buckets: emit(f, put) calls put(bucket, item) for each item of face f, and
// bucket b's items end up at items[start[b] … start[b + 1]). Consecutive face
// ranges, at most `max_ranges`, are counted and filled in parallel, each into
// its own slots of every bucket, so every bucket lists its items in face order
// whatever the number of ranges. `cursor` is scratch, one entry per bucket and
// range.
template <class Item, class Kept, class Emit>
void fill_face_buckets(size_t face_count, Kept&& kept, size_t buckets, Emit&& emit, std::vector<size_t>& start,
                       std::vector<size_t>& cursor, std::vector<Item>& items, size_t max_ranges = 8) {
  // Ranges are only worth their cursors when they are much longer than a few
  // thousand faces.
  constexpr size_t kMinFacesPerRange = 16384;
  const size_t ranges = std::clamp<size_t>(std::min(worker_count(), face_count / kMinFacesPerRange), 1,
                                           std::max<size_t>(max_ranges, 1));
  const auto range_begin = [&](size_t r) { return face_count * r / ranges; };
  const auto for_each_kept = [&](size_t r, auto&& fn) {
    for (size_t f = range_begin(r); f < range_begin(r + 1); ++f) {
      if (kept(f)) fn(static_cast<uint32_t>(f));
    }
  };
  // Counts, then fill cursors, of range r for bucket b at r·buckets + b.
  cursor.resize(ranges * buckets);
  parallel_for(0, ranges, [&](size_t r) {
    size_t* count = cursor.data() + r * buckets;
    std::fill(count, count + buckets, 0);
    for_each_kept(r, [&](uint32_t f) { emit(f, [&](uint32_t b, const Item&) { ++count[b]; }); });
  });
  start.resize(buckets + 1);
  size_t total = 0;
  for (size_t b = 0; b < buckets; ++b) {
    start[b] = total;
    for (size_t r = 0; r < ranges; ++r) {
      const size_t count = cursor[r * buckets + b];
      cursor[r * buckets + b] = total;
      total += count;
    }
  }
  start[buckets] = total;
  items.resize(total);
  parallel_for(0, ranges, [&](size_t r) {
    size_t* next = cursor.data() + r * buckets;
    for_each_kept(r, [&](uint32_t f) { emit(f, [&](uint32_t b, const Item& item) { items[next[b]++] = item; }); });
  });
}

// The face across each edge of face f (corner k to corner k + 1) when exactly
// two faces use that edge, else kNoFace.
std::array<uint32_t, 3> faces_across(std::span<const Triangle> triangles, const FaceIncidence& incidence, size_t f);

// Per face, the face across each of its edges (corner k to corner k + 1) when
// exactly two faces use that edge, else kNoFace. Parallel over faces, each
// writing its own entry. `incidence` is incident_faces of the same triangles.
std::vector<std::array<uint32_t, 3>> edge_neighbours(std::span<const Triangle> triangles,
                                                     const FaceIncidence& incidence);

// Each vertex's neighbours, vertex v's being vertices[offsets[v] … offsets[v + 1]),
// without repeats, in a fixed order: the incident triangles in increasing
// order, and within triangle (a, b, c) the neighbours b, c of a; a, c of b;
// b, a of c. Sums over a ring therefore do not depend on how the rings were
// built. Parallel over vertices.
struct VertexRings {
  std::vector<size_t> offsets;
  std::vector<uint32_t> vertices;

  std::span<const uint32_t> of(size_t v) const {
    return {vertices.data() + offsets[v], vertices.data() + offsets[v + 1]};
  }
};

VertexRings one_rings(size_t vertex_count, std::span<const Triangle> triangles);

}  // namespace vorrel
