/*
 * Audits a proxy mesh: audit_mesh checks the corner indices, merges vertices at equal positions,
 * rewrites every face onto the merged vertices, and marks each face as topological (three distinct
 * corners) and geometric (topological with finite corners). The helpers then fill one MeshAudit in
 * turn: face angles and degeneracy, duplicate faces, edge and vertex topology, components, signed
 * volume and self-intersections, from which the closed, manifold, outward and valid flags follow.
 * With a source, audit_source adds enclosure, protrusion, stray components and offset errors.
 * Parallel sums are taken over fixed chunks and combined in chunk order, so the result does not
 * depend on the thread count.
 */
#include "surface/audit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/parallel.h"
#include "base/predicates.h"
#include "base/undirected_edge.h"
#include "surface/components.h"
#include "surface/inside.h"
#include "surface/intersections.h"
#include "surface/stray_shells.h"
#include "surface/triangle_bvh.h"
#include "volume/sdf.h"

namespace vorrel {
namespace {

// Vertex or face chunks this size give each parallel task its own partial result; the partials are
// added in chunk order afterwards.
constexpr size_t kChunk = 4096;  // fixed work split for order-dependent sums

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// After merging, a repeated corner also catches two distinct input vertices at one position.
bool repeats_corner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

bool collinear(const Vec3& a, const Vec3& b, const Vec3& c) {
  // Three points in space are collinear exactly when their projections onto all three coordinate
  // planes are, so each orient2d must be zero.
  return orient2d(a.y, a.z, b.y, b.z, c.y, c.z) == 0 && orient2d(a.z, a.x, b.z, b.x, c.z, c.x) == 0 &&
         orient2d(a.x, a.y, b.x, b.y, c.x, c.y) == 0;
}

// The value at rank round(q (n − 1)) of the sorted values; NaN for none.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  // Example: with 5 values, q = 0.95 gives floor(3.8 + 0.5) = 4, the largest, and q = 0.05 gives
  // floor(0.2 + 0.5) = 0, the smallest; the min only bites for q above 1.
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5));
  // The vector is taken by value, so nth_element reorders a copy; callers move it in when they are
  // done with it.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// For each vertex the lowest-index vertex at the same finite position (itself
// when it is the first; non-finite vertices stay alone). Counts the merged ones.
std::vector<uint32_t> merge_positions(std::span<const Vec3> positions, uint64_t& merged) {
  std::vector<uint32_t> representative(positions.size());
  std::iota(representative.begin(), representative.end(), 0u);
  std::vector<uint32_t> order;
  for (size_t v = 0; v < positions.size(); ++v) {
    // Non-finite vertices are left out of the sort, where NaN comparisons would break the
    // ordering, and so keep themselves as representative.
    if (finite(positions[v])) order.push_back(static_cast<uint32_t>(v));
  }
  // Adding 0.0 turns −0 into +0, so both sort (and merge) as one value.
  auto key = [&](uint32_t v) { return Vec3{positions[v].x + 0.0, positions[v].y + 0.0, positions[v].z + 0.0}; };
  parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Vec3 ka = key(a), kb = key(b);
    if (ka.x != kb.x) return ka.x < kb.x;
    if (ka.y != kb.y) return ka.y < kb.y;
    if (ka.z != kb.z) return ka.z < kb.z;
    // Breaking ties by index puts the lowest index of each equal run first, which makes it the
    // representative.
    return a < b;
  });
  merged = 0;
  for (size_t i = 1; i < order.size(); ++i) {
    if (key(order[i]) == key(order[i - 1])) {
      // Chaining through the previous vertex's representative carries the run's first index to
      // every member: vertices 2, 5, 9 at one position give representative 2 for all three and
      // merged = 2.
      representative[order[i]] = representative[order[i - 1]];
      ++merged;
    }
  }
  return representative;
}

struct EdgeUse {
  UndirectedEdge edge;
  uint32_t face;
  // Two uses of one edge walked the same way mark an inconsistent orientation.
  bool forward;  // walked from the lower to the higher index
};

