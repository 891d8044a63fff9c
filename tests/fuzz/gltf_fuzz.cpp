// libFuzzer target: arbitrary bytes as a glTF document or GLB container. A
// mesh must index only its own vertices and carry one normal per corner.
#include "io/gltf_io.h"
#include "fuzz_input_file.h"
#include "proxy_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto mesh = vorrel::io::read_gltf(vorrel::fuzz::write_input(data, size, "gltf"));
  if (!mesh.ok()) return 0;
  if (mesh->normals && mesh->normals->size() != 3 * mesh->indices.size()) __builtin_trap();
  if (!vorrel::fuzz::indices_in_range(vorrel::Mesh{mesh->positions, mesh->indices})) __builtin_trap();
  return 0;
}
