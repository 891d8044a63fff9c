#include "volume/winding_number.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/parallel.h"

namespace vorrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint32_t kLeafSize = 8;
// Subtrees over fewer triangles are built on the calling thread.
constexpr uint32_t kParallelBuild = 4096;

// Node counts of the subtrees: a range splits at its middle, so the shape of
// the tree over n triangles depends on n alone and every subtree's place in
// the node array is known before it is built. The ranges at one depth have
// one of two lengths, so the table stays small.
class SubtreeSizes {
 public:
  explicit SubtreeSizes(uint32_t n) { fill(n); }

  // n must be a range length of the tree the table was made for.
  uint32_t of(uint32_t n) const {
    return std::find_if(table_.begin(), table_.end(), [&](const auto& entry) { return entry.first == n; })->second;
  }

 private:
  uint32_t fill(uint32_t n) {
    for (const auto& [length, count] : table_) {
      if (length == n) return count;
    }
    const uint32_t count = n <= kLeafSize ? 1 : 1 + fill(n / 2) + fill(n - n / 2);
    table_.push_back({n, count});
    return count;
  }

  std::vector<std::pair<uint32_t, uint32_t>> table_;
};

}  // namespace

// A triangle as the build partitions it: its centroid travels with its index,
// so that the partitions read contiguous memory.
struct WindingNumberTree::BuildItem {
  Vec3 centroid;
  uint32_t triangle = 0;
};

struct WindingNumberTree::BuildInput {
  std::vector<BuildItem>& items;
  std::span<const Vec3> area_vectors;
  std::span<const double> areas;
  const SubtreeSizes& sizes;
};

// The sums a subtree hands up to its parent: the parent's centre is the
// area-weighted mean of its triangles' centroids (the plain mean when their
// area vanishes), and its moment follows from its children's by a shift.
struct WindingNumberTree::Totals {
  double weight = 0.0;  // Σ area
  Vec3 weighted;        // Σ area · centroid
  Vec3 plain;           // Σ centroid
  uint32_t count = 0;

  Vec3 centre() const { return weight > 1e-300 ? weighted / weight : plain / static_cast<double>(count); }
};

double triangle_winding(Vec3 q, Vec3 a, Vec3 b, Vec3 c) {
  // Van Oosterom and Strackee: tan(Ω/2) = a·(b × c) / (|a||b||c| + (a·b)|c| + (a·c)|b| + (b·c)|a|).
  const Vec3 qa = a - q, qb = b - q, qc = c - q;
  const double la = norm(qa), lb = norm(qb), lc = norm(qc);
  const double det = dot(qa, cross(qb, qc));
  const double den = la * lb * lc + dot(qa, qb) * lc + dot(qa, qc) * lb + dot(qb, qc) * la;
  return std::atan2(det, den) / (2.0 * kPi);
}

void WindingSum::add(Vec3 q, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 qa = a - q, qb = b - q, qc = c - q;
  add(qa, qb, qc, norm(qa), norm(qb), norm(qc));
}

double WindingSum::value() const {
  return (std::atan2(im_, re_) + 2.0 * kPi * static_cast<double>(turns_)) / (2.0 * kPi);
}

WindingNumberTree::WindingNumberTree(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  const size_t n = triangles.size();
  std::vector<BuildItem> items(n);
  std::vector<Vec3> area_vectors(n);
  std::vector<double> areas(n);
  parallel_for_or_serial(0, n, [&](size_t t) {
    const Vec3 a = positions[triangles[t][0]], b = positions[triangles[t][1]], c = positions[triangles[t][2]];
    items[t] = {(a + b + c) / 3.0, static_cast<uint32_t>(t)};
    area_vectors[t] = cross(b - a, c - a) * 0.5;
    areas[t] = norm(area_vectors[t]);
  });
  if (n > 0) {
    const SubtreeSizes sizes(static_cast<uint32_t>(n));
    nodes_.resize(sizes.of(static_cast<uint32_t>(n)));
    build(BuildInput{items, area_vectors, areas, sizes}, 0, static_cast<uint32_t>(n), 0);
  }
  corners_.resize(n);
  parallel_for_or_serial(0, n, [&](size_t i) {
    const Triangle& t = triangles[items[i].triangle];
    corners_[i] = {positions[t[0]], positions[t[1]], positions[t[2]]};
  });
  // Node radii over the corners, now that the corners are in tree order.
  parallel_for_or_serial(0, nodes_.size(), [&](size_t k) {
    Node& node = nodes_[k];
    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
      for (const Vec3& p : {corners_[i].a, corners_[i].b, corners_[i].c}) {
        node.radius = std::max(node.radius, norm(p - node.centre));
      }
    }
  });
  // Inner radii from the children's spheres, deepest nodes first (children follow their parent).
  for (size_t k = nodes_.size(); k-- > 0;) {
    Node& node = nodes_[k];
    if (node.count != 0) continue;
    const Node& left = nodes_[k + 1];
    const Node& right = nodes_[node.first];
    node.radius = std::max(norm(left.centre - node.centre) + left.radius, norm(right.centre - node.centre) + right.radius);
  }
}

