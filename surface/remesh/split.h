#pragma once
// The remesher's split phase: edges longer than the length rule's split
// threshold are cut at their midpoints, longest first, until a pass splits
// nothing.
//
// Splits are committed one by one in candidate order (length, then edge key);
// the candidate scans and sorts run in parallel and give the same sequence for
// any thread count. A pass skips an edge whose region an earlier split of the
// same pass touched. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "surface/remesh/curvature.h"
#include "surface/remesh/workspace.h"

namespace vorrel {

// Splits map edge e at its midpoint; each live listed triangle with a third
// corner is replaced by two with the same winding.
void split_edge(RemeshMesh& mesh, const EdgeFaceMap& edges, uint64_t e);

// Edges longer than the rule's split threshold, longest first (ties by key).
// Builds ws.vertex_faces and ws.edges.
std::vector<EdgeCandidate> split_candidates(const RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule,
                                            std::span<const double> curvature);

// Split passes until one splits nothing; returns the number of splits. Under
// a uniform rule a pass maps only the triangles with an edge over the
// threshold: around a vertex of high valence each pass splits one of its
// edges, so the passes can number in the thousands while the mesh is large.
uint64_t split_phase(RemeshMesh& mesh, RemeshWorkspace& ws, const LengthRule& rule);

// Splits up to `limit` edges, longest first, a pass at a time, until the
// limit is reached or a pass splits nothing; returns the number of splits.
uint64_t split_longest(RemeshMesh& mesh, RemeshWorkspace& ws, uint64_t limit);

}  // namespace vorrel
