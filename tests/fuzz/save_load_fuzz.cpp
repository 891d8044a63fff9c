// libFuzzer target: arbitrary small meshes (decoded as for the proxy target)
// saved in every format and loaded back. A save must fail exactly when an
// index is out of range, and a file that a save wrote must load again with
// as many triangles (the OBJ reader keeps only the vertices they use), whatever the coordinates (NaN, infinities, extremes).
#include <string>

#include "io/dispatch.h"
#include "fuzz_input_file.h"
#include "proxy_fuzz_case.h"

namespace {

// "input.{extension}" in the target's scratch directory.
std::string scratch_file(const char* extension) {
  const std::string& any = vorrel::fuzz::scratch_path("mesh");
  return any.substr(0, any.rfind('.') + 1) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vorrel::fuzz::ProxyCase job = vorrel::fuzz::decode_proxy_case(data, size);
  const vorrel::io::MeshWithAttributes mesh{job.input.positions, job.input.indices, std::nullopt, std::nullopt};
  const bool valid = vorrel::fuzz::indices_in_range(job.input);
  for (const char* extension : {"obj", "glb", "usda", "usdc"}) {
    const std::string path = scratch_file(extension);
    const vorrel::io::IoStatus saved = vorrel::io::save_mesh_file(path, mesh);
    if (saved.has_value() == valid) __builtin_trap();
    // An empty mesh is written as such, and every reader refuses a file without triangles.
    if (!valid || mesh.indices.empty()) continue;
    const auto loaded = vorrel::io::load_mesh_file(path);
    if (!loaded.ok() || loaded->indices.size() != mesh.indices.size()) __builtin_trap();
  }
  return 0;
}
