#pragma once
// The scene of a USD text layer without composition: every Mesh prim of the
// layer's own prim tree that a stage would traverse (def prims, active, not
// under a class or over), read as read_usda reads the first one and placed at
// its world position by the xformOps of the prim and its ancestors.
//
// xformOps: translate, scale, rotateX/Y/Z, the six three-axis rotations,
// orient (a quaternion) and transform (a matrix), each with an optional
// suffix, "!invert!" inverses and "!resetXformStack!", composed in the order
// of xformOpOrder; values are taken at their default, else their earliest
// time sample. An op whose value is missing or is not numbers of the
// expected count fails the read, and so does a mesh that read_usda would
// refuse, with the prim's path before the text. A layer without meshes
// fails with kNoMeshText. Stops with the cancelled error as read_usda does.
// Runs on the calling thread; prints nothing.

#include <string>

#include "base/context.h"
#include "io/mesh_io.h"
#include "io/scene.h"
#include "io/usda_layer.h"

namespace vorrel::io {

inline constexpr char kNoMeshText[] = "no Mesh prim found";

IoResult<MeshWithAttributes> read_usda_scene(const std::string& path, const RunContext& context = RunContext{});

// The transform of a prim's own xformOps, and whether they reset the
// transforms of its ancestors; a failure text for an unusable op.
struct LocalTransform {
  Transform transform;
  bool resets_stack = false;
};
Parsed<LocalTransform> local_transform(const usda::Prim& prim);

}  // namespace vorrel::io
