#pragma once
// Proxy functions of the module and the option reading they share with the
// file-to-file function.

#include "base/context.h"
#include "pipeline/options.h"
#include "python/args.h"

namespace vorrel::py {

// Reads the proxy options (quality … use_sdf) with their defaults.
ProxyOptions read_proxy_options(const Arguments& arguments);

// resolve_settings with a "face-count rule" stage line when a face target
// makes it sum the input's area, so that part of a call is accounted for.
ResolveResult resolve_settings_with_line(const ProxyOptions& options, std::span<const Vec3> positions,
                                         std::span<const Triangle> triangles, const RunContext& context);

PyObject* generate_proxy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* generate_lod_chain(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace vorrel::py
