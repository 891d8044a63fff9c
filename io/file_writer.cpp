#include "io/file_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace vorrel::io {
namespace {

struct Target {
  std::string path;                   // the file to replace, symbolic links resolved
  std::optional<struct stat> existing;  // its status when it exists
};

IoResult<Target> resolve_target(const std::string& path) {
  Target target{path, std::nullopt};
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A dangling link stays the target and is replaced by the new file.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target.path = resolved;
      std::free(resolved);
    }
  }
  struct stat info {};
  if (::stat(target.path.c_str(), &info) != 0) {
    if (errno == ENOENT) return target;
    return MeshIoError::os(errno, path);
  }
  if (S_ISDIR(info.st_mode)) return MeshIoError::os(EISDIR, path);
  if (!S_ISREG(info.st_mode)) return MeshIoError::io("not a regular file: " + path);
  // Renaming over a file needs only the directory's permission; a file the
  // process could not have written stays protected all the same.
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return MeshIoError::os(errno, path);
  target.existing = info;
  return target;
}

// ".{name}.{16 hex digits}.tmp" beside the target: hidden, and on the same file
// system so that the rename is atomic.
std::string temporary_name(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // Short enough that the suffix keeps the name within the 255-byte limit.
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) {
    random = static_cast<uint64_t>(::getpid()) ^ reinterpret_cast<uintptr_t>(&random);
  }
  return fmt::format("{}.{}.{:016x}.tmp", directory, name, random);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

IoResult<FileWriter> FileWriter::create(const std::string& path, const std::atomic<bool>* cancel) {
  VORREL_TRY(Target target, resolve_target(path));
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = temporary_name(target.path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return MeshIoError::os(errno, path);
    }
    if (target.existing) {
      // The new file takes the place of the old one, so it keeps its mode and,
      // where the process may set them, its owner and group.
      ::fchmod(fd, target.existing->st_mode & 07777);
      if (::fchown(fd, target.existing->st_uid, target.existing->st_gid) != 0) {
        // Only the owner's own ids or a privileged process succeed; either way the data is right.
      }
    }
    return FileWriter(fd, path, std::move(target.path), std::move(temporary), cancel);
  }
  return MeshIoError::os(EEXIST, path);
}

FileWriter::FileWriter(int fd, std::string path, std::string target, std::string temporary,
                       const std::atomic<bool>* cancel)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)), temporary_(std::move(temporary)), cancel_(cancel) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      used_(std::exchange(other.used_, 0)),
      failure_(std::move(other.failure_)),
      cancel_(other.cancel_) {
  std::memcpy(buffer_, other.buffer_, used_);
}

FileWriter::~FileWriter() { discard(); }

void FileWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, std::string()).c_str());
}

void FileWriter::fail(int error_number) {
  if (!failure_) failure_ = MeshIoError::os(error_number, path_);
}

void FileWriter::flush_buffer() {
  const size_t used = std::exchange(used_, 0);
  write_through(buffer_, used);
}

void FileWriter::write_through(const char* data, size_t left) {
  if (!failure_ && cancel_ && cancel_->load(std::memory_order_relaxed)) failure_ = MeshIoError::cancelled();
  while (left > 0 && !failure_) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    } else if (n == 0) {
      failure_ = MeshIoError::io("failed to write whole buffer: " + path_);
    } else {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
}

void FileWriter::write(std::string_view bytes) {
  if (failure_) return;
  // A block of a buffer or more goes to the file as it is: copying it through
  // the buffer would only split it into more system calls.
  if (bytes.size() >= kBufferSize) {
    flush_buffer();
    write_through(bytes.data(), bytes.size());
    return;
  }
  while (!bytes.empty()) {
    if (used_ == kBufferSize) flush_buffer();
    if (failure_) return;
    size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void FileWriter::write_u32(uint32_t value) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, 4);
}

void FileWriter::write_u64(uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, 8);
}

IoStatus FileWriter::finish() {
  if (fd_ < 0) return failure_;
  flush_buffer();
  // The data must be on disk before the rename makes it the target, or a
  // crash could leave an empty file in place of the old one. File systems
  // that cannot sync this file (EINVAL) keep it in memory only anyway.
  if (!failure_ && ::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
  if (!failure_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  if (failure_) {
    discard();
    return failure_;
  }
  temporary_.clear();
  // Makes the rename itself durable. The new file is already in place, so a
  // failure here changes nothing the caller could act on.
  const int directory = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return std::nullopt;
}

}  // namespace vorrel::io
