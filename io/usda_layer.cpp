#include "io/usda_layer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

namespace vorrel::io::usda {

const Property* Prim::property(std::string_view name) const {
  const auto it = properties.find(absl::string_view(name.data(), name.size()));
  return it == properties.end() ? nullptr : &it->second;
}

namespace {

constexpr size_t kMaxNesting = 512;

enum class Kind { End, Word, String, Path, Asset, Punct };

struct Token {
  Kind kind = Kind::End;
  std::string_view text;  // for strings, the text between the quotes
  size_t offset = 0;

  bool is(char c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
  bool is_word(std::string_view w) const { return kind == Kind::Word && text == w; }
};

bool is_word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_number_start(unsigned char c) { return std::isdigit(c) || c == '-' || c == '+' || c == '.'; }
bool is_word_char(unsigned char c, bool number) {
  return std::isalnum(c) || c == '_' || c == '.' || c >= 0x80 || (number ? c == '-' || c == '+' : c == ':');
}

// The characters that end a plain run inside a bracketed value.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (const char c : std::string_view("[](){}\"'@<#")) special[static_cast<unsigned char>(c)] = true;
  return special;
}();

// Tokens on demand. The first failure is kept and ends the input: every
// later token is End, so the parser's loops stop and parse_layer reports it.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  const Token& peek() {
    if (!peeked_) {
      token_ = scan();
      peeked_ = true;
    }
    return token_;
  }
  Token next() {
    const Token token = peek();
    peeked_ = false;
    return token;
  }

  const std::optional<std::string>& failure() const { return failure_; }

  // Records `text` unless a failure is already recorded, and ends the input.
  void fail_with(std::string text) {
    if (!failure_) failure_ = std::move(text);
    pos_ = text_.size();
    token_ = {Kind::End, {}, text_.size()};
  }
  void fail(size_t offset, std::string_view what) {
    if (!failure_) fail_with(fmt::format("syntax error on line {}: {}", line_of(offset), what));
  }
  void fail(const Token& at, std::string_view what) { fail(at.offset, what); }

  bool expect(char c) {
    const Token token = next();
    if (token.is(c)) return true;
    fail(token, fmt::format("expected '{}'", c));
    return false;
  }
  Token expect_word() {
    const Token token = next();
    if (token.kind != Kind::Word) fail(token, "expected a name");
    return token;
  }

  // The text of the value that starts at the next token: a bracketed list,
  // tuple or dictionary up to its matching bracket, or a single token (a
  // string with its quotes).
  std::string_view value() {
    const Token first = next();
    if (first.kind == Kind::End) {
      fail(first, "expected a value");
      return {};
    }
    if (first.is('[') || first.is('(') || first.is('{')) {
      pos_ = skip_brackets(first.offset);
      return text_.substr(first.offset, pos_ - first.offset);
    }
    if (first.kind == Kind::Punct) {
      fail(first, fmt::format("unexpected '{}'", first.text));
      return {};
    }
    if (first.kind == Kind::String) return text_.substr(first.offset, pos_ - first.offset);
    // A reference or payload: an asset path and the prim in it.
    if (first.kind == Kind::Asset && peek().kind == Kind::Path) next();
    return first.text;
  }

