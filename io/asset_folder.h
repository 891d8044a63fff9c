#pragma once
// Confinement of the files an asset refers to (glTF buffers and images): a
// reference is read only when it names a file inside the directory tree of
// the asset itself. A downloaded or generated asset could otherwise make the
// reader open any file the process may read (/etc/passwd, ../../secrets) and
// return its bytes as vertex positions or reveal its size in an error.
//
// Refused, with a text that says why and nothing about the referenced file:
// absolute paths, paths whose ".." components leave the folder (decided from
// the text alone, before the file system is asked), references whose symbolic
// links lead out of the folder, and URI schemes (file:, http:, ...; data: URIs
// are decoded by the importer and never reach this unit). Everything else is
// looked up: a reference that names no file is "not found".
//
// Trusted trees: a folder built with `trusted` (for assets of one's own
// pipeline that share buffers between folders) also reads absolute paths,
// ".." escapes and links that lead out; URI schemes stay refused, as nothing
// could read them. `trusted_by_environment()` is how readers decide: the
// environment variable VORREL_TRUST_GLTF_PATHS set to 1 at the time of the
// read.
//
// Pure file-system queries (realpath), no state beyond the resolved folder.

#include <optional>
#include <string>
#include <string_view>

namespace vorrel::io {

struct ReferenceResolution {
  std::optional<std::string> file;     // the resolved path of an allowed, existing file
  std::optional<std::string> refusal;  // why the reference is refused
  // Neither: an allowed reference that names no file.
};

class AssetFolder {
 public:
  // The folder of the asset file at `asset_path`, with links resolved.
  explicit AssetFolder(const std::string& asset_path, bool trusted = false);

  // The resolved folder; empty when it could not be resolved, in which case
  // every reference is refused.
  const std::string& root() const { return root_; }

  // `reference` is the (percent-decoded) reference text, relative to the folder.
  ReferenceResolution resolve(std::string_view reference) const;

 private:
  std::string root_;
  bool trusted_ = false;
};

// Whether VORREL_TRUST_GLTF_PATHS is "1".
bool trusted_by_environment();

}  // namespace vorrel::io
