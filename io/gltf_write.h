#pragma once
// glTF 2.0 output: one mesh with one TRIANGLES primitive, in one buffer laid
// out as positions (float32 triples), NORMAL (float32 triples) and TEXCOORD_0
// (float32 pairs) when the mesh has them, then the triangles (uint32 triples).
//
// The record's attributes are per corner while glTF's are per vertex, so a
// vertex whose corners carry different values (as written, in float32) is
// split into one vertex per distinct value: nothing is averaged away. The
// first N written vertices are the mesh's own, in order, carrying the values
// of their first corner (zeros for a vertex no triangle uses); the split-off
// copies follow in order of first use. Attribute arrays shorter than three
// entries per triangle give zeros for the missing corners. A mesh without
// attributes is written exactly as it comes.
//
// Containers: Binary is the GLB container (header, JSON chunk padded with
// blanks, binary chunk padded with zeros); Json is a .gltf document holding the
// same JSON with the buffer embedded as a base64 data URI.

#include <string>

#include "base/context.h"
#include "io/mesh_io.h"

namespace vorrel::io {

enum class GltfContainer { Binary, Json };

// Io when the file cannot be written, when the buffer would not fit the
// 32-bit lengths of a GLB container (also for Json, which the reader could not
// take back otherwise; no file is created then), or when a mesh with
// attributes has a triangle naming a vertex it does not have.
IoStatus write_gltf(const std::string& path, const MeshWithAttributes& mesh, GltfContainer container,
                    const RunContext& context = RunContext{});

}  // namespace vorrel::io
