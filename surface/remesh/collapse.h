#pragma once
// The remesher's collapse pass: edges shorter than the length rule's collapse
// threshold are collapsed to their midpoints, shortest first.
//
// Collapses are committed one by one in candidate order (length, then edge
// key); the candidate scan and sort run in parallel and give the same
// sequence for any thread count. A pass skips an edge whose region an earlier
// collapse of the same pass touched. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "surface/remesh/curvature.h"
#include "surface/remesh/workspace.h"

namespace vorrel {

// Moves a to the midpoint of (a, b) and retires b, unless the edge has fewer
// than two live triangles, the rings of a and b do not share exactly two
// vertices, a surrounding triangle would flip, the region's smallest angle
// would drop below both its value and kQualityAngleCosine, or the new faces fail the
// local validity test (surface/remesh/reach.h). Needs both maps and ws.reach
// built; lists the faces it changed in ws.reach.
bool collapse_edge(RemeshMesh& mesh, RemeshWorkspace& ws, uint32_t a, uint32_t b);

// Edges shorter than the rule's collapse threshold, shortest first (ties by
// key). Builds ws.vertex_faces and ws.edges.
std::vector<EdgeCandidate> collapse_candidates(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule,
                                               std::span<const double> curvature);

// One collapse pass; returns the number of collapses. Every collapsing
// function below leaves ws.reach listing the mesh as it ends.
uint64_t collapse_pass(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule);

// Where a collapse puts the merged vertex.
enum class CollapseTo : uint8_t {
  kMidpoint,
  kSharperEnd,  // the end with the larger angle deficit (the first on a tie)
};

// Collapses the shortest edge of every triangle with an angle below `below`
// (radians), shortest first, by the rules of collapse_edge but onto the
// sharper end; returns the number of collapses.
uint64_t collapse_sliver_edges(RemeshMesh& mesh, RemeshWorkspace& ws, double below);

// Collapses up to `limit` edges, shortest first, a pass at a time, until the
// limit is reached or a pass collapses nothing; returns the number of
// collapses.
uint64_t collapse_shortest(RemeshMesh& mesh, RemeshWorkspace& ws, uint64_t limit);

}  // namespace vorrel
