#pragma once
// Stray shells: components of a proxy that wrap no part of its input. A
// component wraps input when it encloses a vertex of an input triangle (on
// its faces counts, see inside.h) or when one of its faces meets an input
// triangle; both are decided exactly. A closed bubble around a single grid
// sample of the wrong sign does neither and is removed; a component that
// wraps input stays, however small.
//
// Per component the input vertices inside its bounding box are tried in
// ascending order until one is enclosed, so the component that wraps the
// whole input needs one ray; only components that enclose none are tested
// against the input triangles. Components are processed in parallel, each
// writing its own flag, so the result does not depend on the thread count.
// Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"
#include "surface/components.h"
#include "surface/inside.h"

namespace vorrel {

// One flag per component of the proxy (positions, triangles; labels in
// `components`, `inside` built over the same faces and labels): whether it
// wraps the input (source_positions, source_triangles). Corner indices of
// both meshes must be in range and their positions finite.
std::vector<uint8_t> components_wrapping_input(std::span<const Vec3> positions, std::span<const Triangle> triangles,
                                               const FaceComponents& components, const InsideTest& inside,
                                               std::span<const Vec3> source_positions,
                                               std::span<const Triangle> source_triangles);

// Removes the faces of every component that wraps no input, and the vertices
// only they used (the remaining vertices keep their order). A proxy of one
// component is kept whole without testing it: removing it would leave nothing.
// Returns the number of components removed; with none the proxy is left
// untouched.
uint64_t remove_stray_shells(Mesh& proxy, std::span<const Vec3> source_positions,
                             std::span<const Triangle> source_triangles);

}  // namespace vorrel
