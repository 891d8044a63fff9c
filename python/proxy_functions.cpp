// generate_proxy and generate_lod_chain: proxies built from a Mesh object.

#include "python/proxy_functions.h"

#include <algorithm>
#include <variant>

#include "pipeline/proxy.h"
#include "python/args.h"
#include "python/boundary.h"
#include "python/mesh_object.h"
#include "python/options.h"
#include "python/run_call.h"

namespace vorrel::py {
namespace {

const Signature& generate_proxy_signature() {
  static const Signature signature = option_signature("generate_proxy", {"mesh"}, {}, proxy_options(), {});
  return signature;
}

const Signature& lod_chain_signature() {
  static const Signature signature =
      option_signature("generate_lod_chain", {"mesh"}, {"levels", "base_res"}, lod_chain_options(), {});
  return signature;
}

// A resolved build: the proxy, or why there is none.
using BuildOutcome = std::variant<Mesh, OptionError, InternalError>;

// Raises the failure of an outcome (with the lock held) or returns its proxy.
Mesh proxy_of(BuildOutcome outcome) {
  if (auto* error = std::get_if<OptionError>(&outcome)) raise_value_error(error->message);
  if (auto* error = std::get_if<InternalError>(&outcome)) {
    set_internal_error(with_resolution_hint(*error));
    throw ErrorAlreadySet{};
  }
  return std::move(std::get<Mesh>(outcome));
}

BuildOutcome build(const Mesh& input, const ProxySettings& settings, const RunContext& context) {
  Expected<Mesh> result = build_proxy(input.positions, input.indices, settings, context);
  if (!result.ok()) return result.error();
  return std::move(result).value();
}

// Resolves the options and runs the pipeline on a worker thread with the
// interpreter lock released, so that Ctrl-C stops both; the lock is held
// again before any error is raised.
Mesh build_without_lock(const Mesh& input, const ProxyOptions& options) {
  return proxy_of(run_with_context<BuildOutcome>([&](const RunContext& context) -> BuildOutcome {
    ResolveResult resolved = resolve_settings_with_line(options, input.positions, input.indices, context);
    if (auto* error = std::get_if<OptionError>(&resolved)) return *error;
    if (auto* error = std::get_if<InternalError>(&resolved)) return *error;
    return build(input, std::get<ProxySettings>(resolved), context);
  }));
}

Mesh build_without_lock(const Mesh& input, const ProxySettings& settings) {
  return proxy_of(
      run_with_context<BuildOutcome>([&](const RunContext& context) { return build(input, settings, context); }));
}

}  // namespace

ResolveResult resolve_settings_with_line(const ProxyOptions& options, std::span<const Vec3> positions,
                                         std::span<const Triangle> triangles, const RunContext& context) {
  if (!options.target_faces) return resolve_settings(options, positions, triangles);
  auto line = StageProgress::start("face-count rule", 0, *context.io);
  return resolve_settings(options, positions, triangles);
}

ProxyOptions read_proxy_options(const Arguments& arguments) {
  ProxyOptions options;
  read_options(arguments, proxy_options(), options);
  return options;
}

PyObject* generate_proxy(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(generate_proxy_signature(), args, kwargs);
    const Mesh& mesh = mesh_argument(arguments["mesh"], "mesh");
    const ProxyOptions options = read_proxy_options(arguments);
    // The caller's Mesh object is immutable, so the pipeline reads its arrays
    // directly while the lock is released.
    return wrap_mesh(build_without_lock(mesh, options)).release();
  });
}

PyObject* generate_lod_chain(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(lod_chain_signature(), args, kwargs);
    const Mesh& mesh = mesh_argument(arguments["mesh"], "mesh");
    const uint64_t levels = to_count(arguments["levels"], "levels", 4);
    if (auto refused = count_limit_error("levels", levels, kMaxLodLevels)) raise_value_error(refused->message);
    const uint64_t base_res = to_count(arguments["base_res"], "base_res", 128);
    ProxyOptions options;
    static_cast<ProxySettings&>(options) = lod_chain_defaults();
    read_options(arguments, lod_chain_options(), options);
    ProxySettings settings = options;

    Ref chain = Ref::steal(check(PyList_New(0)));
    if (levels == 0) return chain.release();
    check_status(PyList_Append(chain.get(), wrap_mesh(mesh).get()));
    for (uint64_t k = 1; k < levels; ++k) {
      settings.voxel_res = std::max<uint64_t>(base_res >> (k - 1), 8);
      check_status(PyList_Append(chain.get(), wrap_mesh(build_without_lock(mesh, settings)).get()));
    }
    return chain.release();
  });
}

}  // namespace vorrel::py
