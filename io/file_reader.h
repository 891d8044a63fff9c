#pragma once
// Whole-file input for the readers: one open, reads in large blocks straight
// into one allocation, no per-line work. Each reader turns a failure into its
// own error text, with describe() naming the cause and the path.
//
// Only regular files are read. Devices, pipes and sockets are refused right
// after opening: they can block forever (a pipe without a writer) or never end
// (/dev/zero). The open itself does not block on a pipe (it is non-blocking
// until the file is known to be regular). A file is refused from its size
// before anything is read when it is larger than the reader's limit or than
// the memory the process can obtain; files whose size the system does not
// report (/proc) are held to the same bounds while they are read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/error.h"

namespace vorrel::io {

struct FileContent {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;

  const char* begin() const { return bytes.get(); }
  const char* end() const { return bytes.get() + size; }
};

enum class FileReadCause {
  Opening,     // open or fstat failed; error_number holds errno
  Reading,     // a read failed; error_number holds errno
  NotRegular,  // a device, pipe or socket
  TooLarge,    // size above `limit`
  NoMemory,    // size above the memory the process can obtain (`limit`)
};

struct FileReadFailure {
  FileReadCause cause;
  int error_number = 0;  // Opening and Reading only
  uint64_t size = 0;     // TooLarge and NoMemory only
  uint64_t limit = 0;    // TooLarge and NoMemory only

  bool opening() const { return cause != FileReadCause::Reading; }
  // "{cause}: {path}", e.g. "not a regular file: /dev/zero" or
  // "No such file or directory (os error 2): mesh.obj".
  std::string describe(const std::string& path) const;
};

inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// A file descriptor of a regular file opened for reading, closed on
// destruction, or the failure. Directories fail as Opening with EISDIR.
class RegularFile {
 public:
  static Expected<RegularFile, FileReadFailure> open(const std::string& path);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  uint64_t size_at_opening() const { return size_; }

 private:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// True when both paths name one existing file (the same inode, whichever
// links or spellings lead to it).
bool is_same_file(const std::string& a, const std::string& b);

// The bytes the file holds when it is read to its end, also for regular files
// whose size the system does not report (/proc), at most `size_limit` bytes.
Expected<FileContent, FileReadFailure> read_whole_file(const std::string& path, uint64_t size_limit = kNoSizeLimit);

}  // namespace vorrel::io
