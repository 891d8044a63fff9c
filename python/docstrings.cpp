/*
 * Builds the three docstrings whose signatures and option entries come from the option tables.
 * Each is built once, into a function-local static string, and its buffer is returned for the rest
 * of the program.
 */
#include "python/docstrings.h"

#include <string>

#include "python/options.h"

namespace vorrel::py::docs {

const char* generate_proxy_doc() {
  // The "name(...)\n--\n\n" head lets CPython take the first line as the function's text
  // signature; the option defaults shown in it are those of ProxyOptions{}.
  static const std::string text = "generate_proxy(mesh, *, " + options_text(proxy_options(), ProxyOptions{}) +
                                  ")\n"
                                  "--\n"
                                  "\n"
                                  "Generate a volume proxy mesh.\n"
                                  "\n"
                                  "Args:\n"
                                  "    mesh: Input mesh.\n" +
                                  options_doc(proxy_options()) +
                                  "\n"
                                  "Returns:\n"
                                  "    A new Mesh with the proxy geometry.";
  return text.c_str();
}

const char* generate_lod_chain_doc() {
  ProxyOptions defaults;
  // Only the ProxySettings part of the options is replaced. The signature therefore shows the LOD
  // chain's defaults for those settings and ProxyOptions' own defaults for the rest.
  static_cast<ProxySettings&>(defaults) = lod_chain_defaults();
  // defaults is rebuilt on every call, but only the first call's value shapes the static text.
  static const std::string text = "generate_lod_chain(mesh, *, levels=4, base_res=128, " +
                                  options_text(lod_chain_options(), defaults) +
                                  ")\n"
                                  "--\n"
                                  "\n"
                                  "Generate a full LOD chain.\n"
                                  "\n"
                                  "LOD0 is the original mesh; LOD1..N are progressively coarser proxies.";
  return text.c_str();
}

const char* proxy_from_path_doc() {
  // Shares proxy_options() and its defaults with generate_proxy, then appends the two transfer
  // flags, whose defaults here match the to_bool fallbacks in run_proxy_from_path.
  static const std::string text = "proxy_from_path(input_path, output_path, *, " +
                                  options_text(proxy_options(), ProxyOptions{}) +
                                  ", transfer_normals=True, transfer_uvs=False)\n"
                                  "--\n"
                                  "\n"
                                  "One-shot file-to-file proxy generation.\n"
                                  "\n"
                                  "Reads the input mesh, runs the proxy pipeline, writes the output, and\n"
                                  "returns a result dict. Paths are str or os.PathLike (the dict holds\n"
                                  "them as str). The dict mirrors the CLI's audit JSON loosely:\n"
                                  "\n"
                                  "    {\n"
                                  "        \"input_path\": str,\n"
                                  "        \"output_path\": str,\n"
                                  "        \"input_vertices\": int,\n"
                                  "        \"input_faces\": int,\n"
                                  "        \"output_vertices\": int,\n"
                                  "        \"output_faces\": int,\n"
                                  "        \"wall_seconds\": float,\n"
                                  "    }\n"
                                  "\n"
                                  "This is the path the average pipeline TD wants: no numpy round-trip.";
  return text.c_str();
}

}  // namespace vorrel::py::docs