// Every corner pair of a face with distinct ends is an edge use, so a face
// with a repeated corner uses its one edge twice. The uses are bucketed by
// their lower end (a counting pass) and each small bucket is sorted on its
// own, which is far cheaper than sorting all uses at once.
void count_edges(std::span<const Triangle> faces, size_t vertex_count, MeshAudit& audit) {
  std::vector<size_t> starts(vertex_count + 1, 0);
  for (const Triangle& t : faces) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t u = t[k], v = t[(k + 1) % 3];
      // The count goes to slot min + 1 so that, after the prefix sum below, starts[v] is the first
      // slot of v's bucket and starts[v + 1] its end.
      if (u != v) ++starts[std::min(u, v) + 1];
    }
  }
  for (size_t v = 0; v < vertex_count; ++v) starts[v + 1] += starts[v];
  std::vector<EdgeUse> uses(starts[vertex_count]);
  // Per-bucket write cursors, advanced as the uses are placed.
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  for (size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t u = faces[f][k], v = faces[f][(k + 1) % 3];
      // A face (a, a, b) skips the (a, a) pair and adds a→b and b→a, so its edge gets two uses in
      // opposite directions.
      if (u != v) uses[next[std::min(u, v)]++] = {make_undirected_edge(u, v), static_cast<uint32_t>(f), u < v};
    }
  }
  // Integer counts per fixed chunk of vertices: their sum does not depend on the thread count.
  const size_t chunks = (vertex_count + kChunk - 1) / kChunk;
  std::vector<std::array<uint64_t, 3>> partial(chunks, {0, 0, 0});
  parallel_for(0, chunks, [&](size_t c) {
    std::array<uint64_t, 3>& counts = partial[c];
    for (size_t v = c * kChunk; v < std::min(vertex_count, (c + 1) * kChunk); ++v) {
      const auto first = uses.begin() + static_cast<std::ptrdiff_t>(starts[v]);
      const auto last = uses.begin() + static_cast<std::ptrdiff_t>(starts[v + 1]);
      // Each task sorts only the buckets of its own vertices, so tasks work on disjoint ranges;
      // the face and direction keys fix the order within a run.
      std::sort(first, last, [](const EdgeUse& a, const EdgeUse& b) {
        if (a.edge != b.edge) return a.edge < b.edge;
        if (a.face != b.face) return a.face < b.face;
        return a.forward < b.forward;
      });
      for (auto i = first; i != last;) {
        auto j = i;
        while (j != last && j->edge == i->edge) ++j;
        // Run lengths classify the edge: 1 use is a boundary, 3 or more non-manifold, and exactly
        // 2 inconsistent when both walk it the same way; faces (0, 1, 2) and (0, 2, 3) walk edge
        // 0–2 as 2→0 and 0→2, which is consistent.
        counts[0] += j - i == 1;
        counts[1] += j - i > 2;
        counts[2] += j - i == 2 && i->forward == (i + 1)->forward;
        i = j;
      }
    }
  });
  for (const std::array<uint64_t, 3>& counts : partial) {
    audit.boundary_edges += counts[0];
    audit.nonmanifold_edges += counts[1];
    audit.inconsistent_edges += counts[2];
  }
}

// Faces after the first with the same corner set. Duplicates share their
// lowest corner, so the faces are bucketed by it and each bucket is sorted
// on its own.
uint64_t count_duplicate_faces(std::span<const Triangle> faces, size_t vertex_count) {
  std::vector<size_t> starts(vertex_count + 1, 0);
  std::vector<Triangle> sorted(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) {
    sorted[f] = faces[f];
    // Sorting the corners makes faces with the same corner set equal whatever their rotation or
    // winding, and puts the lowest corner first for bucketing.
    std::sort(sorted[f].begin(), sorted[f].end());
    ++starts[sorted[f][0] + 1];
  }
  for (size_t v = 0; v < vertex_count; ++v) starts[v + 1] += starts[v];
  std::vector<Triangle> bucketed(faces.size());
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  for (const Triangle& t : sorted) bucketed[next[t[0]]++] = t;
  const size_t chunks = (vertex_count + kChunk - 1) / kChunk;
  std::vector<uint64_t> partial(chunks, 0);
  parallel_for(0, chunks, [&](size_t c) {
    for (size_t v = c * kChunk; v < std::min(vertex_count, (c + 1) * kChunk); ++v) {
      const auto first = bucketed.begin() + static_cast<std::ptrdiff_t>(starts[v]);
      const auto last = bucketed.begin() + static_cast<std::ptrdiff_t>(starts[v + 1]);
      std::sort(first, last);
      // Equal triples are adjacent after sorting, and each counts against its predecessor: three
      // copies of a face count 2.
      for (auto i = first; i != last && i + 1 != last; ++i) partial[c] += *i == *(i + 1);
    }
  });
  uint64_t duplicates = 0;
  for (const uint64_t count : partial) duplicates += count;
  return duplicates;
}

