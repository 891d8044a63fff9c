// CPU and wall seconds of isotropic_remesh alone on a fixed proxy of a scan,
// with the pull back onto the scan's distance field that the pipeline applies
// (iso one cell, at most 1.5 cells per iteration). The proxy is read from a
// file, so two builds of the remesher time the same input; compare them by
// interleaved runs.
//
// Usage: remesh_scan_bench source.obj proxy.obj voxel_res iterations
//                          [target_faces target_edge [repeats]]
//   target_faces 0: no face-count request, `iterations` rounds at target_edge.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/dispatch.h"
#include "surface/remesh.h"
#include "volume/sdf.h"

namespace {

using namespace vorrel;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s source.obj proxy.obj voxel_res iterations [target_faces target_edge [repeats]]\n",
                 argv[0]);
    return 2;
  }
  const auto source = io::load_mesh_file(argv[1]);
  const auto proxy = io::load_mesh_file(argv[2]);
  if (!source.ok() || !proxy.ok()) {
    std::fprintf(stderr, "cannot read the inputs\n");
    return 1;
  }
  RemeshParams params;
  params.iterations = std::strtoull(argv[4], nullptr, 10);
  if (argc > 6) {
    if (std::strtoull(argv[5], nullptr, 10) > 0) params.target_faces = std::strtoull(argv[5], nullptr, 10);
    params.target_edge = std::strtod(argv[6], nullptr);
  }
  const int repeats = argc > 7 ? std::atoi(argv[7]) : 1;
  Expected<DistanceField> field = build_distance_field(
      source->positions, source->indices,
      DistanceFieldOptions{.voxel_res = std::strtoull(argv[3], nullptr, 10), .band = 2.0, .extra_pad = 4});
  if (!field.ok()) return 1;
  const double iso = field->cell_size;
  if (compute_far_field(*field, iso)) return 1;
  const RemeshProjection projection{*field, iso, 1.5 * field->cell_size};
  for (int r = 0; r < repeats; ++r) {
    const double cpu = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    const Expected<Mesh> out = isotropic_remesh(proxy->positions, proxy->indices, params, &projection);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%s: %zu faces in, %zu out, cpu %.3f s, wall %.3f s\n", argv[2], proxy->indices.size(),
                out.ok() ? out->indices.size() : size_t{0}, cpu_seconds() - cpu, wall_s);
  }
  return 0;
}
