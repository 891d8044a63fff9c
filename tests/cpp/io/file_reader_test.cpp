#include "io/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

std::string text_of(const FileContent& content) { return std::string(content.begin(), content.end()); }

TEST(FileReader, ReadsToTheEnd) {
  test::TempDir dir;
  const std::string big(200000, 'x');
  for (const std::string& content : {std::string(), std::string("v 0 0 0\n"), big}) {
    auto read = read_whole_file(dir.write("file.obj", content));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(text_of(*read), content);
    EXPECT_EQ(read->begin()[read->size], '\0');
  }
}

// /proc files are regular but report a size of 0 while they hold data.
TEST(FileReader, RegularFilesOfUnknownSize) {
  EXPECT_NE(text_of(read_whole_file("/proc/self/status").value()).find("Pid:"), std::string::npos);
  const FileReadFailure bounded = read_whole_file("/proc/self/status", 16).error();
  EXPECT_EQ(bounded.cause, FileReadCause::TooLarge);
  EXPECT_EQ(bounded.limit, 16u);
}

// Devices and pipes are refused right after opening, before any read could
// block or run on without end; opening a pipe that has no writer returns at once.
TEST(FileReader, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe.obj");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo}) {
    const FileReadFailure failure = read_whole_file(path).error();
    EXPECT_EQ(failure.cause, FileReadCause::NotRegular) << path;
    EXPECT_TRUE(failure.opening());
    EXPECT_EQ(failure.describe(path), "not a regular file: " + path);
  }
}

// A sparse file is refused from its size: nothing of it is read or allocated.
TEST(FileReader, RefusesFromTheSizeBeforeReading) {
  test::TempDir dir;
  const std::string path = dir.write("sparse.glb", "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);  // 1 TiB, more than any test machine's memory
  const FileReadFailure memory = read_whole_file(path).error();
  EXPECT_EQ(memory.cause, FileReadCause::NoMemory);
  EXPECT_EQ(memory.size, uint64_t{1} << 40);
  EXPECT_NE(memory.describe(path).find("bytes of memory this process can obtain: " + path), std::string::npos);

  ASSERT_EQ(::truncate(path.c_str(), 4097), 0);
  const FileReadFailure limit = read_whole_file(path, 4096).error();
  EXPECT_EQ(limit.cause, FileReadCause::TooLarge);
  EXPECT_EQ(limit.describe(path), "file of 4097 bytes exceeds this format's limit of 4096 bytes: " + path);
  EXPECT_EQ(read_whole_file(path, 4097)->size, 4097u);
}

TEST(FileReader, OperatingSystemFailuresNameTheCauseAndThePath) {
  test::TempDir dir;
  const std::string missing_path = dir.file("missing.obj");
  const FileReadFailure missing = read_whole_file(missing_path).error();
  EXPECT_TRUE(missing.opening());
  EXPECT_EQ(missing.error_number, ENOENT);
  EXPECT_EQ(missing.describe(missing_path), "No such file or directory (os error 2): " + missing_path);
  const FileReadFailure directory = read_whole_file(dir.file("")).error();
  EXPECT_EQ(directory.error_number, EISDIR);
}

}  // namespace
}  // namespace vorrel::io