// Vertices whose faces do not form one fan: the faces around the vertex fall
// into more than one group when joined across the edges at the vertex.
uint64_t count_nonmanifold_vertices(std::span<const Triangle> faces, std::span<const uint8_t> topological,
                                    size_t vertex_count) {
  std::vector<uint64_t> starts(vertex_count + 1, 0);
  for (size_t f = 0; f < faces.size(); ++f) {
    // Faces with a repeated corner are left out, so no vertex appears twice in one face's list.
    if (!topological[f]) continue;
    for (const uint32_t v : faces[f]) ++starts[v + 1];
  }
  for (size_t v = 0; v < vertex_count; ++v) starts[v + 1] += starts[v];
  std::vector<uint32_t> around(starts[vertex_count]);
  std::vector<uint64_t> fill(starts.begin(), starts.end() - 1);
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!topological[f]) continue;
    // around[starts[v] … starts[v + 1]) now lists the faces at v in increasing face order.
    for (const uint32_t v : faces[f]) around[fill[v]++] = static_cast<uint32_t>(f);
  }
  std::vector<uint8_t> pinched(vertex_count, 0);
  parallel_for_chunks(0, vertex_count, [&](size_t lo, size_t hi) {
    std::vector<std::pair<uint32_t, uint32_t>> spokes;  // (other corner, local face)
    std::vector<uint32_t> parent;
    for (size_t v = lo; v < hi; ++v) {
      const uint64_t begin = starts[v], end = starts[v + 1];
      // Fewer than two faces cannot split into more than one fan.
      if (end - begin < 2) continue;
      spokes.clear();
      parent.resize(end - begin);
      std::iota(parent.begin(), parent.end(), 0u);
      for (uint64_t i = begin; i < end; ++i) {
        for (const uint32_t w : faces[around[i]]) {
          // Each face at v adds its two other corners, tagged with the face's position in v's
          // list.
          if (w != v) spokes.push_back({w, static_cast<uint32_t>(i - begin)});
        }
      }
      // After sorting, spokes to the same other vertex are adjacent; two faces sharing such a
      // spoke share the edge from v and are joined.
      std::sort(spokes.begin(), spokes.end());
      auto root = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
      };
      // Each successful union merges two groups. Two triangles touching only at v share no spoke
      // and stay 2 groups; a closed fan of five faces tries five unions, of which four succeed,
      // leaving 1.
      uint32_t groups = static_cast<uint32_t>(end - begin);
      for (size_t i = 1; i < spokes.size(); ++i) {
        if (spokes[i].first != spokes[i - 1].first) continue;
        const uint32_t a = root(spokes[i].second), b = root(spokes[i - 1].second);
        if (a != b) {
          parent[std::max(a, b)] = std::min(a, b);
          --groups;
        }
      }
      pinched[v] = groups > 1;
    }
  });
  return static_cast<uint64_t>(std::count(pinched.begin(), pinched.end(), 1));
}

double signed_volume(std::span<const Vec3> positions, std::span<const Triangle> faces,
                     std::span<const uint8_t> geometric) {
  // Relative to one vertex, to keep the terms small next to the coordinates.
  Vec3 origin{};
  for (const Vec3& p : positions) {
    if (finite(p)) {
      origin = p;
      break;
    }
  }
  const size_t chunks = (faces.size() + kChunk - 1) / kChunk;
  std::vector<double> partial(chunks, 0.0);
  parallel_for(0, chunks, [&](size_t c) {
    double sum = 0.0;
    for (size_t f = c * kChunk; f < std::min(faces.size(), (c + 1) * kChunk); ++f) {
      if (!geometric[f]) continue;
      const Triangle& t = faces[f];
      // The triple product is six times the signed volume of the tetrahedron from the origin to
      // the face; over a closed surface the origin's contribution cancels.
      sum += dot(positions[t[0]] - origin, cross(positions[t[1]] - origin, positions[t[2]] - origin));
    }
    partial[c] = sum;
  });
  double total = 0.0;
  for (const double s : partial) total += s;
  return total / 6.0;
}

// Smallest interior angle of a non-degenerate triangle, degrees.
double min_angle_deg(const Vec3& a, const Vec3& b, const Vec3& c) {
  auto angle = [](const Vec3& at, const Vec3& p, const Vec3& q) {
    const Vec3 u = p - at, v = q - at;
    // atan2 of the cross and dot lengths keeps accuracy near 0° and 180°, where an arccosine of
    // the normalised dot would lose it.
    return std::atan2(norm(cross(u, v)), dot(u, v));
  };
  const double pi = 3.14159265358979323846;
  return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)}) * 180.0 / pi;
}

