/*
 * Turns keyword arguments into ProxyOptions and back into text and dicts, all driven by the
 * OptionSpec table. Each spec holds a variant pointer to a ProxyOptions member, and std::visit
 * with an Overloaded set of lambdas picks the parse, format or dict rule by the member's type.
 * read_options fills options from a parsed call. options_text and options_doc render the signature
 * defaults and docstring lines, and settings_dict builds the settings dict for the report.
 */
#include "python/options.h"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorrel::py {
namespace {

// Merges lambdas into one callable that has all their call operators, so std::visit dispatches on
// the variant's member-pointer type. The deduction guide lets Overloaded{...} be written without
// template arguments.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Only A to Z change; other bytes pass through, so "FLOOD" becomes "flood" but non-ASCII letters
// stay as they are.
std::string ascii_lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

SignRule to_sign_rule(PyObject* value, const char* name) {
  // A name's index in kSignRuleNames is its SignRule value, so the names must stay in enum order.
  // "Winding" matches after lowercasing.
  const std::string text = ascii_lowercase(to_str(value, name));
  for (size_t i = 0; i < kSignRuleNames.size(); ++i) {
    if (text == kSignRuleNames[i]) return static_cast<SignRule>(i);
  }
  raise_value_error("unknown sign rule " + text + "; expected flood/winding");
}

// Python's repr of a float for the defaults shown in signatures (0.1, 2.0).
std::string python_float(double value) {
  // fmt's shortest form prints 2.0 as "2", so ".0" is appended. Text containing a point, an
  // exponent, "nan" or "inf" is left alone, so 0.1 stays 0.1 and 1e+20 stays 1e+20.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".enai") == std::string::npos) text += ".0";
  return text;
}

// Python's repr of a string without quotes or backslashes in it.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append(1, '\'').append(text).append(1, '\'');
  return out;
}

// Builds the default shown for one option: an unset optional prints None, a bool prints True or
// False, and a string or sign rule prints its quoted text.
std::string default_text(const OptionSpec& spec, const ProxyOptions& defaults) {
  return std::visit(
      Overloaded{
          [&](uint64_t ProxyOptions::*field) { return std::to_string(defaults.*field); },
          [&](double ProxyOptions::*field) { return python_float(defaults.*field); },
          [&](bool ProxyOptions::*field) { return std::string(defaults.*field ? "True" : "False"); },
          [&](std::optional<uint64_t> ProxyOptions::*field) {
            return (defaults.*field) ? std::to_string(*(defaults.*field)) : std::string("None");
          },
          [&](std::optional<std::string> ProxyOptions::*field) {
            return (defaults.*field) ? quoted(*(defaults.*field)) : std::string("None");
          },
          [&](SignRule ProxyOptions::*field) {
            return quoted(kSignRuleNames[static_cast<size_t>(defaults.*field)]);
          },
      },
      spec.field);
}

void read_option(const OptionSpec& spec, PyObject* value, ProxyOptions& options) {
  const char* name = spec.name;
  std::visit(Overloaded{
                 [&](uint64_t ProxyOptions::*field) {
                   options.*field = to_count(value, name, options.*field);
                   // The parsed count is already stored in options when count_limit_error reports
                   // a message and the ValueError is raised.
                   if (auto refused = count_limit_error(name, options.*field, spec.max_count)) {
                     raise_value_error(refused->message);
                   }
                 },
                 [&](double ProxyOptions::*field) { options.*field = to_float(value, name, options.*field); },
                 [&](bool ProxyOptions::*field) { options.*field = to_bool(value, name, options.*field); },
                 [&](std::optional<uint64_t> ProxyOptions::*field) {
                   // The optional kinds are parsed without the current value, unlike the plain
                   // kinds above.
                   options.*field = to_optional_count(value, name);
                 },
                 [&](std::optional<std::string> ProxyOptions::*field) {
                   options.*field = to_optional_str(value, name);
                 },
                 [&](SignRule ProxyOptions::*field) { options.*field = to_sign_rule(value, name); },
             },
             spec.field);
}

std::vector<const OptionSpec*> options_named(std::span<const char* const> names) {
  std::vector<const OptionSpec*> specs;
  // find_option's result is stored as is for each name, in the given order.
  for (const char* name : names) specs.push_back(find_option(name));
  return specs;
}

}  // namespace

