#include "python/file_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>

#include "surface/attribute_transfer.h"
#include "base/progress.h"
#include "pipeline/proxy.h"
#include "io/dispatch.h"
#include "io/file_reader.h"
#include "python/args.h"
#include "python/arrays.h"
#include "python/boundary.h"
#include "python/mesh_object.h"
#include "python/options.h"
#include "python/proxy_functions.h"
#include "python/pxr_scene.h"
#include "python/run_call.h"

namespace vorrel::py {
namespace {

const Signature kLoad{"load", {"path"}, 1, 1};
const Signature kLoadScene{"load_scene", {"path"}, 1, 1};
const Signature kSave{"save", {"mesh", "path"}, 2, 2};
const Signature kLoadWithAttributes{"_load_with_attributes", {"path"}, 1, 1};
const Signature kConvert{"_convert", {"input_path", "output_path"}, 2, 2};
const Signature& proxy_from_path_signature() {
  static const Signature signature = option_signature("proxy_from_path", {"input_path", "output_path"}, {},
                                                      proxy_options(), {"transfer_normals", "transfer_uvs"});
  return signature;
}
const Signature& proxy_report_signature() {
  static const Signature signature = option_signature("_proxy_report", {"input_path", "output_path"}, {},
                                                      proxy_options(), {"transfer_normals", "transfer_uvs"});
  return signature;
}

// The str a path argument stands for: a str as given, or what __fspath__ of an
// os.PathLike returns. Bytes, and path-likes that return bytes, are refused.
Ref path_text(PyObject* value, const char* name) {
  const auto refuse = [&](PyObject* got) {
    throw_argument_error(name, "expected str or os.PathLike, got " + (got ? type_name(got) : std::string("nothing")));
  };
  if (!value) refuse(value);
  if (PyUnicode_Check(value)) return Ref::borrow(value);
  if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__")) refuse(value);
  Ref text = Ref::steal(check(PyOS_FSPath(value)));
  if (!PyUnicode_Check(text.get())) refuse(text.get());
  return text;
}

// The path's file system bytes (lone surrogates from undecodable file names map
// back to their original bytes). A path with a zero byte names no file, and
// the file layer would see only the part before it, so it is refused with the
// interpreter's own ValueError, as open() does.
std::string path_bytes(const Ref& text) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(text.get(), &converted)) throw ErrorAlreadySet{};
  Ref bytes = Ref::steal(converted);
  return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

std::string path_argument(PyObject* value, const char* name) { return path_bytes(path_text(value, name)); }

template <class T>
std::optional<std::span<const T>> optional_span(const std::optional<std::vector<T>>& values) {
  if (!values) return std::nullopt;
  return std::span<const T>(*values);
}

// What the unlocked part of proxy_from_path hands back to the locked part.
struct FileProxyRun {
  uint64_t input_vertices = 0, input_faces = 0, output_vertices = 0, output_faces = 0;
  ProxySettings settings;  // after the presets and the target-face rule
  double cell_size = 0.0;  // world units
};
struct FailureMessage {
  std::string text;  // raised as ValueError
};
// An internal error while resolving the options is reported like any other
// resolution failure, as ValueError "settings: {type name}: {message}"; the
// type name is read once the lock is held again.
struct SettingsInternalError {
  InternalError error;
};
using FileProxyOutcome = std::variant<FileProxyRun, FailureMessage, InternalError, SettingsInternalError>;

// The grid's cell size for `voxel_res` cells along the longest extent of the
// finite positions (the grid halves larger resolutions than it can hold).
double cell_size_of(std::span<const Vec3> positions, uint64_t voxel_res) {
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Vec3& p : positions) {
    const double c[3] = {p.x, p.y, p.z};
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = std::min(low[axis], c[axis]);
      high[axis] = std::max(high[axis], c[axis]);
    }
  }
  const double longest = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2], 0.0});
  return voxel_res > 0 ? longest / static_cast<double>(voxel_res) : 0.0;
}

