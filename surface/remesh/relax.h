#pragma once
// The remesher's tangential relaxation: every interior vertex takes a step
// towards the area-weighted centroid of its triangles with the step's
// component along the vertex normal removed; boundary vertices stay.
//
// Each step reads only the positions from before the pass and writes its own
// vertex, so the steps run in parallel and the result does not depend on the
// thread count. Prints nothing.

#include "surface/remesh/workspace.h"

namespace vorrel {

// Step of every interior vertex with its normal component removed; `weight`
// is the fraction of the way to the area-weighted centroid.
void relax_tangential(RemeshMesh& mesh, RemeshWorkspace& ws, double weight);

}  // namespace vorrel
