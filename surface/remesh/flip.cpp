#include "surface/remesh/flip.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace vorrel {
namespace {

// The quad of map edge e, when it has exactly two live triangles with
// distinct opposite corners.
std::optional<FlipQuad> flip_quad(const RemeshMesh& mesh, const EdgeFaceMap& edges, uint64_t e) {
  const uint32_t b = edges.lo(e), c = edges.hi(e);
  uint32_t live[2];
  uint64_t live_count = 0;
  for (uint32_t t : edges.faces(e)) {
    if (!mesh.is_live(t)) continue;
    if (live_count < 2) live[live_count] = t;
    ++live_count;
  }
  if (b == c || live_count != 2) return std::nullopt;
  const std::optional<uint32_t> a = third_corner(mesh.triangles[live[0]], b, c);
  const std::optional<uint32_t> g = third_corner(mesh.triangles[live[1]], b, c);
  // Equal opposite corners would make the new diagonal a loop.
  if (!a || !g || *a == *g) return std::nullopt;
  return FlipQuad{b, c, *a, *g, live[0], live[1]};
}

// The two triangles replacing the quad's, wound like t0.
std::pair<Triangle, Triangle> flipped_triangles(const RemeshMesh& mesh, const FlipQuad& q) {
  const uint32_t u = runs_from(mesh.triangles[q.t0], q.b, q.c) ? q.b : q.c;
  const uint32_t v = u == q.b ? q.c : q.b;
  return {{q.a, q.g, v}, {q.g, q.a, u}};
}

// Whether a new triangle would turn against t0.
bool flip_folds_over(const RemeshMesh& mesh, const FlipQuad& q) {
  const auto [first, second] = flipped_triangles(mesh, q);
  const Vec3 n0 = face_normal(mesh, mesh.triangles[q.t0]);
  return dot(face_normal(mesh, first), n0) < 0.0 || dot(face_normal(mesh, second), n0) < 0.0;
}

// Whether the flip brings the four valences closer to 6; valence_of(v) gives
// the valence of v.
template <class ValenceOf>
bool improves_valence(const FlipQuad& q, ValenceOf&& valence_of) {
  auto off = [](uint32_t value, int ideal) { return std::abs(static_cast<int64_t>(value) - ideal); };
  const uint32_t vb = valence_of(q.b), vc = valence_of(q.c), va = valence_of(q.a), vg = valence_of(q.g);
  const int64_t before = off(vb, 6) + off(vc, 6) + off(va, 6) + off(vg, 6);
  const int64_t after = off(vb, 7) + off(vc, 7) + off(va, 5) + off(vg, 5);
  return after < before;
}

// Whether `edge` is a map edge (not kNone) with a live triangle.
bool in_use(const RemeshMesh& mesh, const EdgeFaceMap& edges, uint64_t edge) {
  return edge != EdgeFaceMap::kNone && live_face_count(mesh, edges.faces(edge)) > 0;
}

// A quad whose smallest angle is below 30° (this is its cosine) is flipped
// when the flip raises that angle, whatever the valences say: the valence
// rule alone leaves slivers that the other diagonal would open up.
constexpr double kSmallAngleCosine = 0.8660254037844387;
// ... as long as its two triangles are this close to one plane (the cosine of
// the angle between their normals, about 37°), so that the flip does not cut
// across a crease of the surface.
constexpr double kFlatQuadCosine = 0.8;

// Whether the flip raises the smallest angle of a quad that has a small one;
// `cosines` holds each triangle's smallest_angle_cosine.
bool raises_small_angle(const RemeshMesh& mesh, std::span<const double> cosines, const FlipQuad& q) {
  const Triangle& t0 = mesh.triangles[q.t0];
  const Triangle& t1 = mesh.triangles[q.t1];
  const double before = std::max(cosines[q.t0], cosines[q.t1]);
  if (!(before > kSmallAngleCosine)) return false;
  const Vec3 n0 = face_normal(mesh, t0), n1 = face_normal(mesh, t1);
  if (!(dot(n0, n1) > kFlatQuadCosine * norm(n0) * norm(n1))) return false;
  const auto [first, second] = flipped_triangles(mesh, q);
  return std::max(smallest_angle_cosine(mesh.positions, first), smallest_angle_cosine(mesh.positions, second)) < before;
}

// Whether the quad is flipped: its new diagonal is not a mapped edge with a
// live triangle, the valences improve or a small angle grows, and no
// triangle folds over.
template <class ValenceOf>
bool flip_wanted(const RemeshMesh& mesh, std::span<const double> cosines, const EdgeFaceMap& edges,
                 const FlipQuad& q, ValenceOf&& valence_of) {
  return !in_use(mesh, edges, edges.find(q.a, q.g)) &&
         (improves_valence(q, valence_of) || raises_small_angle(mesh, cosines, q)) && !flip_folds_over(mesh, q);
}

// Removal is the only change a flip pass makes to mapped triangles, so live
// face counts only fall: an edge with fewer than two live triangles, or two
// that make no quad, stays unflippable, and a quad stays the same while both
// its triangles live. Only an edge with more than two live triangles can turn
// into a quad later. Whether the flip raises a small angle depends only on
// the quad's corners, so it is settled here. The fold-over test is left for
// later unless the quad improves the valences as they are now or raises a
// small angle, since most quads never get that far.
FlipPlan plan_flip(const RemeshMesh& mesh, std::span<const double> cosines, const EdgeFaceMap& edges,
                   const std::vector<uint32_t>& valence, uint64_t e) {
  uint64_t live = 0;
  for (uint32_t t : edges.faces(e)) live += mesh.is_live(t) ? 1 : 0;
  if (live > 2 && edges.lo(e) != edges.hi(e)) return {.kind = FlipPlan::kRejudge};
  const std::optional<FlipQuad> quad = flip_quad(mesh, edges, e);
  if (!quad) return {.kind = FlipPlan::kNever};
  const uint64_t diagonal = edges.find(quad->a, quad->g);
  const bool raises_angle = raises_small_angle(mesh, cosines, *quad);
  const bool improves = raises_angle || improves_valence(*quad, [&](uint32_t v) { return valence[v]; });
  return {.quad = *quad,
          .diagonal = in_use(mesh, edges, diagonal) ? diagonal : EdgeFaceMap::kNone,
          .kind = FlipPlan::kQuad,
          .fold = !improves ? FlipPlan::kUntested : flip_folds_over(mesh, *quad) ? FlipPlan::kFolds : FlipPlan::kKeeps,
          .raises_angle = raises_angle};
}

// Whether the quad's new triangles keep its smallest angle (see
// kQualityAngleCosine) and pass the local validity test against the mesh as it is.
bool flip_is_valid(const RemeshMesh& mesh, RemeshWorkspace& ws, const FlipQuad& q, const Triangle& first,
                   const Triangle& second) {
  const double after =
      std::max(smallest_angle_cosine(mesh.positions, first), smallest_angle_cosine(mesh.positions, second));
  if (after > kQualityAngleCosine) {
    const double before = std::max(smallest_angle_cosine(mesh.positions, mesh.triangles[q.t0]),
                                   smallest_angle_cosine(mesh.positions, mesh.triangles[q.t1]));
    if (after > before) return false;
  }
  ws.added.assign({first, second});
  ws.replaced.assign({std::min(q.t0, q.t1), std::max(q.t0, q.t1)});
  return edit_is_valid(mesh, ws.reach, ws.added, ws.replaced, ws.reach_scratch);
}

}  // namespace