// Distance from each listed point to the nearest face. A few points scan the
// faces directly; more are worth a hierarchy.
std::vector<double> distances_to_faces(std::span<const Vec3> positions, std::span<const Triangle> faces,
                                       std::span<const Vec3> points, std::span<const uint32_t> listed) {
  constexpr double kDirectWork = 5e7;  // point–face distances
  // Example: 1000 points against 50,000 faces is exactly 5e7 pair tests and is still scanned
  // directly. With no faces the product is zero, so that case always scans and every distance is
  // infinite.
  if (static_cast<double>(listed.size()) * static_cast<double>(faces.size()) <= kDirectWork) {
    return parallel_collect<double>(listed.size(), [&](size_t i) {
      const Vec3& p = points[listed[i]];
      double best = INFINITY;
      for (const Triangle& t : faces) {
        best = std::min(best, norm_squared(closest_point_on_triangle(p, positions[t[0]], positions[t[1]],
                                                                     positions[t[2]]) - p));
      }
      // The square root is taken once, after the minimum over squared distances.
      return std::sqrt(best);
    });
  }
  const TriangleBvh tree(positions, faces, {});
  return parallel_collect<double>(listed.size(), [&](size_t i) { return tree.distance(points[listed[i]]); });
}

void audit_source(std::span<const Vec3> positions, std::span<const Triangle> faces,
                  std::span<const uint8_t> geometric, std::span<const uint8_t> used_vertex,
                  const FaceComponents& components, const AuditSource& source, std::optional<double> offset,
                  MeshAudit& audit) {
  // The proxy's testable faces with their component labels.
  std::vector<Triangle> proxy_faces;
  // The full component count is kept so the labels of the kept faces stay valid.
  FaceComponents proxy_components;
  proxy_components.count = components.count;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!geometric[f]) continue;
    proxy_faces.push_back(faces[f]);
    // of_face stays parallel to proxy_faces, one label per kept face.
    proxy_components.of_face.push_back(components.of_face[f]);
  }
  // The source's triangles with finite corners, and the vertices they use.
  std::vector<Triangle> source_faces;
  std::vector<uint8_t> source_used(source.positions.size(), 0);
  for (const Triangle& t : source.triangles) {
    if (!finite(source.positions[t[0]]) || !finite(source.positions[t[1]]) || !finite(source.positions[t[2]])) {
      // Triangles with a non-finite corner are skipped, and their vertices count only if a kept
      // triangle uses them.
      continue;
    }
    source_faces.push_back(t);
    source_used[t[0]] = source_used[t[1]] = source_used[t[2]] = 1;
  }
  std::vector<uint32_t> source_vertices;
  for (size_t v = 0; v < source_used.size(); ++v) {
    if (source_used[v]) source_vertices.push_back(static_cast<uint32_t>(v));
  }
  audit.source_vertices = source_vertices.size();

  const InsideTest inside(positions, proxy_faces, proxy_components.of_face);
  std::vector<uint8_t> outside(source_vertices.size(), 0);
  parallel_for(0, source_vertices.size(),
               [&](size_t i) { outside[i] = !inside.contains(source.positions[source_vertices[i]]); });
  std::vector<uint32_t> outside_vertices;
  for (size_t i = 0; i < source_vertices.size(); ++i) {
    if (outside[i]) outside_vertices.push_back(source_vertices[i]);
  }
  audit.source_vertices_outside = outside_vertices.size();
  if (!outside_vertices.empty()) {
    const std::vector<double> protrusion =
        distances_to_faces(positions, proxy_faces, source.positions, outside_vertices);
    audit.max_protrusion = *std::max_element(protrusion.begin(), protrusion.end());
  }
  const std::vector<uint8_t> wraps =
      components_wrapping_input(positions, proxy_faces, proxy_components, inside, source.positions, source_faces);
  audit.components_without_source = static_cast<uint64_t>(std::count(wraps.begin(), wraps.end(), 0));

  if (!offset) return;
  const TriangleBvh source_tree(source.positions, source_faces, {});
  std::vector<uint32_t> measured;
  // used_vertex marks representatives, so vertices merged into a lower one are measured once,
  // through it.
  for (size_t v = 0; v < positions.size(); ++v) {
    if (used_vertex[v] && finite(positions[v])) measured.push_back(static_cast<uint32_t>(v));
  }
  // Neighbouring vertices have neighbouring nearest faces: each chunk starts
  // its search from the previous vertex's nearest face.
  std::vector<double> errors(measured.size());
  parallel_for_chunks(0, measured.size(), [&](size_t lo, size_t hi) {
    // The hint restarts at each chunk, so a chunk's results do not depend on the chunks before it.
    uint32_t hint = TriangleBvh::kNoFace;
    for (size_t i = lo; i < hi; ++i) errors[i] = std::fabs(source_tree.distance(positions[measured[i]], hint) - *offset);
  });
  // With no measured vertex the offset errors stay NaN.
  if (errors.empty()) return;
  audit.offset_error_p50 = quantile(errors, 0.5);
  audit.offset_error_p95 = quantile(errors, 0.95);
  audit.offset_error_max = *std::max_element(errors.begin(), errors.end());
}

}  // namespace

