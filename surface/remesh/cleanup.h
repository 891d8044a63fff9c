#pragma once
// The remesher's last step: removes the triangles that repeat a corner and
// the surplus triangles of non-manifold edges, then compacts the working mesh
// into a Mesh. It never removes a triangle that closes an edge of the
// surface, so it cannot open it: inverted or flat triangles with distinct
// corners stay (the remesh edits refuse to make them; one the input brought
// is the input's).
//
// The repeated-corner test reads one triangle each and runs in parallel; the
// surplus scan runs in edge-key order, so the result does not depend on the
// thread count. Writes a count line on the call's console when it removes
// surplus triangles.

#include "base/context.h"
#include "base/mesh.h"
#include "surface/remesh/workspace.h"

namespace vorrel {

// Removes triangles repeating a corner silently and surplus non-manifold
// triangles (beyond the first two of an edge, in index order) with a count
// line on `context.io`, then returns the compacted mesh.
Mesh cleanup_remesh(RemeshMesh& mesh, RemeshWorkspace& ws, const RunContext& context = RunContext{});

// Drops removed triangles and unreferenced vertices, keeping relative orders.
void compact(RemeshMesh& mesh);

}  // namespace vorrel
