#pragma once
// Buffers embedded in a glTF document as base64 data URIs, decoded ahead of
// the importer. The importer decodes such a string in one uninterruptible
// step that takes seconds for a mesh of millions of triangles; here the text
// is decoded in pieces between which the call's cancel flag is read.
//
// Input: the document text. Every string value (after a ':') that starts
// with "data:application/octet-stream;base64," or
// "data:application/gltf-buffer;base64," and whose payload is strict base64
// (alphabet characters only, a multiple of four, '=' padding only at its end,
// not empty) is decoded and replaced in the text by a reference name that
// begins with a NUL character, which no file name can hold; the file
// callbacks answer that name with the decoded bytes. Any other string,
// including payloads the importer would read differently, stays as it is for
// the importer. The importer's decoder gives the same bytes for strict
// payloads, so the imported model is the same.
//
// Runs on the calling thread; prints nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace vorrel::io {

struct EmbeddedBuffers {
  std::string document;  // the text with the decoded strings replaced
  std::vector<std::vector<unsigned char>> buffers;  // by reference number
};

// The text and its decoded buffers; nullopt when the text has no such
// string or `context` was cancelled (the caller checks which).
std::optional<EmbeddedBuffers> extract_embedded_buffers(std::string_view document, const RunContext& context);

// The buffer number of a reference name made above, from a path that ends
// with it (the importer joins it to the asset's folder); nullopt for any
// other path.
std::optional<size_t> embedded_buffer_number(std::string_view path);

// Strict base64 (see above) decoded, or nullopt for anything else or once
// `context` is cancelled, which is read every 65536 characters.
std::optional<std::vector<unsigned char>> decode_strict_base64(std::string_view text, const RunContext& context);

}  // namespace vorrel::io