Signature option_signature(const char* function, std::vector<const char*> positional,
                           std::vector<const char*> before, const std::vector<const OptionSpec*>& options,
                           std::vector<const char*> after) {
  // count is taken before positional is moved from, and it bounds both ends. For example,
  // positional {"path"} gives count 1, followed by the before names, the option names and the
  // after names.
  const size_t count = positional.size();
  std::vector<const char*> names = std::move(positional);
  names.insert(names.end(), before.begin(), before.end());
  for (const OptionSpec* spec : options) names.push_back(spec->name);
  names.insert(names.end(), after.begin(), after.end());
  return Signature{function, std::move(names), count, count};
}

const std::vector<const OptionSpec*>& proxy_options() {
  // Built once, on first call, as pointers into proxy_option_table in its order.
  static const std::vector<const OptionSpec*> specs = [] {
    std::vector<const OptionSpec*> all;
    for (const OptionSpec& spec : proxy_option_table()) all.push_back(&spec);
    return all;
  }();
  return specs;
}

const std::vector<const OptionSpec*>& lod_chain_options() {
  static const std::vector<const OptionSpec*> specs = options_named(kLodChainOptions);
  return specs;
}

// Options absent from the call keep whatever value options already holds, so callers must set
// their defaults first.
void read_options(const Arguments& arguments, const std::vector<const OptionSpec*>& specs, ProxyOptions& options) {
  for (const OptionSpec* spec : specs) {
    if (PyObject* value = arguments[spec->name]) read_option(*spec, value, options);
  }
}

// For example, two specs might give "x=2.0, y=True", the text placed in a signature line.
std::string options_text(const std::vector<const OptionSpec*>& specs, const ProxyOptions& defaults) {
  std::string text;
  for (const OptionSpec* spec : specs) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}={}", spec->name, default_text(*spec, defaults));
  }
  return text;
}

Ref settings_dict(const ProxySettings& settings) {
  // Copies the settings into a default ProxyOptions, because the member pointers point into
  // ProxyOptions. Members outside ProxySettings keep their defaults.
  ProxyOptions options;
  static_cast<ProxySettings&>(options) = settings;
  Ref dict = Ref::steal(check(PyDict_New()));
  auto optional_count = [](const std::optional<uint64_t>& value) {
    // None and the bool singletons are borrowed, while new ints and floats are stolen. check below
    // raises if any creation failed.
    return value ? Ref::steal(PyLong_FromUnsignedLongLong(*value)) : Ref::borrow(Py_None);
  };
  for (const OptionSpec& spec : proxy_option_table()) {
    Ref value = std::visit(
        Overloaded{
            [&](uint64_t ProxyOptions::*field) { return Ref::steal(PyLong_FromUnsignedLongLong(options.*field)); },
            [&](double ProxyOptions::*field) { return Ref::steal(PyFloat_FromDouble(options.*field)); },
            [&](bool ProxyOptions::*field) { return Ref::borrow(options.*field ? Py_True : Py_False); },
            [&](std::optional<uint64_t> ProxyOptions::*field) { return optional_count(options.*field); },
            [&](std::optional<std::string> ProxyOptions::*) { return Ref(); },
            [&](SignRule ProxyOptions::*field) {
              return Ref::steal(PyUnicode_FromString(kSignRuleNames[static_cast<size_t>(options.*field)]));
            },
        },
        spec.field);
    // This is tested before check, which would otherwise raise on the empty Ref from a string
    // option.
    if (std::holds_alternative<std::optional<std::string> ProxyOptions::*>(spec.field)) continue;
    check_status(PyDict_SetItemString(dict.get(), spec.name, check(value.get())));
  }
  // target_edge is not in the option table, so it is added by hand as a float or None.
  Ref edge = settings.target_edge ? Ref::steal(PyFloat_FromDouble(*settings.target_edge)) : Ref::borrow(Py_None);
  check_status(PyDict_SetItemString(dict.get(), "target_edge", check(edge.get())));
  return dict;
}

std::string options_doc(const std::vector<const OptionSpec*>& specs) {
  std::string text;
  // Writes one indented "name: doc" line per spec, each ending in a newline.
  for (const OptionSpec* spec : specs) text += fmt::format("    {}: {}\n", spec->name, spec->doc);
  return text;
}

}  // namespace vorrel::py
