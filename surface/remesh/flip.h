#pragma once
// The remesher's flip pass: interior edges are flipped where the flip brings
// the valences of the four vertices involved closer to 6, or raises the
// smallest angle of a nearly flat quad that has one under 30°, unless the new
// triangles would lower the quad's smallest angle below both its value and
// kQualityAngleCosine or fail the local validity test (surface/remesh/reach.h).
//
// Flips are committed one by one in edge order, each seeing the ones before.
// What does not change during the pass (the quad, whether it folds over, the
// diagonal's map edge) is worked out for all edges in parallel first, each
// edge reading only the mesh as it was at the start of the pass, so the
// sequence and its result do not depend on the thread count. Prints nothing.

#include <cstdint>

#include "surface/remesh/workspace.h"

namespace vorrel {

// Flips the edges whose flip brings the four valences closer to 6; returns
// the number of flips.
// `reach_built`: ws.reach already lists the mesh as it is (a collapsing
// function just ran and nothing changed since), so it is not built again.
uint64_t flip_pass(RemeshMesh& mesh, RemeshWorkspace& ws, bool reach_built = false);

}  // namespace vorrel