// The plans are made for all edges in parallel first; the sequence then
// checks only liveness and valences, which earlier flips change.
uint64_t flip_pass(RemeshMesh& mesh, RemeshWorkspace& ws, bool reach_built) {
  build_maps(mesh, ws);
  // Valences as ring() would give them at query time: a flip removes two
  // triangles listed only for its four vertices, so only those go stale.
  const size_t indexable = indexable_vertex_count(mesh);
  ws.valence.resize(mesh.positions.size());
  ws.stale.resize(mesh.positions.size());
  parallel_for_chunks(0, mesh.positions.size(), [&](size_t first, size_t last) {
    std::vector<uint32_t> scratch;
    for (size_t v = first; v < last; ++v) {
      ws.valence[v] = v < indexable ? valence(mesh, ws.vertex_faces, static_cast<uint32_t>(v), scratch) : 0;
      ws.stale[v] = 0;
    }
  });
  if (!reach_built) ws.reach.build(mesh);
  ws.flip_plans.resize(ws.edges.size());
  // Flips only append triangles, so the cosines of the listed ones stay valid.
  ws.face_cosines.resize(mesh.triangles.size());
  parallel_for(0, mesh.triangles.size(), [&](size_t t) {
    if (mesh.is_live(static_cast<uint32_t>(t))) ws.face_cosines[t] = smallest_angle_cosine(mesh.positions, mesh.triangles[t]);
  });
  parallel_for(0, ws.edges.size(),
               [&](size_t e) { ws.flip_plans[e] = plan_flip(mesh, ws.face_cosines, ws.edges, ws.valence, e); });

  const auto current_valence = [&](uint32_t v) {
    if (ws.stale[v]) {
      ws.valence[v] = valence(mesh, ws.vertex_faces, v, ws.ring_a);
      ws.stale[v] = 0;
    }
    return ws.valence[v];
  };
  uint64_t flips = 0;
  for (uint64_t e = 0; e < ws.edges.size(); ++e) {
    const FlipPlan& plan = ws.flip_plans[e];
    std::optional<FlipQuad> quad;
    if (plan.kind == FlipPlan::kQuad) {
      const FlipQuad& q = plan.quad;
      if (!mesh.is_live(q.t0) || !mesh.is_live(q.t1) || plan.fold == FlipPlan::kFolds) continue;
      if (in_use(mesh, ws.edges, plan.diagonal)) continue;
      if (!plan.raises_angle && !improves_valence(q, current_valence)) continue;
      if (plan.fold == FlipPlan::kUntested && flip_folds_over(mesh, q)) continue;
      quad = q;
    } else if (plan.kind == FlipPlan::kRejudge) {
      quad = flip_quad(mesh, ws.edges, e);
      if (!quad || !flip_wanted(mesh, ws.face_cosines, ws.edges, *quad, current_valence)) continue;
    } else {
      continue;
    }
    const auto [first, second] = flipped_triangles(mesh, *quad);
    if (!flip_is_valid(mesh, ws, *quad, first, second)) continue;
    mesh.removed[quad->t0] = 1;
    mesh.removed[quad->t1] = 1;
    append_triangle(mesh, first);
    append_triangle(mesh, second);
    ws.reach.insert(mesh, static_cast<uint32_t>(mesh.triangles.size() - 2));
    ws.reach.insert(mesh, static_cast<uint32_t>(mesh.triangles.size() - 1));
    for (uint32_t v : {quad->a, quad->g, quad->b, quad->c}) ws.stale[v] = 1;
    ++flips;
  }
  return flips;
}

}  // namespace vorrel
