/*
 * Holds the docstrings of the module functions as inline constant arrays, with one definition
 * shared by every file that includes this header, plus three that are built from the option table
 * at run time. Each signature line must agree with the matching Signature in the implementation
 * files: the interpreter shows the line, while the Signature decides what is accepted.
 */
#pragma once
// Docstrings of the module functions: signature line, "--", blank line, text.

namespace vorrel::py::docs {

// Matches kLoad in file_functions.cpp, a distinct object in another namespace: one required path,
// passed by position or keyword.
inline constexpr char kLoad[] =
    "load(path)\n"
    "--\n"
    "\n"
    "Load a mesh from a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). USD files are sniffed, so both crate and ASCII layers work.\n"
    "`path` is a str or os.PathLike; extensions match in either case.\n"
    "\n"
    "A glTF file's buffers and images are read only from inside its folder\n"
    "tree; set the environment variable VORREL_TRUST_GLTF_PATHS=1 to let\n"
    "trusted assets refer to files elsewhere (absolute paths, \"..\").";

// The warning line described here is the one load_scene writes to stderr when compose_usd_scene
// returns nothing for a USD path, before it reads the layer through load_scene_file.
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

// Both parameters are required, as kSave in file_functions.cpp declares; an interrupted save also
// removes an output file that was not there before the call.
inline constexpr char kSave[] =
    "save(mesh, path)\n"
    "--\n"
    "\n"
    "Save a mesh to a supported format (.obj, .glb, .gltf, .usd, .usda,\n"
    ".usdc). `.usd` and `.usdc` write the binary crate format; `.usda`\n"
    "writes ASCII. `.glb` writes the binary glTF container, `.gltf` JSON\n"
    "with the buffer embedded. `path` is a str or os.PathLike; extensions\n"
    "match in either case.";

inline constexpr char kSetNumThreads[] =
    "set_num_threads(n)\n"
    "--\n"
    "\n"
    "Cap the worker threads of every later call at n (at least 1). Results\n"
    "are identical for any count. The cap starts at VORREL_NUM_THREADS when\n"
    "that is set, otherwise at the CPUs the process may use (its affinity\n"
    "mask and cgroup CPU quota).";

inline constexpr char kGetNumThreads[] =
    "get_num_threads()\n"
    "--\n"
    "\n"
    "The current cap on worker threads (see set_num_threads).";

// The docstrings of the functions that take the proxy options; their
// signature lines and option entries come from the option table.
const char* generate_proxy_doc();
// Each returns a pointer to a static string built on the first call and valid for the rest of the
// program.
const char* generate_lod_chain_doc();
const char* proxy_from_path_doc();

// The signature line matches kAudit in audit_function.cpp (two positional, one required), and the
// keys listed follow the order in which audit_dict inserts them. A None source or offset is
// treated as not given, so the defaults shown here describe accepted values.
inline constexpr char kAudit[] =
    "audit(proxy, source=None, *, offset=None)\n"
    "--\n"
    "\n"
    "Check a proxy as a solid and, given its input, whether it wraps it.\n"
    "\n"
    "Vertices at identical positions are merged first; all counts are taken\n"
    "on the merged mesh. Self-intersections are decided with exact\n"
    "arithmetic: faces sharing a corner or an edge only touch, unless they\n"
    "overlap beyond it (a fold back onto a neighbour counts). The interpreter\n"
    "lock is released while auditing.\n"
    "\n"
    "Args:\n"
    "    proxy: The mesh to check.\n"
    "    source: The input the proxy was made from, or None.\n"
    "    offset: The offset the proxy was made at, in world units (a\n"
    "        voxel_res call's offset times its cell size). Needs `source`.\n"
    "\n"
    "Returns a dict:\n"
    "\n"
    "    {\n"
    "        \"vertices\": int,                # as given\n"
    "        \"faces\": int,                   # as given\n"
    "        \"duplicate_positions\": int,     # vertices merged into an earlier one\n"
    "        \"unused_vertices\": int,         # used by no face\n"
    "        \"closed\": bool,                 # no boundary edge\n"
    "        \"boundary_edges\": int,          # edges with one face\n"
    "        \"manifold\": bool,               # no non-manifold edge or vertex\n"
    "        \"nonmanifold_edges\": int,       # edges with three or more faces\n"
    "        \"nonmanifold_vertices\": int,    # faces around it form several fans\n"
    "        \"inconsistent_edges\": int,      # both faces walk the edge one way\n"
    "        \"components\": int,              # connected through shared vertices\n"
    "        \"degenerate_faces\": int,        # repeated or collinear corners\n"
    "        \"duplicate_faces\": int,         # corner set of an earlier face\n"
    "        \"self_intersecting_pairs\": int, # exact\n"
    "        \"signed_volume\": float,         # positive when facing outward\n"
    "        \"outward\": bool,                # consistent, positive volume\n"
    "        \"min_angle_deg\": {\"min\": float, \"p5\": float},\n"
    "        # with source:\n"
    "        \"source_vertices\": int,         # vertices of source triangles\n"
    "        \"source_vertices_outside\": int, # not enclosed (on a face is inside)\n"
    "        \"max_protrusion\": float,        # their largest distance to the proxy\n"
    "        \"components_without_source\": int,  # enclose no source vertex\n"
    "                                       # and touch no source triangle\n"
    "        # with offset: |distance to the source - offset| over used vertices\n"
    "        \"offset_error\": {\"p50\": float, \"p95\": float, \"max\": float},\n"
    "        \"valid\": bool,\n"
    "    }\n"
    "\n"
    "`valid` means closed, manifold, free of self-intersections and outward;\n"
    "with a source also every component wraps input and every source vertex\n"
    "is enclosed. Lengths are in world units. Raises TypeError for arguments\n"
    "that are not meshes and ValueError for an offset without a source or a\n"
    "non-finite offset.";

}  // namespace vorrel::py::docs
