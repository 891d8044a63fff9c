#include "surface/repair.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <absl/container/flat_hash_map.h>

#include "base/parallel.h"
#include "base/undirected_edge.h"
#include "surface/connectivity.h"

namespace vorrel {
namespace {

// For each vertex v, the start vertices u of the boundary half-edges u → v in
// the order they were found; used as stacks.
using BoundaryStacks = absl::flat_hash_map<uint32_t, std::vector<uint32_t>>;
using Loop = std::vector<uint32_t>;

// How many triangles use each undirected edge, counted once per corner pair
// that spans it: the input's, looked up in its face incidence, plus those of
// the fans added so far, kept apart in a small map. A hash map of every input
// edge would cost more than all the rest of the sealing, and most meshes have
// no hole at all.
class EdgeUses {
 public:
  EdgeUses(std::span<const Triangle> input, const FaceIncidence& incidence) : input_(input), incidence_(incidence) {}

  uint32_t count(uint32_t u, uint32_t v) const {
    const uint32_t n = input_count(u, v, std::numeric_limits<uint32_t>::max());
    const auto it = fans_.find(make_undirected_edge(u, v));
    return it == fans_.end() ? n : n + it->second;
  }

  // Whether the input uses edge {u, v} exactly once; before any fan exists.
  bool input_boundary(uint32_t u, uint32_t v) const { return input_count(u, v, 2) == 1; }

  void add(const Triangle& t) {
    for (int c = 0; c < 3; ++c) ++fans_[make_undirected_edge(t[c], t[(c + 1) % 3])];
  }

 private:
  // The input's count, or `limit` once it reaches that.
  uint32_t input_count(uint32_t u, uint32_t v, uint32_t limit) const {
    uint32_t n = 0;
    const std::span<const uint32_t> faces = incidence_.of(u);
    // A face that repeats u is listed once per corner; count it once.
    for (size_t i = 0; i < faces.size() && n < limit; ++i) {
      if (i == 0 || faces[i] != faces[i - 1]) n += spans(input_[faces[i]], u, v);
    }
    return std::min(n, limit);
  }

  static uint32_t spans(const Triangle& t, uint32_t u, uint32_t v) {
    const UndirectedEdge e = make_undirected_edge(u, v);
    uint32_t n = 0;
    for (int c = 0; c < 3; ++c) n += make_undirected_edge(t[c], t[(c + 1) % 3]) == e ? 1 : 0;
    return n;
  }

