// Seconds per smoothing iteration (Taubin and bilateral), per shrink-fit and
// per normal transfer on subdivided icospheres of about 100k and 1M triangles.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "surface/attribute_transfer.h"
#include "base/undirected_edge.h"
#include "base/mesh.h"
#include "base/parallel.h"
#include "surface/shrink_fit.h"
#include "surface/smooth.h"

namespace vorrel {
namespace {

// Regular icosahedron with vertices at the cyclic permutations of (0, ±1, ±t), where t is the
// golden ratio. Each vertex has length sqrt(1 + t²), not 1, so bumpy_icosphere normalizes them.
Mesh icosahedron() {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  Mesh m;
  m.positions = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                 {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  m.indices = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  return m;
}

// Splits each triangle into four. Each undirected edge gets exactly one midpoint vertex, shared by
// the two faces on that edge through the map. Face count grows as 20·4^L; for example, 6 levels
// give 81 920.
Mesh subdivide(const Mesh& in) {
  Mesh out{in.positions, {}};
  absl::flat_hash_map<UndirectedEdge, uint32_t> midpoints;
  auto midpoint = [&](uint32_t a, uint32_t b) {
    // The key is the same for (a, b) and (b, a). The stored index is the size before the push
    // below, which is the new vertex's index.
    auto [it, inserted] = midpoints.try_emplace(make_undirected_edge(a, b), static_cast<uint32_t>(out.positions.size()));
    if (inserted) {
      Vec3 m = (in.positions[a] + in.positions[b]) * 0.5;
      // Dividing by the length pushes the midpoint out onto the unit sphere, whatever the radius
      // of its endpoints.
      out.positions.push_back(m / norm(m));
    }
    return it->second;
  };
  for (const Triangle& t : in.indices) {
    uint32_t ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
    // Three corner triangles and the centre one keep the parent's winding order.
    out.indices.insert(out.indices.end(), {{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}});
  }
  return out;
}

// A unit icosphere with a deterministic bump pattern, so smoothing has work to do.
Mesh bumpy_icosphere(int levels) {
  Mesh m = icosahedron();
  // Vertices go onto the unit sphere before subdividing, so old and new vertices share one radius.
  for (Vec3& p : m.positions) p = p / norm(p);
  for (int i = 0; i < levels; ++i) m = subdivide(m);
  // Each vertex is scaled radially by a factor between 0.99 and 1.01, taken from the sine of its
  // index, so every run gets the same bumps.
  for (size_t i = 0; i < m.positions.size(); ++i) m.positions[i] = m.positions[i] * (1.0 + 0.01 * std::sin(12.9898 * i));
  return m;
}

// A console whose clock is the steady clock and whose writer drops every line. Redraw stays at its
// default, and stage_done is null.
const ProgressIo& silent() {
  static const ProgressIo io{[](void*) { return ProgressIo::Clock::now(); }, [](void*, std::string_view) {}, nullptr};
  return io;
}

template <class Fn>
double seconds(Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per-iteration cost from the difference of a 1- and a 6-iteration run, so the
// one-ring construction is reported separately.
template <class Filter>
void time_filter(const char* name, const Mesh& mesh, Filter filter, double parameter) {
  // Each run smooths its own copy of the unsmoothed positions, so both runs start from the same
  // input.
  std::vector<Vec3> p = mesh.positions;
  double one = seconds([&] { (void)filter(p, mesh.indices, 1, parameter, RunContext{&silent()}); });
  p = mesh.positions;
  double six = seconds([&] { (void)filter(p, mesh.indices, 6, parameter, RunContext{&silent()}); });
  // For example, 1.0 s for one iteration and 3.5 s for six give 0.5 s per iteration and 0.5 s of
  // setup.
  double per_iteration = (six - one) / 5.0;
  fmt::print("  {:<10} {:.4f} s/iteration, setup {:.4f} s\n", name, per_iteration, one - per_iteration);
}

void run(int levels) {
  Mesh mesh = bumpy_icosphere(levels);
  fmt::print("icosphere: {} vertices, {} triangles, {} threads\n", mesh.positions.size(), mesh.indices.size(),
             worker_count());
  time_filter("Taubin", mesh, taubin_smooth, 0.5);
  time_filter("bilateral", mesh, bilateral_smooth, 0.3);
  // The proxy is one level coarser, with a quarter of the triangles, and sits 2% outside the fine
  // mesh.
  Mesh proxy = bumpy_icosphere(levels - 1);
  for (Vec3& p : proxy.positions) p = p * 1.02;
  double fit = seconds([&] { shrink_fit(proxy.positions, mesh.positions, 0.05); });
  fmt::print("  shrink-fit {:.4f} s for {} proxy vertices\n", fit, proxy.positions.size());
  double transfer = seconds([&] {
    (void)transfer_attributes(mesh.positions, mesh.indices, std::nullopt, std::nullopt, proxy.positions,
                              proxy.indices, true, false);
  });
  // Three corners per proxy triangle.
  fmt::print("  transfer   {:.4f} s for {} proxy corners\n", transfer, 3 * proxy.indices.size());
}

}  // namespace
}  // namespace vorrel

int main() {
  // 20·4^6 triangles; the second call gives 20·4^8.
  vorrel::run(6);  // 81 920 triangles
  vorrel::run(8);  // 1 310 720 triangles
  return 0;
}