WindingNumberTree::Totals WindingNumberTree::build(const BuildInput& in, uint32_t lo, uint32_t hi, uint32_t index) {
  if (hi - lo <= kLeafSize) return build_leaf(in, lo, hi, index);
  Vec3 box_lo = in.items[lo].centroid, box_hi = box_lo;
  for (uint32_t i = lo + 1; i < hi; ++i) {
    const Vec3 c = in.items[i].centroid;
    for (int axis = 0; axis < 3; ++axis) {
      box_lo[axis] = std::min(box_lo[axis], c[axis]);
      box_hi[axis] = std::max(box_hi[axis], c[axis]);
    }
  }
  const Vec3 extent = box_hi - box_lo;
  const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
  const uint32_t mid = lo + (hi - lo) / 2;
  // Ties are broken by triangle index, so the split is one and the same on every run.
  std::nth_element(in.items.begin() + lo, in.items.begin() + mid, in.items.begin() + hi,
                   [&](const BuildItem& s, const BuildItem& t) {
                     const double cs = s.centroid[axis], ct = t.centroid[axis];
                     return cs < ct || (cs == ct && s.triangle < t.triangle);
                   });
  const uint32_t left = index + 1, right = index + 1 + in.sizes.of(mid - lo);
  // The halves touch disjoint ranges of the order and of the nodes.
  Totals below[2];
  if (hi - lo < kParallelBuild) {
    below[0] = build(in, lo, mid, left);
    below[1] = build(in, mid, hi, right);
  } else {
    parallel_invoke([&] { below[0] = build(in, lo, mid, left); }, [&] { below[1] = build(in, mid, hi, right); });
  }
  const Totals totals{below[0].weight + below[1].weight, below[0].weighted + below[1].weighted,
                      below[0].plain + below[1].plain, below[0].count + below[1].count};
  Node node;
  node.centre = totals.centre();
  for (const uint32_t child : {left, right}) {
    const Node& c = nodes_[child];
    node.area_vector += c.area_vector;
    const Vec3 shift = c.centre - node.centre;
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) node.moment[3 * r + k] += c.moment[3 * r + k] + c.area_vector[r] * shift[k];
    }
  }
  node.first = right;
  node.count = 0;
  nodes_[index] = node;
  return totals;
}

WindingNumberTree::Totals WindingNumberTree::build_leaf(const BuildInput& in, uint32_t lo, uint32_t hi,
                                                        uint32_t index) {
  Totals totals;
  Node node;
  for (uint32_t i = lo; i < hi; ++i) {
    const uint32_t t = in.items[i].triangle;
    const Vec3 centroid = in.items[i].centroid;
    totals.weight += in.areas[t];
    totals.weighted += centroid * in.areas[t];
    totals.plain += centroid;
    node.area_vector += in.area_vectors[t];
  }
  totals.count = hi - lo;
  node.centre = totals.centre();
  for (uint32_t i = lo; i < hi; ++i) {
    const uint32_t t = in.items[i].triangle;
    const Vec3 offset = in.items[i].centroid - node.centre;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) node.moment[3 * r + c] += in.area_vectors[t][r] * offset[c];
    }
  }
  node.first = lo;
  node.count = hi - lo;
  nodes_[index] = node;
  return totals;
}

