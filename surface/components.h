#pragma once
// Connected components of a triangle list: faces are connected when they share
// a corner index. Runs on connectivity alone, on the calling thread, and
// numbers components in order of their smallest face, so the labels depend on
// nothing but the input. Prints nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "base/mesh.h"

namespace vorrel {

struct FaceComponents {
  std::vector<uint32_t> of_face;  // component of each face
  uint32_t count = 0;
};

// Every corner index must be below vertex_count.
FaceComponents face_components(std::span<const Triangle> triangles, size_t vertex_count);

}  // namespace vorrel
