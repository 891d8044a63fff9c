/*
 * Pulls base64 data-URI buffers out of glTF JSON text so that cancellation can interrupt their
 * decoding. Headers are located in text order. Each candidate string must open a JSON value and
 * hold strict base64. Its decoded bytes go to buffers, and the document is rebuilt from the
 * unchanged spans plus one NUL-prefixed reference per buffer. Later, embedded_buffer_number reads
 * a reference back from the importer's joined path and returns its index into buffers.
 */
#include "io/embedded_buffers.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace vorrel::io {
namespace {

// Each header includes the opening quote, so a match can only start at the beginning of a string.
constexpr std::string_view kHeaders[] = {"\"data:application/octet-stream;base64,",
                                         "\"data:application/gltf-buffer;base64,"};
// The reference's text inside the JSON string: an escaped NUL, then the
// buffer number.
constexpr std::string_view kReferenceMark = "vorrel-embedded-buffer-";
constexpr size_t kDecodeChunk = size_t{1} << 16;  // characters between cancel checks
constexpr uint8_t kInvalid = 0xFF;

// Maps every byte to its 6-bit value, or to kInvalid. '=' is invalid here; padding is handled by
// position in decode_strict_base64.
constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> values{};
  for (uint8_t& v : values) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return values;
}
constexpr std::array<uint8_t, 256> kValues = make_values();

// '=' is accepted while scanning so that the payload's end can be found; decode_strict_base64
// later decides whether each '=' stands where it may.
bool is_payload_char(char c) { return kValues[static_cast<uint8_t>(c)] != kInvalid || c == '='; }

// Whether the quote at `at` opens a value: the last character before it
// other than blanks is the ':' after a key. A quote inside another string is
// escaped and follows a backslash.
bool opens_value(std::string_view text, size_t at) {
  // For `"uri": "data:..."` the walk passes the blank and finds ':', so true. For an array element
  // `["data:...`, it finds '[', so the string is left to the importer.
  while (at > 0) {
    const char c = text[--at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == ':';
  }
  return false;
}

// The earliest header at or after `from`: its position and length.
std::optional<std::pair<size_t, size_t>> next_header(std::string_view text, size_t from) {
  std::optional<std::pair<size_t, size_t>> found;
  for (const std::string_view header : kHeaders) {
    const size_t at = text.find(header, from);
    // The earliest match over both headers keeps the replacements in text order, which the copied
    // cursor in extract_embedded_buffers depends on.
    if (at != std::string_view::npos && (!found || at < found->first)) found = std::pair{at, header.size()};
  }
  return found;
}

}  // namespace

std::optional<std::vector<unsigned char>> decode_strict_base64(std::string_view text, const RunContext& context) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // "==" is tested first; otherwise a payload ending "==" would count one pad. Any '=' outside the
  // padded tail decodes as kInvalid and fails.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  const size_t groups = text.size() / 4;
  std::vector<unsigned char> out;
  // An 8-character text ending "==" has 2 groups and reserves 3·2−2 = 4 bytes.
  out.reserve(3 * groups - padding);
  for (size_t g = 0; g < groups; ++g) {
    // 4·g is a multiple of 65536 every 16384 groups, so the flag is read once per 65536
    // characters.
    if ((4 * g) % kDecodeChunk == 0 && context.cancelled()) return std::nullopt;
    const char* group = text.data() + 4 * g;
    const bool last = g + 1 == groups;
    const size_t kept = last ? 4 - padding : 4;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded positions add zero bits. A '=' within the kept count is rejected.
      const uint8_t value = k < kept ? kValues[static_cast<uint8_t>(group[k])] : 0;
      if (value == kInvalid) return std::nullopt;
      bits = (bits << 6) | value;
    }
    out.push_back(static_cast<unsigned char>(bits >> 16));
    // kept 2 gives one byte, kept 3 gives two, kept 4 gives three.
    if (kept > 2) out.push_back(static_cast<unsigned char>(bits >> 8));
    if (kept > 3) out.push_back(static_cast<unsigned char>(bits));
  }
  return out;
}

std::optional<EmbeddedBuffers> extract_embedded_buffers(std::string_view document, const RunContext& context) {
  EmbeddedBuffers extracted;
  size_t copied = 0;  // the text before this is in extracted.document
  size_t from = 0;
  while (const auto header = next_header(document, from)) {
    const auto [at, header_size] = *header;
    const size_t payload = at + header_size;
    size_t end = payload;
    while (end < document.size() && is_payload_char(document[end])) ++end;
    // Advancing by one skips a rejected match without missing a header that begins later.
    from = at + 1;
    // The payload must be followed directly by the closing quote. Running to the end of the text,
    // or hitting any other character, leaves the string alone.
    if (end == document.size() || document[end] != '"' || !opens_value(document, at)) continue;
    std::optional<std::vector<unsigned char>> bytes =
        decode_strict_base64(document.substr(payload, end - payload), context);
    // Cancellation aborts the whole call, whereas a payload that merely fails to decode stays in
    // the text for the importer.
    if (context.cancelled()) return std::nullopt;
    if (!bytes || bytes->empty()) continue;
    extracted.document.append(document.substr(copied, at - copied));
    extracted.document.append("\"\\u0000");
    extracted.document.append(kReferenceMark);
    extracted.document.append(std::to_string(extracted.buffers.size()));
    extracted.document.push_back('"');
    extracted.buffers.push_back(std::move(*bytes));
    // Both cursors move past the closing quote, so the replaced string is neither copied nor
    // searched again.
    copied = from = end + 1;
  }
  // With no replacements the caller keeps the original text; the rebuilt copy is discarded.
  if (extracted.buffers.empty()) return std::nullopt;
  extracted.document.append(document.substr(copied));
  return extracted;
}

std::optional<size_t> embedded_buffer_number(std::string_view path) {
  // The last NUL is used because the importer prefixes the folder, and the mark must follow that
  // NUL directly.
  const size_t nul = path.rfind('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(nul + 1);
  if (!rest.starts_with(kReferenceMark)) return std::nullopt;
  rest.remove_prefix(kReferenceMark.size());
  size_t number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // Every character after the mark must be a digit and the value must fit in size_t; trailing text
  // or overflow gives nullopt.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return number;
}

}  // namespace vorrel::io
