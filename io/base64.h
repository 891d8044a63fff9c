#pragma once
// Streaming base64 (RFC 4648, standard alphabet, '=' padding) onto a
// FileWriter, for buffers embedded in text as data URIs. Bytes go in as they
// come; the encoder keeps at most two of them and a small text buffer.

#include <cstddef>
#include <string>

#include "io/file_writer.h"

namespace vorrel::io {

class Base64Writer {
 public:
  explicit Base64Writer(FileWriter& out) : out_(out) {}

  void write(const void* data, size_t size);
  // Encodes the last one or two bytes with padding and hands the text over.
  void finish();

 private:
  void encode_group(const unsigned char* group);

  FileWriter& out_;
  unsigned char pending_[3] = {};
  size_t pending_count_ = 0;
  std::string text_;
};

}  // namespace vorrel::io