FileProxyOutcome run_file_proxy(const std::string& input_path, const std::string& output_path,
                                const ProxyOptions& options, bool transfer_normals, bool transfer_uvs,
                                const RunContext& context) {
  auto reading = StageProgress::start("read input", 0, *context.io);
  io::IoResult<io::MeshWithAttributes> loaded = io::load_mesh_file(input_path, context);
  reading.finish();
  if (!loaded.ok()) return FailureMessage{"load " + input_path + ": " + loaded.error().text()};
  VORREL_CHECK(check_cancelled(context));
  const io::MeshWithAttributes& input = loaded.value();

  ResolveResult resolved = resolve_settings_with_line(options, input.positions, input.indices, context);
  if (auto* error = std::get_if<OptionError>(&resolved)) return FailureMessage{"settings: ValueError: " + error->message};
  if (auto* error = std::get_if<InternalError>(&resolved)) {
    // A target whose result cannot be held is MemoryError, as when the grid cannot be.
    if (error->kind == ErrorKind::AllocationFailure) return *error;
    return SettingsInternalError{*error};
  }
  const ProxySettings& settings = std::get<ProxySettings>(resolved);

  VORREL_TRY(Mesh proxy, build_proxy(input.positions, input.indices, settings, context));

  auto transferring = StageProgress::start("transfer attributes", 0, *context.io);
  TransferredAttributes transferred =
      transfer_attributes(input.positions, input.indices, optional_span(input.normals), optional_span(input.uvs),
                          proxy.positions, proxy.indices, transfer_normals, transfer_uvs, context);
  transferring.finish();
  VORREL_CHECK(check_cancelled(context));
  FileProxyRun run{input.positions.size(), input.indices.size(), proxy.positions.size(), proxy.indices.size(),
                   settings, cell_size_of(input.positions, settings.voxel_res)};
  io::MeshWithAttributes output{std::move(proxy.positions), std::move(proxy.indices), std::move(transferred.uvs),
                                std::move(transferred.normals)};
  auto writing = StageProgress::start("write proxy", 0, *context.io);
  io::IoStatus saved = io::save_mesh_file(output_path, output, context);
  writing.finish();
  if (io::IoStatus failure = std::move(saved)) {
    return FailureMessage{"save " + output_path + ": " + failure->text()};
  }
  return run;
}

std::string settings_internal_error_text(const InternalError& error) {
  Ref name = Ref::steal(check(PyObject_GetAttrString(internal_error_type(), "__name__")));
  const char* text = PyUnicode_AsUTF8(name.get());
  if (!text) throw ErrorAlreadySet{};
  return "settings: " + std::string(text) + ": " + error.message;
}

Ref result_dict(PyObject* input_path, PyObject* output_path, const FileProxyRun& run, double wall_seconds) {
  Ref dict = Ref::steal(check(PyDict_New()));
  auto set = [&](const char* key, Ref value) {
    check(value.get());
    check_status(PyDict_SetItemString(dict.get(), key, value.get()));
  };
  set("input_path", Ref::borrow(input_path));
  set("output_path", Ref::borrow(output_path));
  set("input_vertices", Ref::steal(PyLong_FromUnsignedLongLong(run.input_vertices)));
  set("input_faces", Ref::steal(PyLong_FromUnsignedLongLong(run.input_faces)));
  set("output_vertices", Ref::steal(PyLong_FromUnsignedLongLong(run.output_vertices)));
  set("output_faces", Ref::steal(PyLong_FromUnsignedLongLong(run.output_faces)));
  set("wall_seconds", Ref::steal(PyFloat_FromDouble(wall_seconds)));
  return dict;
}


// Whether a file (or anything else) is at `path` before a call writes there.
bool path_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// An interrupted call leaves no output of its own. The file layer replaces a
// file only once the new one is complete, so a stopped save left nothing; but
// a save that completed just as the interrupt came did, and that file goes
// when there was none before the call. A file that was there stays.
void remove_output(bool existed_before, const std::string& path) {
  if (!existed_before) ::unlink(path.c_str());
}

