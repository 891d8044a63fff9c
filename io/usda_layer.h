#pragma once
// USD text layers read into their prim tree.
//
// Input: the text of one layer (already checked to be UTF-8). A tokenizer
// takes the layer syntax apart (`#`, `//` and `/* */` comments, strings in
// single, double and triple quotes, asset paths, prim paths, metadata in
// parentheses, dictionaries, lists and tuples) and a parser builds every prim
// with its specifier, type, name, activity and attributes, children in the
// order of `reorder nameChildren` (`reorder rootPrims` at the root).
// Variant sets are parsed and the selected variant of each is merged into its
// prim, weaker than the prim's own opinions, as composition would. Other
// layers (sublayers, references, payloads) are never opened and arcs to prims
// of this layer (internal references, inherits) are not followed.
//
// Property values are kept as their text, a view into the layer text, so the
// large arrays are scanned once and never copied; the value readers of
// io/usd.h turn them into numbers.
//
// Failures: a text naming the line for syntax the grammar does not allow, for
// a prim block that is not opened ("malformed {type} block") or not closed
// ("unclosed {type} block"), and for prims or variants nested deeper than
// 512 levels. Runs on the calling thread and prints nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "io/mesh_io.h"

namespace vorrel::io::usda {

enum class Specifier { Def, Over, Class };

// An attribute.
struct Property {
  // The value text after "=" (a list, tuple, dictionary, string or word);
  // absent when none is authored or the value is blocked with None.
  std::optional<std::string_view> default_value;
  // The earliest time sample's value text; absent when there are no samples
  // or the earliest is blocked.
  std::optional<std::string_view> earliest_sample;

  // The default value, else the earliest time sample.
  std::optional<std::string_view> value() const { return default_value ? default_value : earliest_sample; }
};

struct Prim {
  Specifier specifier = Specifier::Def;
  std::string type_name;  // empty for a typeless prim
  std::string name;
  bool active = true;
  // Attributes by name; a later statement for the same name (a default after
  // its time samples, say) completes the entry.
  absl::flat_hash_map<std::string, Property> properties;
  std::vector<Prim> children;

  const Property* property(std::string_view name) const;
  // Defined (def), not abstract (class), and not deactivated.
  bool is_traversed() const { return specifier == Specifier::Def && active; }
};

struct Layer {
  std::vector<Prim> roots;
};

Parsed<Layer> parse_layer(std::string_view text);

}  // namespace vorrel::io::usda