 private:
  size_t line_of(size_t offset) const {
    offset = std::min(offset, text_.size());
    return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<ptrdiff_t>(offset), '\n'));
  }

  // Where a failure at `at` leaves the scan: the end of the text.
  size_t fail_at(size_t at, std::string_view what) {
    fail(at, what);
    return text_.size();
  }

  void skip_space_and_comments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '#' || text_.compare(pos_, 2, "//") == 0) {
        pos_ = std::min(text_.size(), text_.find('\n', pos_));
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool is_triple_quote(size_t at) const {
    return at + 2 < text_.size() && text_[at + 1] == text_[at] && text_[at + 2] == text_[at];
  }

  // One past the closing quote of the string starting at `at`.
  size_t string_end(size_t at) {
    const char quote = text_[at];
    const bool triple = is_triple_quote(at);
    for (size_t i = at + (triple ? 3 : 1); i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote && (!triple || is_triple_quote(i))) {
        return i + (triple ? 3 : 1);
      } else if (text_[i] == '\n' && !triple) {
        break;
      }
    }
    return fail_at(at, "unterminated string");
  }

  size_t asset_end(size_t at) {
    const bool triple = text_.compare(at, 3, "@@@") == 0;
    const size_t end = text_.find(triple ? "@@@" : "@", at + (triple ? 3 : 1));
    if (end == std::string_view::npos) return fail_at(at, "unterminated asset path");
    return end + (triple ? 3 : 1);
  }

  size_t path_end(size_t at) {
    const size_t end = text_.find('>', at + 1);
    if (end == std::string_view::npos) return fail_at(at, "unterminated path");
    return end + 1;
  }

  // One past the bracket that closes the one at `at`; strings, asset paths,
  // prim paths and comments inside are skipped whole, and every bracket must
  // be closed by its own kind.
  size_t skip_brackets(size_t at) {
    std::string open;  // the closers expected, innermost last
    for (size_t i = at; i < text_.size();) {
      // Numbers, commas and blanks make up nearly all of a large array.
      while (i < text_.size() && !kSpecial[static_cast<unsigned char>(text_[i])]) ++i;
      if (i == text_.size()) break;
      switch (text_[i]) {
        case '[':
          open.push_back(']');
          ++i;
          break;
        case '(':
          open.push_back(')');
          ++i;
          break;
        case '{':
          open.push_back('}');
          ++i;
          break;
        case ']':
        case ')':
        case '}':
          if (text_[i] != open.back()) return fail_at(i, fmt::format("unexpected '{}'", text_[i]));
          open.pop_back();
          ++i;
          if (open.empty()) return i;
          break;
        case '"':
        case '\'':
          i = string_end(i);
          break;
        case '@':
          i = asset_end(i);
          break;
        case '<':
          i = path_end(i);
          break;
        case '#':
          i = std::min(text_.size(), text_.find('\n', i));
          break;
        default:
          ++i;
      }
    }
    return fail_at(at, fmt::format("unclosed '{}'", text_[at]));
  }

  Token scan() {
    skip_space_and_comments();
    if (pos_ >= text_.size()) return {Kind::End, {}, text_.size()};
    const size_t start = pos_;
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\'') {
      const size_t quote = is_triple_quote(start) ? 3 : 1;
      pos_ = string_end(start);
      if (failure_) return {Kind::End, {}, text_.size()};
      return {Kind::String, text_.substr(start + quote, pos_ - start - 2 * quote), start};
    }
    if (c == '@') {
      pos_ = asset_end(start);
      if (failure_) return {Kind::End, {}, text_.size()};
      return {Kind::Asset, text_.substr(start, pos_ - start), start};
    }
    if (c == '<') {
      pos_ = path_end(start);
      if (failure_) return {Kind::End, {}, text_.size()};
      return {Kind::Path, text_.substr(start + 1, pos_ - start - 2), start};
    }
    if (is_word_start(c) || is_number_start(c)) {
      // Numbers take signs and exponents but no colon, which follows a time
      // sample's time; names take namespace colons. A sign may lead a word
      // such as -inf.
      ++pos_;
      const bool number =
          !is_word_start(c) && !(pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])));
      while (pos_ < text_.size() && is_word_char(static_cast<unsigned char>(text_[pos_]), number)) ++pos_;
      return {Kind::Word, text_.substr(start, pos_ - start), start};
    }
    ++pos_;
    return {Kind::Punct, text_.substr(start, 1), start};
  }

  std::string_view text_;
  size_t pos_ = 0;
  Token token_;
  bool peeked_ = false;
  std::optional<std::string> failure_;
};

bool is_list_op(const Token& t) {
  return t.is_word("prepend") || t.is_word("append") || t.is_word("add") || t.is_word("delete") ||
         t.is_word("reorder");
}

// Words that may stand before a property's type.
bool is_qualifier(const Token& t) {
  return is_list_op(t) || t.is_word("custom") || t.is_word("uniform") || t.is_word("varying") || t.is_word("config");
}

