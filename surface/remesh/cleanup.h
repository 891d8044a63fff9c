#pragma once
// The remesher's last step: removes degenerate, inverted and surplus
// non-manifold triangles, then compacts the working mesh into a Mesh.
//
// The per-triangle tests read only normals summed before any removal, so they
// run in parallel with the same result for any thread count; the surplus scan
// runs in edge-key order. Writes a count line on the call's console when it
// removes inverted or surplus triangles.

#include "base/context.h"
#include "base/mesh.h"
#include "surface/remesh/workspace.h"

namespace vorrel {

// Removes degenerate triangles silently and inverted and surplus non-manifold
// triangles with a count line on `context.io`, then returns the compacted mesh.
Mesh cleanup_remesh(RemeshMesh& mesh, RemeshWorkspace& ws, const RunContext& context = RunContext{});

// Drops removed triangles and unreferenced vertices, keeping relative orders.
void compact(RemeshMesh& mesh);

}  // namespace vorrel
