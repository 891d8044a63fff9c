#pragma once
// The proxy pipeline driver: orders the stages that turn an input triangle mesh
// into its closed offset proxy, converts cell units into world units once the
// grid exists, and writes the pipeline's summary lines to standard error.

#include <span>

#include "base/context.h"
#include "base/error.h"
#include "base/mesh.h"
#include "pipeline/options.h"

namespace vorrel {

// Builds the proxy of (positions, indices). The inputs are only read. Fails
// only with an internal error, e.g. when a triangle index is not below the
// vertex count, or with the cancellation error when `context` is cancelled
// (checked between stages). Its lines go to `context.io`; the validity guard
// after each moving stage ("guard after smoothing", "... projection", "...
// shrink-fit") and the enclosure ("enclosure") print nothing unless they
// changed something, but their times go to the console's stage record like
// every stage's. Must be called
// without touching any interpreter object.
Expected<Mesh> build_proxy(std::span<const Vec3> positions, std::span<const Triangle> indices,
                           const ProxySettings& settings, const RunContext& context = RunContext{});

}  // namespace vorrel
