#pragma once
// USD scenes composed by pxr. The pure-Python helper `vorrel_scene`, installed
// beside the module, opens the stage with pxr and hands over every Mesh prim's
// arrays and local-to-world matrix; the geometry (triangulation, orientation,
// index checks, placement) is the file layer's, as for the scenes the module
// reads itself. Runs with the interpreter lock held.

#include <optional>
#include <string>

#include "io/mesh_io.h"
#include "python/py_ref.h"

namespace vorrel::py {

// The composed scene of the USD file at `path`; nothing when pxr cannot be
// imported. When pxr cannot open the file, raises ValueError with the file
// layer's text for it if the file layer cannot read it either, else with
// pxr's ("USD parse error: pxr cannot open the file: …"). A mesh that cannot
// be read raises ValueError "USD parse error: {prim path}: {text}", a stage
// without meshes "USD parse error: no Mesh prim found"; any other
// failure of the helper passes on as it is.
std::optional<io::MeshWithAttributes> compose_usd_scene(const std::string& path);

}  // namespace vorrel::py
