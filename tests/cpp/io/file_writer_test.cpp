#include "io/file_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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

std::vector<std::string> names_in(const test::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

IoStatus write_file(const std::string& path, const std::string& content) {
  IoResult<FileWriter> writer = FileWriter::create(path);
  if (!writer) return writer.error();
  writer->write(content);
  return writer->finish();
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Lowers the file size limit for one scope, as a full disk would stop the
// writes: a write past it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(FileWriter, ReplacesTheTargetAndLeavesNothingBeside) {
  test::TempDir dir;
  const std::string path = dir.write("mesh.obj", "old");
  ASSERT_FALSE(write_file(path, "new content"));
  EXPECT_EQ(test::read_file(path), "new content");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"mesh.obj"});
}

// The old file stays whole until the new one is complete: a writer given up
// before finish() and a write that fails part-way both leave it as it was.
TEST(FileWriter, FailuresKeepThePreviousFile) {
  test::TempDir dir;
  const std::string path = dir.write("mesh.glb", "previous");
  {
    IoResult<FileWriter> abandoned = FileWriter::create(path);
    ASSERT_TRUE(abandoned.ok());
    abandoned->write(std::string(100000, 'x'));
  }
  EXPECT_EQ(test::read_file(path), "previous");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"mesh.glb"});

  IoStatus failure;
  {
    FileSizeLimit limit(65536);
    failure = write_file(path, std::string(1 << 20, 'y'));
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "I/O error: File too large (os error 27): " + path);
  EXPECT_EQ(test::read_file(path), "previous");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"mesh.glb"});
}

TEST(FileWriter, KeepsTheModeOfTheReplacedFileAndFollowsLinks) {
  test::TempDir dir;
  const std::string path = dir.write("mesh.usda", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_FALSE(write_file(path, "new"));
  EXPECT_EQ(mode_of(path), 0640u);

  const std::string link = dir.file("link.usda");
  ASSERT_EQ(::symlink("mesh.usda", link.c_str()), 0);
  ASSERT_FALSE(write_file(link, "through the link"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::read_file(path), "through the link");

  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string fresh = dir.file("fresh.obj");
  ASSERT_FALSE(write_file(fresh, "x"));
  EXPECT_EQ(mode_of(fresh), 0666u & ~mask);
}

TEST(FileWriter, RefusedTargetsNameThePath) {
  test::TempDir dir;
  struct Case {
    std::string path;
    std::string text;
  };
  const std::string missing_dir = dir.file("missing/mesh.obj");
  const Case cases[] = {
      {"/dev/null", "I/O error: not a regular file: /dev/null"},
      {dir.file(""), "I/O error: Is a directory (os error 21): " + dir.file("")},
      {missing_dir, "I/O error: No such file or directory (os error 2): " + missing_dir},
  };
  for (const Case& c : cases) {
    const IoStatus failure = write_file(c.path, "x");
    ASSERT_TRUE(failure) << c.path;
    EXPECT_EQ(failure->text(), c.text);
  }
  EXPECT_TRUE(names_in(dir).empty());
}

}  // namespace
}  // namespace vorrel::io
