#pragma once
// The remesher's tangential relaxation: every interior vertex takes an
// umbrella step towards the centre of its ring with the step's component
// along the vertex normal removed; boundary vertices stay.
//
// Each step reads only the positions from before the pass and writes its own
// vertex, so the steps run in parallel and the result does not depend on the
// thread count. Prints nothing.

#include "surface/remesh/workspace.h"

namespace vorrel {

// Umbrella step of every interior vertex with its normal component removed;
// `weight` is the fraction of the way to the ring's centre.
void relax_tangential(RemeshMesh& mesh, RemeshWorkspace& ws, double weight);

}  // namespace vorrel