Expected<MeshAudit> audit_mesh(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                               const AuditSource* source, std::optional<double> offset) {
  // Every later step indexes positions through these corners, so they are checked before anything
  // is read.
  VORREL_CHECK(check_triangle_indices(triangles, positions.size()));
  if (source != nullptr) {
    VORREL_CHECK(check_triangle_indices(source->triangles, source->positions.size()));
  }
  MeshAudit audit;
  audit.vertices = positions.size();
  audit.faces = triangles.size();
  {
    std::vector<uint8_t> used(positions.size(), 0);
    for (const Triangle& t : triangles) used[t[0]] = used[t[1]] = used[t[2]] = 1;
    audit.unused_vertices = static_cast<uint64_t>(std::count(used.begin(), used.end(), 0));
  }
  const std::vector<uint32_t> representative = merge_positions(positions, audit.duplicate_positions);
  std::vector<Triangle> faces(triangles.size());
  std::vector<uint8_t> topological(triangles.size(), 0), geometric(triangles.size(), 0);
  std::vector<uint8_t> used_vertex(positions.size(), 0);
  for (size_t f = 0; f < triangles.size(); ++f) {
    // Rewritten onto representatives, faces that meet at a position share a vertex index from here
    // on.
    for (int k = 0; k < 3; ++k) faces[f][k] = representative[triangles[f][k]];
    for (const uint32_t v : faces[f]) used_vertex[v] = 1;
  }
  parallel_for_or_serial(0, faces.size(), [&](size_t f) {
    const Triangle& t = faces[f];
    topological[f] = !repeats_corner(t);
    geometric[f] = topological[f] && finite(positions[t[0]]) && finite(positions[t[1]]) && finite(positions[t[2]]);
  });

  // Smallest angle per face, NaN for a degenerate one.
  std::vector<double> angle_of_face(faces.size());
  parallel_for_or_serial(0, faces.size(), [&](size_t f) {
    const Triangle& t = faces[f];
    // Faces that are not geometric are degenerate too; NaN marks every degenerate face for the
    // count below.
    const bool degenerate = !geometric[f] || collinear(positions[t[0]], positions[t[1]], positions[t[2]]);
    angle_of_face[f] = degenerate ? NAN : min_angle_deg(positions[t[0]], positions[t[1]], positions[t[2]]);
  });
  std::vector<double> face_min_angle;
  face_min_angle.reserve(faces.size());
  for (const double angle : angle_of_face) {
    if (std::isnan(angle)) {
      ++audit.degenerate_faces;
    } else {
      face_min_angle.push_back(angle);
    }
  }
  if (!face_min_angle.empty()) {
    audit.min_angle_deg_min = *std::min_element(face_min_angle.begin(), face_min_angle.end());
    // The minimum is read before the values are moved into quantile.
    audit.min_angle_deg_p5 = quantile(std::move(face_min_angle), 0.05);
  }
  audit.duplicate_faces = count_duplicate_faces(faces, positions.size());

  // Every count from here on works on the merged faces, not the given triangles.
  count_edges(faces, positions.size(), audit);
  audit.nonmanifold_vertices = count_nonmanifold_vertices(faces, topological, positions.size());
  const FaceComponents components = face_components(faces, positions.size());
  audit.components = components.count;
  audit.signed_volume = signed_volume(positions, faces, geometric);
  audit.self_intersecting_pairs = find_self_intersections(positions, faces).size();
  audit.closed = audit.boundary_edges == 0;
  audit.manifold = audit.nonmanifold_edges == 0 && audit.nonmanifold_vertices == 0;
  // Consistent edges alone allow an inside-out surface; the positive volume rules it out.
  audit.outward = audit.inconsistent_edges == 0 && audit.signed_volume > 0.0;
  audit.valid = audit.closed && audit.manifold && audit.self_intersecting_pairs == 0 && audit.outward;

  if (source != nullptr) {
    audit_source(positions, faces, geometric, used_vertex, components, *source, offset, audit);
    // The source checks can only clear valid, never set it.
    audit.valid = audit.valid && audit.source_vertices_outside == 0 && audit.components_without_source == 0;
  }
  return audit;
}

}  // namespace vorrel
