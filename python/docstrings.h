#pragma once
// Docstrings of the module functions: signature line, "--", blank line, text.

namespace vorrel::py::docs {

inline constexpr char kLoad[] =
    "load(path)\n"
    "--\n"
    "\n"
    "Load a mesh from a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). USD files are sniffed, so both crate and ASCII layers work.";

inline constexpr char kSave[] =
    "save(mesh, path)\n"
    "--\n"
    "\n"
    "Save a mesh to a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). `.usd` and `.usdc` write the binary crate format; `.usda`\n"
    "writes ASCII.";

// The docstrings of the functions that take the proxy options; their
// signature lines and option entries come from the option table.
const char* generate_proxy_doc();
const char* generate_lod_chain_doc();
const char* proxy_from_path_doc();

}  // namespace vorrel::py::docs
