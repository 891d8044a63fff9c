#pragma once
// The file layer's front door: a format chosen from the path's extension
// (ASCII letters in either case), and for USD input from the file's first
// bytes. Saving honours the extension within a format: "gltf" writes JSON with
// an embedded buffer, "glb" the binary container; "usda" writes text, "usdc"
// and "usd" the crate format.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "io/mesh_io.h"

namespace vorrel::io {

enum class MeshFormat { Obj, Gltf, Glb, Usda, Usdc };

// The text after the last dot of the path's final component (trailing
// separators ignored), provided that dot is not the component's first
// character; nullopt when there is none or it is not valid UTF-8.
std::optional<std::string> extension_of(std::string_view path);

// The format for the path's extension, compared without regard to the case of
// ASCII letters; nullopt when unknown.
std::optional<MeshFormat> format_of(std::string_view path);

// Reads by extension; every reader stops soon after `context` is cancelled,
// failing with the cancelled error (MeshIoError::cancelled).
IoResult<MeshWithAttributes> load_mesh_file(const std::string& path, const RunContext& context = RunContext{});
// Writes by extension; the writers stop within 65536 lines or elements of
// `context` being cancelled, failing with the cancelled error.
IoStatus save_mesh_file(const std::string& path, const MeshWithAttributes& mesh,
                        const RunContext& context = RunContext{});

// save_mesh_file for a mesh whose arrays are held elsewhere: crate files are
// written from them in place, other formats from a copy.
IoStatus save_mesh_arrays(const std::string& path, std::span<const Vec3> positions, std::span<const Triangle> indices,
                          const RunContext& context = RunContext{});

// The file's scene without composition, every mesh at its world position
// (io/scene.h): OBJ as read_obj reads it, glTF node trees (read_gltf_scene),
// and the meshes of a USD text layer's own prims (read_usda_scene). A crate
// file fails with UsdParse, as its scene is read through pxr only.
IoResult<MeshWithAttributes> load_scene_file(const std::string& path, const RunContext& context = RunContext{});

// USD input by content: crate files ("PXR-USDC"), refused usdz packages ("PK"),
// and text layers otherwise.
IoResult<MeshWithAttributes> read_usd(const std::string& path, const RunContext& context = RunContext{});

}  // namespace vorrel::io
