/*
 * Turns byte streams into base64 text. Each three input bytes become four characters in text_. Up
 * to two leftover bytes wait in pending_ between write calls. Text is handed to the FileWriter
 * about every 64 KiB during write(). finish() must come last: it pads the final group and writes
 * whatever text remains.
 */
#include "io/base64.h"

namespace vorrel::io {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Text is handed to the file in pieces of about this size.
constexpr size_t kTextChunk = 1 << 16;

}  // namespace

void Base64Writer::encode_group(const unsigned char* group) {
  // The three bytes form 24 bits, which are cut into four 6-bit indices into the alphabet.
  const unsigned bits = (unsigned{group[0]} << 16) | (unsigned{group[1]} << 8) | group[2];
  text_ += kAlphabet[(bits >> 18) & 63];
  text_ += kAlphabet[(bits >> 12) & 63];
  text_ += kAlphabet[(bits >> 6) & 63];
  text_ += kAlphabet[bits & 63];
}

void Base64Writer::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const unsigned char* end = bytes + size;
  while (pending_count_ > 0 && pending_count_ < 3 && bytes < end) pending_[pending_count_++] = *bytes++;
  if (pending_count_ == 3) {
    encode_group(pending_);
    pending_count_ = 0;
  }
  for (; end - bytes >= 3; bytes += 3) {
    encode_group(bytes);
    if (text_.size() >= kTextChunk) {
      out_.write(text_);
      text_.clear();
    }
  }
  while (bytes < end) pending_[pending_count_++] = *bytes++;
}

void Base64Writer::finish() {
  if (pending_count_ > 0) {
    const size_t kept = pending_count_;
    for (size_t i = kept; i < 3; ++i) pending_[i] = 0;
    encode_group(pending_);
    // One byte encodes into two characters, two bytes into three.
    for (size_t i = kept + 1; i < 4; ++i) text_[text_.size() - 4 + i] = '=';
    pending_count_ = 0;
  }
  out_.write(text_);
  text_.clear();
}

}  // namespace vorrel::io
