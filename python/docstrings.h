#pragma once
// Docstrings of the module functions: signature line, "--", blank line, text.

namespace vorrel::py::docs {

inline constexpr char kLoad[] =
    "load(path)\n"
    "--\n"
    "\n"
    "Load a mesh from a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). USD files are sniffed, so both crate and ASCII layers work.\n"
    "`path` is a str or os.PathLike; extensions match in either case.";

inline constexpr char kLoadScene[] =
    "load_scene(path)\n"
    "--\n"
    "\n"
    "Load every mesh of a scene file at its world position, as one mesh.\n"
    "\n"
    "glTF (.gltf, .glb): the nodes of the default scene (every root node\n"
    "when none is named), placed by their matrices or translation, rotation\n"
    "and scale; a mesh used by several nodes counts once per node.\n"
    "USD (.usd, .usda, .usdc): every Mesh prim of the composed stage with its\n"
    "world transform, references, payloads, sublayers, variants and instances\n"
    "included, composed by pxr (install with `pip install .[usd]`). Without\n"
    "pxr, the meshes of a text layer's own prims are placed by their xformOps\n"
    "and a warning line says that composition needs the extra; a crate file\n"
    "then fails. OBJ (.obj): as load reads it.\n"
    "\n"
    "Arrays are taken at their default value, else their earliest time\n"
    "sample; meshes placed by a mirroring transform have their triangles\n"
    "turned. Raises ValueError with the file error's text, as load does.";

inline constexpr char kSave[] =
    "save(mesh, path)\n"
    "--\n"
    "\n"
    "Save a mesh to a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). `.usd` and `.usdc` write the binary crate format; `.usda`\n"
    "writes ASCII. `.glb` writes the binary glTF container, `.gltf` JSON\n"
    "with the buffer embedded. `path` is a str or os.PathLike; extensions\n"
    "match in either case.";

// The docstrings of the functions that take the proxy options; their
// signature lines and option entries come from the option table.
const char* generate_proxy_doc();
const char* generate_lod_chain_doc();
const char* proxy_from_path_doc();

}  // namespace vorrel::py::docs
