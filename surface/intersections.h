#pragma once
// Exact self-intersection test of a triangle mesh.
//
// Two faces intersect when their closed triangles share a point that the
// mesh's connectivity does not explain:
//  - faces without a common corner index intersect when they touch at all
//    (a common point on an edge or a corner counts, so do two corners at the
//    same position under different indices);
//  - faces sharing one corner intersect when they meet anywhere but at that
//    corner, that is when the edge opposite the corner in one face meets the
//    other face;
//  - faces sharing an edge intersect only when they are coplanar and lie on
//    the same side of the edge (a fold back across the edge); apart from that
//    two faces can only meet along the shared edge;
//  - faces with the same three corners (duplicates) always intersect.
// Every decision is a combination of exact orientation signs (base/predicates.h)
// on the coordinates as given, so it has no tolerance and no rounding.
// Degenerate faces (collinear corners with distinct indices) are tested as the
// segment they are. Faces that cannot be tested are never reported: those with
// a repeated corner index, a corner index not below positions.size(), or a
// non-finite coordinate.
//
// The broad phase is a uniform grid over the faces' bounding boxes, cells about
// as large as the mean box; a pair is tested in the one cell that holds the
// lowest corner of the two boxes' overlap, so each pair is tested once. The
// search over every pair takes the cells in turn, sweeping the boxes of a cell
// along x against each other; the search from given faces takes those faces in turn.
// Either runs in parallel in fixed chunks, each chunk writing its own list;
// the lists are joined and sorted by (first, second), so the result is the
// same for any thread count. Before the exact test, a floating-point test
// with each face's plane found once passes over pairs whose free corners lie
// clearly on one side of the other face. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"

namespace vorrel {

struct FacePair {
  uint32_t first, second;  // first < second

  friend bool operator==(const FacePair&, const FacePair&) = default;
};

// Every intersecting pair, sorted by (first, second). Parallel; same result for any thread count.
std::vector<FacePair> find_self_intersections(std::span<const Vec3> positions, std::span<const Triangle> triangles);

// Only pairs with at least one face in `faces` (any order, duplicates allowed;
// indices not below triangles.size() are ignored). Sorted as above.
std::vector<FacePair> find_self_intersections_among(std::span<const Vec3> positions,
                                                    std::span<const Triangle> triangles,
                                                    std::span<const uint32_t> faces);

// A floating-point shortcut for the pair test: true only when the corners of
// one face not shared with the other lie on one side of the other's plane by
// a margin far above the rounding error of the plane test. Such faces meet
// that plane at most in their shared corners or edge, so triangles_intersect
// would say false. Most adjacent and nearby pairs of a clean mesh pass here.
// Both faces' corner indices must be below positions.size().
bool triangles_clearly_apart(std::span<const Vec3> positions, const Triangle& a, const Triangle& b);

// Exact test for one pair, by the rules above. Both faces' corner indices
// must be below positions.size().
bool triangles_intersect(std::span<const Vec3> positions, const Triangle& a, const Triangle& b);

// The closed triangles abc and pqr share a point (corners and edges count),
// exactly. Either may be degenerate.
bool closed_triangles_meet(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q, const Vec3& r);

// The closed segment pq (or the point p when q = p) meets the closed triangle
// abc, exactly. The triangle may be degenerate.
bool segment_meets_triangle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, const Vec3& q);

}  // namespace vorrel
