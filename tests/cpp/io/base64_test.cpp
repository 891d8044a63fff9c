/*
 * Checks Base64Writer, which encodes bytes given to it in pieces of any size and writes the text
 * to a FileWriter. Each case reads the file back, and splitting the input differently must never
 * change the text.
 */
#include "io/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

using test::read_file;
using test::TempDir;

// Writes `input` in pieces of `piece` bytes and returns the file's text.
std::string encoded(const TempDir& dir, const std::string& input, size_t piece) {
  auto file = FileWriter::create(dir.file("out.txt"));
  EXPECT_TRUE(file.ok());
  Base64Writer encoder(*file);
  for (size_t at = 0; at < input.size(); at += piece) encoder.write(input.data() + at, std::min(piece, input.size() - at));
  // The encoder finishes before the file does, so its last partial group and padding reach the
  // file before it closes; file->finish() returns an empty status on success.
  encoder.finish();
  EXPECT_FALSE(file->finish());
  return read_file(dir.file("out.txt"));
}

TEST(Base64, TestVectorsInAnyPieces) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\0", 3), "//4A"},
  };
  for (const auto& [input, text] : vectors) {
    for (size_t piece : {1, 2, 4, 100}) EXPECT_EQ(encoded(dir, input, piece), text) << input << " in " << piece;
  }
}

// Long inputs cross the encoder's text flushes; every byte value appears.
TEST(Base64, LongInputsKeepEveryByte) {
  TempDir dir;
  std::string input;
  for (size_t i = 0; i < 200000; ++i) input += static_cast<char>((i * 7919) >> 3);
  const std::string whole = encoded(dir, input, input.size());
  // Four characters for each started group of three bytes: 200000 bytes make 66667 groups, which
  // is 266668 characters.
  EXPECT_EQ(whole.size(), (input.size() + 2) / 3 * 4);
  // 200000 bytes leave a remainder of 2, so the text ends in a single '='.
  EXPECT_EQ(whole.substr(whole.size() - 1), "=");
  EXPECT_EQ(encoded(dir, input, 1), whole);
  EXPECT_EQ(encoded(dir, input, 65537), whole);
}

}  // namespace
}  // namespace vorrel::io
