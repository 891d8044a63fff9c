#include "io/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "base/memory.h"

namespace vorrel::io {
namespace {

std::string os_description(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the description, which may or may not live in buffer.
  return fmt::format("{} (os error {})", strerror_r(error_number, buffer, sizeof buffer), error_number);
}

// TooLarge or NoMemory when `size` bytes cannot be held, nullopt otherwise.
std::optional<FileReadFailure> size_refusal(uint64_t size, uint64_t size_limit) {
  if (size > size_limit) return FileReadFailure{FileReadCause::TooLarge, 0, size, size_limit};
  // One byte more for the terminating zero.
  const uint64_t obtainable = obtainable_memory_bytes();
  if (size >= obtainable) return FileReadFailure{FileReadCause::NoMemory, 0, size, obtainable};
  return std::nullopt;
}

}  // namespace

std::string FileReadFailure::describe(const std::string& path) const {
  switch (cause) {
    case FileReadCause::Opening:
    case FileReadCause::Reading:
      return fmt::format("{}: {}", os_description(error_number), path);
    case FileReadCause::NotRegular:
      return "not a regular file: " + path;
    case FileReadCause::TooLarge:
      return fmt::format("file of {} bytes exceeds this format's limit of {} bytes: {}", size, limit, path);
    case FileReadCause::NoMemory:
      return fmt::format("file of {} bytes exceeds the {} bytes of memory this process can obtain: {}", size, limit,
                         path);
  }
  return path;
}

Expected<RegularFile, FileReadFailure> RegularFile::open(const std::string& path) {
  // Non-blocking so that opening a pipe without a writer returns at once; it
  // makes no difference to reads from regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileReadFailure{FileReadCause::Opening, errno};
  RegularFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FileReadFailure{FileReadCause::Opening, errno};
  if (S_ISDIR(info.st_mode)) return FileReadFailure{FileReadCause::Opening, EISDIR};
  if (!S_ISREG(info.st_mode)) return FileReadFailure{FileReadCause::NotRegular};
  file.size_ = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool is_same_file(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Expected<FileContent, FileReadFailure> read_whole_file(const std::string& path, uint64_t size_limit) {
  VORREL_TRY(RegularFile opened, RegularFile::open(path));
  const int fd = opened.fd();
  VORREL_CHECK(size_refusal(opened.size_at_opening(), size_limit));
  // The size at opening is only the first guess: files whose size the system
  // does not know (/proc) report 0, and a file may grow meanwhile.
  size_t capacity = static_cast<size_t>(opened.size_at_opening());

  FileContent content;
  content.bytes.reset(new (std::nothrow) char[capacity + 1]);
  if (!content.bytes) return FileReadFailure{FileReadCause::NoMemory, 0, capacity, obtainable_memory_bytes()};
  // Large reads: the kernel fills the buffer directly, no intermediate copy.
  // Once the buffer is full, a small probe tells the end from more data, so
  // files of known size are read without growing the buffer.
  constexpr size_t kMaxRead = size_t{1} << 30;
  constexpr size_t kMinGrowth = size_t{1} << 16;
  char probe[4096];
  for (;;) {
    const bool full = content.size == capacity;
    char* target = full ? probe : content.bytes.get() + content.size;
    const ssize_t got = ::read(fd, target, full ? sizeof probe : std::min(capacity - content.size, kMaxRead));
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileReadFailure{FileReadCause::Reading, errno};
    }
    if (got == 0) break;
    if (full) {
      VORREL_CHECK(size_refusal(content.size + static_cast<size_t>(got), size_limit));
      const size_t grown = capacity + std::max(capacity, kMinGrowth);
      std::unique_ptr<char[]> larger(new (std::nothrow) char[grown + 1]);
      if (!larger) return FileReadFailure{FileReadCause::NoMemory, 0, grown, obtainable_memory_bytes()};
      std::memcpy(larger.get(), content.bytes.get(), content.size);
      std::memcpy(larger.get() + content.size, probe, static_cast<size_t>(got));
      content.bytes = std::move(larger);
      capacity = grown;
    }
    content.size += static_cast<size_t>(got);
  }
  content.bytes[content.size] = '\0';
  return content;
}

}  // namespace vorrel::io
