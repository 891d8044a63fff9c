#pragma once
// glTF 2.0 input: a .gltf JSON document with its buffers, or a binary .glb
// container, told apart by content. Output is io/gltf_write.h.
//
// Reading merges the TRIANGLES primitives of all meshes, in mesh and
// primitive order, into one triangle list; the scene graph is ignored, so
// node transforms are not applied and every mesh counts once. Every image the
// asset references is decoded, so a missing or broken image fails the load.
// Sparse accessors (positions, normals, texture coordinates, indices) are
// applied: their listed elements replace the dense ones, or zeros when the
// accessor has no buffer view. Accessor, buffer view and buffer ranges, the
// sparse lists included, are validated before any data is read; a range that
// leaves its buffer, or a sparse index past the accessor's count, fails the
// load. Failures are ObjParse with "glTF: {}" or "no triangle meshes found in
// glTF", or TooLarge. Once `context` is cancelled, the readers stop with the
// cancelled error after the document is imported and within 65536 elements
// of the meshes' data.

#include <string>

#include "base/context.h"
#include "io/mesh_io.h"

namespace vorrel::io {

IoResult<MeshWithAttributes> read_gltf(const std::string& path, const RunContext& context = RunContext{});

// The scene: the TRIANGLES primitives of every node instance of the default
// scene's node trees (of every root node when no default scene is named),
// placed by the nodes' matrices or translation, rotation and scale, in
// depth-first node order; positions and triangles only. A node hierarchy
// that is not a forest fails with "glTF: node hierarchy is not a tree".
IoResult<MeshWithAttributes> read_gltf_scene(const std::string& path, const RunContext& context = RunContext{});

}  // namespace vorrel::io
