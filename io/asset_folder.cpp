/*
 * Keeps the files an asset refers to inside the asset's own folder tree. The constructor resolves
 * the folder once with realpath. resolve() first screens each reference by its text alone: data:
 * URIs, other URI schemes, absolute paths and ".." escapes. Only then does it ask the file system,
 * and it checks that the resolved file still lies under the folder. A trusted folder skips the
 * absolute, ".." and link checks but keeps both scheme refusals.
 */
#include "io/asset_folder.h"

#include <cstdlib>
#include <filesystem>

namespace vorrel::io {
namespace {

// The resolved form of `path`, nullopt when it names nothing.
std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer, realpath allocates its result with malloc, so the copy is taken before
  // free. Any failure gives nullopt, whether the path is missing, unreadable or otherwise
  // unresolvable.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// "scheme:" at the start, as URIs begin (a letter, then letters, digits, "+", "-", ".").
bool has_uri_scheme(std::string_view reference) {
  const size_t colon = reference.find(':');
  // A colon at position 0 (":x") or no colon at all means no scheme.
  if (colon == std::string_view::npos || colon == 0) return false;
  const char first = reference[0];
  // A single letter before the colon counts, so "C:/x" is treated as a scheme and refused. "a/b:c"
  // is not a scheme, because '/' fails the loop below.
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(reference[i])) return false;
  }
  return true;
}

// True when following the components from the folder ever steps above it.
bool leaves_folder(std::string_view reference) {
  // depth is how many components the walk stands below the folder. For "a/../../b": a→1, ..→0,
  // ..→-1, so it leaves. For "a/./../b": 1, 1, 0, 1, so it stays inside. Empty components from
  // "//" and "." do not move it.
  int64_t depth = 0;
  while (!reference.empty()) {
    const size_t slash = reference.find('/');
    const std::string_view component = reference.substr(0, slash);
    if (component == "..") {
      if (--depth < 0) return true;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    reference.remove_prefix(slash + 1);
  }
  return false;
}

// The folder itself counts as inside: reading it then fails as a directory.
bool is_inside(const std::string& path, const std::string& root) {
  if (root == "/" || path == root) return true;
  // The '/' after the prefix keeps "/srv/assets2/x" from counting as inside "/srv/assets".
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

AssetFolder::AssetFolder(const std::string& asset_path, bool trusted) : trusted_(trusted) {
  // parent_path of a bare name like "model.gltf" is empty, so the current directory is resolved
  // instead.
  const std::string folder = std::filesystem::path(asset_path).parent_path().string();
  // An empty root_ marks a failed resolution; resolve() then refuses relative references.
  root_ = real_path(folder.empty() ? std::string(".") : folder).value_or(std::string());
}

ReferenceResolution AssetFolder::resolve(std::string_view reference) const {
  const auto refuse = [](std::string why) { return ReferenceResolution{std::nullopt, std::move(why)}; };
  constexpr std::string_view kKeepInside = "; referenced files must lie inside the asset's folder";
  // Checked before has_uri_scheme, which would also match "data:", so these references get their
  // own refusal text.
  if (reference.substr(0, 5) == "data:") {
    return refuse("data: URIs are read only as base64 of application/octet-stream, application/gltf-buffer or an image type");
  }
  if (has_uri_scheme(reference)) {
    return refuse("only relative file paths and data: URIs are read, not other URI schemes");
  }
  const bool absolute = !reference.empty() && reference[0] == '/';
  if (absolute && !trusted_) return refuse("it is an absolute path" + std::string(kKeepInside));
  if (!trusted_ && leaves_folder(reference)) return refuse("it leaves the asset's folder" + std::string(kKeepInside));
  // Only relative references need the root; a trusted folder with an unresolved root still reads
  // absolute paths.
  if (root_.empty() && !absolute) return refuse("the asset's folder could not be resolved");
  const std::string path = absolute ? std::string(reference) : root_ + "/" + std::string(reference);
  const std::optional<std::string> file = real_path(path);
  // Any realpath failure lands here and yields neither field, which callers report as not found.
  if (!file) return {};
  // Checked on the resolved path, because the text checks above cannot see symbolic links inside
  // the reference.
  if (!trusted_ && !is_inside(*file, root_)) {
    return refuse("a symbolic link leads out of the asset's folder" + std::string(kKeepInside));
  }
  return {file, std::nullopt};
}

bool trusted_by_environment() {
  const char* value = std::getenv("VORREL_TRUST_GLTF_PATHS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace vorrel::io