std::vector<OpenEdge> find_open_edges(std::span<const Vec3> positions, std::span<const Triangle> triangles) {
  // Corners at one position count as one vertex: seams where the vertices are
  // duplicated (for texture coordinates, or between parts) cancel like shared edges.
  std::vector<uint32_t> canonical(positions.size());
  {
    // Each position travels with its vertex, so that the sort reads contiguous memory.
    struct Vertex {
      Vec3 p;
      uint32_t v;
    };
    std::vector<Vertex> by_position(positions.size());
    for (size_t v = 0; v < positions.size(); ++v) by_position[v] = {positions[v], static_cast<uint32_t>(v)};
    parallel_sort(by_position.begin(), by_position.end(), [](const Vertex& s, const Vertex& t) {
      const Vec3 a = s.p, b = t.p;
      if (a.x != b.x) return a.x < b.x;
      if (a.y != b.y) return a.y < b.y;
      if (a.z != b.z) return a.z < b.z;
      return s.v < t.v;
    });
    for (size_t k = 0; k < by_position.size(); ++k) {
      const uint32_t v = by_position[k].v;
      canonical[v] = k > 0 && by_position[k - 1].p == by_position[k].p ? canonical[by_position[k - 1].v] : v;
    }
  }
  std::vector<OpenEdge> edges;
  // Each undirected edge as (low << 32 | high), split by the direction it is used in.
  std::vector<uint64_t> forward, backward;
  forward.reserve(triangles.size() * 3 / 2 + 1);
  backward.reserve(triangles.size() * 3 / 2 + 1);
  for (const Triangle& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = canonical[t[k]], b = canonical[t[(k + 1) % 3]];
      if (a == b) continue;
      (a < b ? forward : backward).push_back(uint64_t{std::min(a, b)} << 32 | std::max(a, b));
    }
  }
  parallel_sort(forward.begin(), forward.end(), std::less<uint64_t>());
  parallel_sort(backward.begin(), backward.end(), std::less<uint64_t>());
  size_t i = 0, j = 0;
  const auto run_end = [](const std::vector<uint64_t>& keys, size_t from) {
    size_t to = from;
    while (to < keys.size() && keys[to] == keys[from]) ++to;
    return to;
  };
  while (i < forward.size() || j < backward.size()) {
    const uint64_t key = j == backward.size() || (i < forward.size() && forward[i] < backward[j]) ? forward[i]
                                                                                                  : backward[j];
    const size_t i_end = i < forward.size() && forward[i] == key ? run_end(forward, i) : i;
    const size_t j_end = j < backward.size() && backward[j] == key ? run_end(backward, j) : j;
    const int64_t net = static_cast<int64_t>(i_end - i) - static_cast<int64_t>(j_end - j);
    if (net != 0) {
      const uint32_t low = static_cast<uint32_t>(key >> 32), high = static_cast<uint32_t>(key);
      for (int64_t copy = 0; copy < (net < 0 ? -net : net); ++copy) {
        edges.push_back(net > 0 ? OpenEdge{low, high} : OpenEdge{high, low});
      }
    }
    i = i_end;
    j = j_end;
  }
  return edges;
}

double WindingNumberTree::estimate(Vec3 q, double opening) const {
  if (nodes_.empty()) return 0.0;
  double sum = 0.0;  // the expansions
  WindingSum near;   // the triangles of the leaves reached
  uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes_[stack[--top]];
    const Vec3 r = node.centre - q;
    const double d = norm(r);
    if (d > opening * node.radius) {
      // First-order expansion: N·F(p) + Σ M_ij ∂_j F_i(p) with F(x) = (x − q)/|x − q|³,
      // whose Jacobian at p is (I − 3 r̂ r̂ᵀ)/d³.
      const double inv_d3 = 1.0 / (d * d * d);
      const Vec3 u = r / d;
      const std::array<double, 9>& m = node.moment;
      const double trace = m[0] + m[4] + m[8];
      const Vec3 mu{m[0] * u.x + m[1] * u.y + m[2] * u.z, m[3] * u.x + m[4] * u.y + m[5] * u.z,
                    m[6] * u.x + m[7] * u.y + m[8] * u.z};
      sum += (dot(node.area_vector, r) * inv_d3 + (trace - 3.0 * dot(u, mu)) * inv_d3) / (4.0 * kPi);
      continue;
    }
    if (node.count == 0) {
      stack[top++] = node.first;
      stack[top++] = static_cast<uint32_t>(&node - nodes_.data()) + 1;
      continue;
    }
    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
      const Corners& t = corners_[i];
      near.add(q, t.a, t.b, t.c);
    }
  }
  return sum + near.value();
}

double WindingNumberTree::exact(Vec3 q) const {
  return estimate(q, kInf);
}


}  // namespace vorrel