bool is_specifier(const Token& t) { return t.is_word("def") || t.is_word("over") || t.is_word("class"); }

std::optional<std::string_view> unless_blocked(std::string_view value) {
  if (value == "None") return std::nullopt;
  return value;
}

struct VariantSet {
  std::string name;
  std::vector<std::pair<std::string, Prim>> variants;
};

// A prim while it is parsed: the prim plus what its variants need.
struct ParsedPrim {
  Prim prim;
  std::vector<std::pair<std::string, std::string>> selections;  // variant set, variant
  std::vector<VariantSet> variant_sets;
  std::vector<std::string> child_order;  // `reorder nameChildren`
};

// Child positions by name (the first of equal names).
absl::flat_hash_map<std::string_view, size_t> positions_by_name(const std::vector<Prim>& children) {
  absl::flat_hash_map<std::string_view, size_t> positions;
  for (size_t i = 0; i < children.size(); ++i) positions.try_emplace(children[i].name, i);
  return positions;
}

// Children named by `reorder nameChildren` first, in that order, then the
// others in the order they were authored.
void reorder_children(ParsedPrim& out) {
  if (out.child_order.empty()) return;
  std::vector<Prim>& children = out.prim.children;
  const absl::flat_hash_map<std::string_view, size_t> positions = positions_by_name(children);
  std::vector<bool> taken(children.size(), false);
  std::vector<size_t> order;
  for (const std::string& name : out.child_order) {
    const auto it = positions.find(std::string_view(name));
    if (it == positions.end() || taken[it->second]) continue;
    taken[it->second] = true;
    order.push_back(it->second);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (!taken[i]) order.push_back(i);
  }
  std::vector<Prim> ordered;
  ordered.reserve(children.size());
  for (const size_t i : order) ordered.push_back(std::move(children[i]));
  children = std::move(ordered);
}

// Merges `weaker` into `stronger`: the attributes the stronger prim lacks,
// and the children, merged by name.
void merge(Prim& stronger, Prim&& weaker) {
  for (auto& [name, property] : weaker.properties) stronger.properties.try_emplace(name, std::move(property));
  const absl::flat_hash_map<std::string_view, size_t> positions = positions_by_name(stronger.children);
  std::vector<Prim> added;
  for (Prim& child : weaker.children) {
    const auto same = positions.find(std::string_view(child.name));
    if (same == positions.end()) {
      added.push_back(std::move(child));
    } else {
      merge(stronger.children[same->second], std::move(child));
    }
  }
  for (Prim& child : added) stronger.children.push_back(std::move(child));
}