  std::span<const Triangle> input_;
  const FaceIncidence& incidence_;
  absl::flat_hash_map<UndirectedEdge, uint32_t> fans_;
};

// Whether half-edge k of each face (corner k to corner k + 1) is the only use
// of its edge, found in parallel: bit k of the face's entry.
std::vector<uint8_t> boundary_half_edges(std::span<const Triangle> triangles, const EdgeUses& uses) {
  std::vector<uint8_t> bits(triangles.size());
  parallel_map(bits, [&](size_t f) {
    const Triangle& t = triangles[f];
    uint8_t b = 0;
    for (int c = 0; c < 3; ++c) b |= uses.input_boundary(t[c], t[(c + 1) % 3]) ? uint8_t(1u << c) : uint8_t{0};
    return b;
  });
  return bits;
}

BoundaryStacks collect_boundary_half_edges(std::span<const Triangle> triangles, const EdgeUses& uses) {
  const std::vector<uint8_t> bits = boundary_half_edges(triangles, uses);
  BoundaryStacks stacks;
  for (size_t f = 0; f < triangles.size(); ++f) {
    if (bits[f] == 0) continue;
    const Triangle& t = triangles[f];
    for (int c = 0; c < 3; ++c) {
      if (bits[f] & (1u << c)) stacks[t[(c + 1) % 3]].push_back(t[c]);
    }
  }
  return stacks;
}

std::optional<uint32_t> pop(BoundaryStacks& stacks, uint32_t v) {
  auto it = stacks.find(v);
  if (it == stacks.end() || it->second.empty()) return std::nullopt;
  uint32_t u = it->second.back();
  it->second.pop_back();
  return u;
}

// Follows boundary half-edges backwards from s, consuming every half-edge it
// pops whether or not the loop is kept. Returns the closed loop without its
// repeated start, or nothing when it is open, too long or shorter than three.
std::optional<Loop> trace_loop(BoundaryStacks& stacks, uint32_t s, uint64_t max_loop) {
  std::optional<uint32_t> e = pop(stacks, s);
  if (!e || max_loop == 0) return std::nullopt;
  Loop loop{s, *e};
  if (*e != s) {
    for (uint64_t step = 1;; ++step) {
      std::optional<uint32_t> x = pop(stacks, loop.back());
      if (!x) return std::nullopt;
      loop.push_back(*x);
      if (step == max_loop) return std::nullopt;
      if (*x == s) break;
    }
  }
  loop.pop_back();
  if (loop.size() < 3 || loop.size() > max_loop) return std::nullopt;
  return loop;
}

// Number of fan diagonals from loop vertex j that are already shared.
uint64_t shared_diagonals(const Loop& loop, size_t j, const EdgeUses& uses) {
  size_t k = loop.size();
  uint64_t count = 0;
  for (size_t l = 2; l + 2 <= k; ++l) {
    if (uses.count(loop[j], loop[(j + l) % k]) > 1) ++count;
  }
  return count;
}

size_t choose_apex(const Loop& loop, const EdgeUses& uses) {
  if (loop.size() < 4) return 0;
  size_t apex = 0;
  uint64_t fewest = std::numeric_limits<uint64_t>::max();
  for (size_t j = 0; j < loop.size(); ++j) {
    uint64_t count = shared_diagonals(loop, j, uses);
    if (count < fewest) {
      fewest = count;
      apex = j;
    }
    if (count == 0) break;
  }
  return apex;
}

void fill_with_fan(const Loop& loop, std::vector<Triangle>& fans, EdgeUses& uses) {
  size_t k = loop.size();
  size_t apex = choose_apex(loop, uses);
  auto rotated = [&](size_t i) { return loop[(i + apex) % k]; };
  for (size_t i = 1; i + 1 < k; ++i) {
    Triangle t{rotated(0), rotated(i), rotated(i + 1)};
    fans.push_back(t);
    uses.add(t);
  }
}

std::vector<uint32_t> sorted_start_vertices(const BoundaryStacks& stacks) {
  std::vector<uint32_t> starts;
  starts.reserve(stacks.size());
  for (const auto& [v, list] : stacks) starts.push_back(v);
  std::sort(starts.begin(), starts.end());
  return starts;
}

}  // namespace

uint64_t seal_pinholes(std::vector<Triangle>& triangles, size_t vertex_count, uint64_t max_loop,
                       const RunContext& context) {
  if (triangles.empty()) return 0;
  FaceIncidence incidence;
  std::vector<size_t> cursor;
  fill_incident_faces(incidence, vertex_count, triangles, {}, cursor);
  if (context.cancelled()) return 0;
  // The fans go to a list of their own until the end, so the input stays where
  // the incidence points; their own edges never become boundary half-edges.
  EdgeUses uses(triangles, incidence);
  BoundaryStacks stacks = collect_boundary_half_edges(triangles, uses);
  if (stacks.empty() || context.cancelled()) return 0;

  std::vector<Triangle> fans;
  uint64_t filled = 0;
  for (uint32_t s : sorted_start_vertices(stacks)) {
    while (!stacks.find(s)->second.empty()) {
      std::optional<Loop> loop = trace_loop(stacks, s, max_loop);
      if (!loop) continue;
      fill_with_fan(*loop, fans, uses);
      ++filled;
    }
  }
  triangles.insert(triangles.end(), fans.begin(), fans.end());
  return filled;
}

}  // namespace vorrel
