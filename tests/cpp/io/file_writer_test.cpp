#include "io/file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

using test::read_file;
using test::TempDir;

// Small pieces go through the buffer and large blocks straight to the file;
// the file holds every piece in the order written, whatever their mix.
TEST(FileWriter, PiecesOfAnySizeKeepTheirOrder) {
  TempDir dir;
  constexpr size_t kBuffer = FileWriter::kBufferSize;
  const std::vector<std::vector<size_t>> sizes = {
      {3, kBuffer, 5},                    // a block after buffered bytes
      {kBuffer - 1, 1, kBuffer + 1},      // a full buffer, then a block
      {4 * kBuffer + 7, 2, 3 * kBuffer},  // blocks at the start and after a piece
      {0, kBuffer - 2, kBuffer, 0, 1},
  };
  for (const std::vector<size_t>& pieces : sizes) {
    auto file = FileWriter::create(dir.file("out.bin"));
    ASSERT_TRUE(file.ok());
    std::string expected;
    for (const size_t size : pieces) {
      std::string piece(size, '\0');
      for (size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((expected.size() + i) * 131 % 251);
      file->write(piece);
      expected += piece;
    }
    EXPECT_FALSE(file->finish());
    EXPECT_EQ(read_file(dir.file("out.bin")), expected) << pieces.size() << " pieces";
  }
}

}  // namespace
}  // namespace vorrel::io
