#pragma once
// Pushes proxy faces clear of the input. After the vertices are projected to
// the offset surface, the flat faces between them can still cut into the
// input on convex parts when the edges are long against the offset. Each face
// is sampled at its centroid and edge midpoints; where a sample is inside the
// input (the nearest input point lies on the outward side of the face), the
// face's vertices are pushed outward along their area-weighted normals by the
// sample's shortfall from `offset` (a vertex takes the largest push of its
// faces, capped at `max_push`). The validity guard (surface/untangle.h, told
// to test every face that moved) then pulls back the pushes that would make a
// face intersect, fold or turn over. Up to three rounds, stopping early when
// no face cuts into the input. Faces that only sag between vertices at the
// offset without reaching the input are left alone.
//
// Input: a proxy with every index below its vertex count (checked first), the
// input's distance field and arrays (as for project_to_offset_surface),
// lengths in world units. Fails with the nearest-point query's error (that of
// the lowest failing face).
//
// Samples and pushes run in parallel per face and per vertex (each vertex
// takes a maximum over its faces), so the result does not depend on the
// thread count. Where no face cuts into the input the positions stay
// bit-identical. Prints nothing; returns the number of vertices pushed.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/mesh.h"
#include "volume/sdf.h"

namespace vorrel {

Expected<uint64_t> clear_faces_of_input(Mesh& proxy, const DistanceField& field, std::span<const Vec3> input_positions,
                                        std::span<const Triangle> input_triangles, double offset, double max_push);

}  // namespace vorrel