// The public result and, for the report, what the call ran with.
Ref run_proxy_from_path(const Signature& signature, PyObject* args, PyObject* kwargs, bool with_report) {
  Arguments arguments(signature, args, kwargs);
  const Ref input_text = path_text(arguments["input_path"], "input_path");
  const Ref output_text = path_text(arguments["output_path"], "output_path");
  const std::string input_path = path_bytes(input_text);
  const std::string output_path = path_bytes(output_text);
  const ProxyOptions options = read_proxy_options(arguments);
  const bool transfer_normals = to_bool(arguments["transfer_normals"], "transfer_normals", true);
  const bool transfer_uvs = to_bool(arguments["transfer_uvs"], "transfer_uvs", false);
  if (io::is_same_file(input_path, output_path)) {
    raise_value_error("output_path " + output_path + " is the input file " + input_path +
                      "; writing the proxy there would replace its source, choose another output path");
  }

  const auto start = ProgressIo::Clock::now();
  StageTimes stages;
  const bool existed_before = path_exists(output_path);
  FileProxyOutcome outcome = run_with_context<FileProxyOutcome>(
      [&](const RunContext& context) {
        return run_file_proxy(input_path, output_path, options, transfer_normals, transfer_uvs, context);
      },
      &stages, [&] { remove_output(existed_before, output_path); });
  const double wall_seconds = seconds_between(start, ProgressIo::Clock::now());

  if (auto* failure = std::get_if<FailureMessage>(&outcome)) raise_value_error(failure->text);
  if (auto* failure = std::get_if<SettingsInternalError>(&outcome)) {
    raise_value_error(settings_internal_error_text(failure->error));
  }
  if (auto* error = std::get_if<InternalError>(&outcome)) {
    set_internal_error(with_resolution_hint(*error));
    throw ErrorAlreadySet{};
  }
  const FileProxyRun& run = std::get<FileProxyRun>(outcome);
  Ref dict = result_dict(input_text.get(), output_text.get(), run, wall_seconds);
  if (!with_report) return dict;
  check_status(PyDict_SetItemString(dict.get(), "settings", settings_dict(run.settings).get()));
  Ref cell = Ref::steal(check(PyFloat_FromDouble(run.cell_size)));
  check_status(PyDict_SetItemString(dict.get(), "cell_size", cell.get()));
  Ref stage_list = Ref::steal(check(PyList_New(0)));
  for (const auto& [label, seconds] : stages) {
    Ref pair = Ref::steal(check(Py_BuildValue("(s#d)", label.data(), static_cast<Py_ssize_t>(label.size()), seconds)));
    check_status(PyList_Append(stage_list.get(), pair.get()));
  }
  check_status(PyDict_SetItemString(dict.get(), "stage_seconds", stage_list.get()));
  return dict;
}

// The file's mesh with its attributes, read on a worker thread as
// run_interruptible describes; a failure raises ValueError.
io::MeshWithAttributes load_file(const std::string& path) {
  io::IoResult<io::MeshWithAttributes> loaded = run_with_context<io::IoResult<io::MeshWithAttributes>>(
      [&](const RunContext& context) { return io::load_mesh_file(path, context); });
  if (!loaded.ok()) raise_value_error(loaded.error().text());
  return std::move(loaded).value();
}

// Writes `file` on a worker thread; an interrupted save leaves no file of its
// own (see remove_output), a failed one raises ValueError.
void save_file(const std::string& path, const io::MeshWithAttributes& file) {
  const bool existed_before = path_exists(path);
  io::IoStatus failure = run_with_context<io::IoStatus>(
      [&](const RunContext& context) { return io::save_mesh_file(path, file, context); }, nullptr,
      [&] { remove_output(existed_before, path); });
  if (failure) raise_value_error(failure->text());
}

