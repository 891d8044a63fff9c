// libFuzzer target: arbitrary bytes through both scene readers, as a glTF
// document or GLB container (the node walk) and as a USD text layer (the prim
// tree and its xformOps). A scene must index only its own vertices.
#include <fstream>
#include <string>

#include "fuzz_input_file.h"
#include "io/gltf_io.h"
#include "io/usd_scene.h"
#include "proxy_fuzz_case.h"

namespace {

// The input as "input.{extension}" in the target's scratch directory.
std::string write_as(const uint8_t* data, size_t size, const char* extension) {
  const std::string& any = vorrel::fuzz::scratch_path("scene");
  const std::string path = any.substr(0, any.rfind('.') + 1) + extension;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  return path;
}

bool consistent(const vorrel::io::IoResult<vorrel::io::MeshWithAttributes>& scene) {
  return !scene.ok() || vorrel::fuzz::indices_in_range(vorrel::Mesh{scene->positions, scene->indices});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!consistent(vorrel::io::read_gltf_scene(write_as(data, size, "gltf")))) __builtin_trap();
  if (!consistent(vorrel::io::read_usda_scene(write_as(data, size, "usda")))) __builtin_trap();
  return 0;
}
