#pragma once
// The remesher's last step: removes degenerate, inverted and surplus
// non-manifold triangles, then compacts the working mesh into a Mesh.
//
// The per-triangle tests read only normals summed before any removal, so they
// run in parallel with the same result for any thread count; the surplus scan
// runs in edge-key order. Writes a count line to standard error when it
// removes inverted or surplus triangles.

#include "base/mesh.h"
#include "surface/remesh/workspace.h"

namespace vorrel {

// Removes degenerate triangles silently and inverted and surplus non-manifold
// triangles with a count line, then returns the compacted mesh.
Mesh cleanup_remesh(RemeshMesh& mesh, RemeshWorkspace& ws);

// Drops removed triangles and unreferenced vertices, keeping relative orders.
void compact(RemeshMesh& mesh);

}  // namespace vorrel