// The object, or None for an empty reference (borrowed either way).
PyObject* or_none(const Ref& value) { return value.get() ? value.get() : Py_None; }

}  // namespace

PyObject* load(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kLoad, args, kwargs);
    const std::string path = path_argument(arguments["path"], "path");
    io::MeshWithAttributes file = load_file(path);
    return wrap_mesh(Mesh{std::move(file.positions), std::move(file.indices)}).release();
  });
}

PyObject* load_scene(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kLoadScene, args, kwargs);
    const std::string path = path_argument(arguments["path"], "path");
    const std::optional<io::MeshFormat> format = io::format_of(path);
    if (format == io::MeshFormat::Usda || format == io::MeshFormat::Usdc) {
      if (std::optional<io::MeshWithAttributes> composed = compose_usd_scene(path)) {
        return wrap_mesh(Mesh{std::move(composed->positions), std::move(composed->indices)}).release();
      }
      PySys_WriteStderr(
          "load_scene: composing USD references, payloads and sublayers needs pxr (pip install .[usd]); "
          "reading the meshes of this layer only\n");
    }
    io::IoResult<io::MeshWithAttributes> loaded = run_with_context<io::IoResult<io::MeshWithAttributes>>(
        [&](const RunContext& context) { return io::load_scene_file(path, context); });
    if (!loaded.ok()) raise_value_error(loaded.error().text());
    io::MeshWithAttributes& file = loaded.value();
    return wrap_mesh(Mesh{std::move(file.positions), std::move(file.indices)}).release();
  });
}

PyObject* save(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kSave, args, kwargs);
    const Mesh& mesh = mesh_argument(arguments["mesh"], "mesh");
    const std::string path = path_argument(arguments["path"], "path");
    // The Mesh object is immutable, so its arrays are written in place while
    // the lock is released.
    const bool existed_before = path_exists(path);
    io::IoStatus failure = run_with_context<io::IoStatus>(
        [&](const RunContext& context) { return io::save_mesh_arrays(path, mesh.positions, mesh.indices, context); },
        nullptr, [&] { remove_output(existed_before, path); });
    if (failure) raise_value_error(failure->text());
    Py_RETURN_NONE;
  });
}

PyObject* proxy_from_path(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return run_proxy_from_path(proxy_from_path_signature(), args, kwargs, false).release(); });
}

PyObject* proxy_report(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return run_proxy_from_path(proxy_report_signature(), args, kwargs, true).release(); });
}

PyObject* load_with_attributes(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kLoadWithAttributes, args, kwargs);
    io::MeshWithAttributes file = load_file(path_argument(arguments["path"], "path"));
    Ref normals = file.normals ? positions_array(*file.normals) : Ref();
    Ref uvs = file.uvs ? uvs_array(*file.uvs) : Ref();
    Ref mesh = wrap_mesh(Mesh{std::move(file.positions), std::move(file.indices)});
    return check(Py_BuildValue("(OOO)", mesh.get(), or_none(normals), or_none(uvs)));
  });
}

PyObject* convert(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Arguments arguments(kConvert, args, kwargs);
    const std::string input_path = path_argument(arguments["input_path"], "input_path");
    const std::string output_path = path_argument(arguments["output_path"], "output_path");
    if (io::is_same_file(input_path, output_path)) {
      raise_value_error("output_path " + output_path + " is the input file " + input_path +
                        "; choose another output path");
    }
    const io::MeshWithAttributes file = load_file(input_path);
    save_file(output_path, file);
    return check(Py_BuildValue("{s:n,s:n,s:O,s:O}", "vertices", static_cast<Py_ssize_t>(file.positions.size()), "faces",
                               static_cast<Py_ssize_t>(file.indices.size()), "normals",
                               file.normals ? Py_True : Py_False, "uvs", file.uvs ? Py_True : Py_False));
  });
}

}  // namespace vorrel::py