// The selected variant of each set, merged into the prim.
void compose_variants(ParsedPrim& out) {
  for (VariantSet& set : out.variant_sets) {
    const auto selection = std::find_if(out.selections.begin(), out.selections.end(),
                                        [&](const auto& s) { return s.first == set.name; });
    if (selection == out.selections.end()) continue;
    for (auto& [name, body] : set.variants) {
      if (name == selection->second) merge(out.prim, std::move(body));
    }
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  Parsed<Layer> layer() {
    // The root prims are the children of a pseudo-root, reordered alike.
    ParsedPrim root;
    if (lexer_.peek().is('(')) metadata(root);
    for (;;) {
      const Token token = lexer_.next();
      if (token.kind == Kind::End) break;
      if (is_specifier(token)) {
        root.prim.children.push_back(prim(token, 0));
      } else if (token.is_word("reorder") && lexer_.peek().is_word("rootPrims")) {
        lexer_.next();
        if (lexer_.expect('=')) name_list(root.child_order);
      } else {
        lexer_.fail(token, "expected def, over or class");
        break;
      }
    }
    if (lexer_.failure()) return *lexer_.failure();
    reorder_children(root);
    return Layer{std::move(root.prim.children)};
  }

 private:
  static Specifier specifier_of(const Token& t) {
    return t.is_word("def") ? Specifier::Def : t.is_word("over") ? Specifier::Over : Specifier::Class;
  }

  // The `variants = { string set = "variant" ... }` dictionary.
  void variant_selections(ParsedPrim& out) {
    if (!lexer_.expect('{')) return;
    for (;;) {
      const Token token = lexer_.next();
      if (token.kind == Kind::End || token.is('}')) return;
      if (token.is(';') || token.is(',')) continue;
      const Token name = lexer_.next();
      if (token.kind != Kind::Word || (name.kind != Kind::Word && name.kind != Kind::String)) {
        lexer_.fail(name, "expected a variant selection");
        return;
      }
      lexer_.expect('=');
      const Token selection = lexer_.next();
      if (selection.kind != Kind::String) {
        lexer_.fail(selection, "expected a variant name");
        return;
      }
      out.selections.emplace_back(std::string(name.text), std::string(selection.text));
    }
  }

  // A parenthesised metadata block; keeps the activity and the variant
  // selections.
  void metadata(ParsedPrim& out) {
    lexer_.expect('(');
    for (;;) {
      Token token = lexer_.next();
      if (token.kind == Kind::End || token.is(')')) return;
      if (token.is(';') || token.is(',') || token.kind == Kind::String) continue;
      if (is_list_op(token)) token = lexer_.next();
      if (token.kind != Kind::Word) {
        lexer_.fail(token, "expected a metadata name");
        return;
      }
      if (!lexer_.expect('=')) return;
      const std::string_view key = token.text;
      if (key == "variants") {
        variant_selections(out);
        continue;
      }
      const std::string_view value = lexer_.value();
      // A reference's layer offset.
      if (lexer_.peek().is('(')) lexer_.value();
      if (key == "active") out.prim.active = value != "false" && value != "0";
    }
  }

  void skip_metadata_if_present() {
    if (!lexer_.peek().is('(')) return;
    ParsedPrim ignored;
    metadata(ignored);
  }

  // `{ time: value, ... }`: keeps the earliest sample.
  void time_samples(Property& property) {
    if (!lexer_.expect('{')) return;
    std::optional<double> earliest;
    for (;;) {
      const Token time = lexer_.next();
      if (time.kind == Kind::End || time.is('}')) return;
      if (time.is(',')) continue;
      double t = 0.0;
      const char* end = time.text.data() + time.text.size();
      const auto parsed = std::from_chars(time.text.data(), end, t);
      if (time.kind != Kind::Word || parsed.ec != std::errc() || parsed.ptr != end) {
        lexer_.fail(time, "expected a sample time");
        return;
      }
      if (!lexer_.expect(':')) return;
      const std::string_view value = lexer_.value();
      if (!earliest || t < *earliest) {
        earliest = t;
        property.earliest_sample = unless_blocked(value);
      }
    }
  }

  static Property& property_entry(Prim& prim, std::string_view name) { return prim.properties[std::string(name)]; }

  // An attribute or relationship statement after its qualifiers; `type` is
  // its first word, already read. Relationships are passed over: no reader
  // needs their targets.
  void property(ParsedPrim& out, const Token& type) {
    if (type.is_word("rel")) {
      lexer_.expect_word();
      if (lexer_.peek().is('=')) {
        lexer_.next();
        lexer_.value();
      }
      skip_metadata_if_present();
      return;
    }
    // The value's type does not matter to the readers, which parse the value
    // text for what they need.
    if (lexer_.peek().is('[')) {
      lexer_.next();
      lexer_.expect(']');
    }
    const Token name = lexer_.expect_word();
    std::string_view base = name.text;
    std::string_view suffix;
    for (const std::string_view s : {".timeSamples", ".connect", ".spline", ".default"}) {
      if (base.size() > s.size() && base.substr(base.size() - s.size()) == s) {
        suffix = s;
        base.remove_suffix(s.size());
        break;
      }
    }
    Property& property = property_entry(out.prim, base);
    if (lexer_.peek().is('=')) {
      lexer_.next();
      if (suffix == ".timeSamples") {
        time_samples(property);
      } else {
        const std::string_view value = lexer_.value();
        if (suffix.empty() || suffix == ".default") property.default_value = unless_blocked(value);
      }
    }
    skip_metadata_if_present();
  }

  // `variantSet "name" = { "variant" (metadata) { body } ... }`
  void variant_set(ParsedPrim& out, size_t depth) {
    const Token name = lexer_.next();
    if (name.kind != Kind::String) return lexer_.fail(name, "expected a variant set name");
    if (!lexer_.expect('=') || !lexer_.expect('{')) return;
    VariantSet set{std::string(name.text), {}};
    for (;;) {
      const Token variant = lexer_.next();
      if (variant.kind == Kind::End || variant.is('}')) break;
      if (variant.kind != Kind::String) return lexer_.fail(variant, "expected a variant name");
      ParsedPrim body;
      skip_metadata_if_present();
      if (!lexer_.expect('{')) return;
      prim_body(body, depth + 1, "variant");
      compose_variants(body);
      set.variants.emplace_back(std::string(variant.text), std::move(body.prim));
    }
    out.variant_sets.push_back(std::move(set));
  }

  // Statements up to the closing brace of a prim or variant body.
  void prim_body(ParsedPrim& out, size_t depth, std::string_view what) {
    if (depth >= kMaxNesting) return lexer_.fail_with("prims nested too deeply");
    for (;;) {
      const Token token = lexer_.next();
      if (token.kind == Kind::End) {
        if (!lexer_.failure()) lexer_.fail_with(fmt::format("unclosed {} block", what));
        return;
      }
      if (token.is('}')) return;
      if (token.is(';')) continue;
      if (is_specifier(token)) {
        out.prim.children.push_back(prim(token, depth + 1));
      } else if (token.is_word("variantSet")) {
        variant_set(out, depth);
      } else if (token.is_word("reorder") && lexer_.peek().is_word("nameChildren")) {
        lexer_.next();
        if (lexer_.expect('=')) name_list(out.child_order);
      } else if (token.is_word("reorder") && lexer_.peek().is_word("properties")) {
        lexer_.next();
        lexer_.expect('=');
        lexer_.value();
      } else if (token.kind == Kind::Word) {
        Token type = token;
        while (is_qualifier(type)) type = lexer_.expect_word();
        property(out, type);
      } else {
        return lexer_.fail(token, fmt::format("unexpected '{}'", token.text));
      }
    }
  }

  // `[ "a", "b" ]` or a single string.
  void name_list(std::vector<std::string>& names) {
    Token token = lexer_.next();
    if (token.kind == Kind::String) {
      names.emplace_back(token.text);
      return;
    }
    if (!token.is('[')) return lexer_.fail(token, "expected a list of names");
    for (;;) {
      token = lexer_.next();
      if (token.kind == Kind::End || token.is(']')) return;
      if (token.is(',')) continue;
      if (token.kind != Kind::String) return lexer_.fail(token, "expected a name");
      names.emplace_back(token.text);
    }
  }

  Prim prim(size_t depth) { return prim(lexer_.next(), depth); }

  // The prim whose specifier word `specifier` was just read.
  Prim prim(const Token& specifier, size_t depth) {
    ParsedPrim out;
    out.prim.specifier = specifier_of(specifier);
    Token token = lexer_.next();
    if (token.kind == Kind::Word) {
      out.prim.type_name = std::string(token.text);
      token = lexer_.next();
    }
    if (token.kind != Kind::String) {
      lexer_.fail(token, "expected a prim name");
      return {};
    }
    out.prim.name = std::string(token.text);
    const std::string what = out.prim.type_name.empty() ? "prim" : out.prim.type_name;
    if (lexer_.peek().is('(')) metadata(out);
    if (!lexer_.peek().is('{')) {
      lexer_.fail_with(fmt::format("malformed {} block", what));
      return {};
    }
    lexer_.next();
    prim_body(out, depth, what);
    compose_variants(out);
    reorder_children(out);
    return std::move(out.prim);
  }

  Lexer lexer_;
};

}  // namespace

Parsed<Layer> parse_layer(std::string_view text) { return Parser(text).layer(); }

}  // namespace vorrel::io::usda
