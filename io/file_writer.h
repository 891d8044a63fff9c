#pragma once
// The writers' shared output path. A save replaces its target atomically: the
// bytes go through an 8192-byte buffer (blocks of that size or more go
// straight to the file, after what the buffer holds) into a temporary file in the target's
// directory (created with mode 0666 before the umask, or with the mode of the
// file it replaces), which finish() flushes, syncs to disk and renames over
// the target. Until then the previous file is untouched; on any failure (a
// full disk, a write error, a writer given up before finish()) the temporary
// file is removed, so a failed save leaves the target as it was and nothing
// beside it. Only a process killed during a save leaves its hidden temporary
// file (".{name}.{16 hex digits}.tmp") behind; the target is intact then too.
//
// A target that is a symbolic link is resolved, so the link keeps pointing at
// the new file. Targets that exist but are not regular files (devices, pipes,
// directories) are refused, and so are existing files the process may not
// write. The replaced file's hard links, if any, keep its old content.
//
// A writer given a cancel flag stops at the next buffer flush once the flag is
// set, failing with the Io error "cancelled" (the target stays as it was).
//
// Every failure is an Io error naming the cause and the target path.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/mesh_io.h"

namespace vorrel::io {

class FileWriter {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Creates the temporary file for `path`. `cancel` may be null (never cancelled).
  static IoResult<FileWriter> create(const std::string& path, const std::atomic<bool>* cancel = nullptr);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // without finish(): removes the temporary file, the target stays as it was

  // Appends bytes; the first failure sticks and later writes do nothing.
  void write(std::string_view bytes);
  void write(const void* data, size_t size) { write(std::string_view(static_cast<const char*>(data), size)); }
  void write_u32(uint32_t value);  // little-endian
  void write_u64(uint64_t value);  // little-endian

  // Flushes, syncs and renames the temporary file over the target; returns the
  // first failure of any step, in which case the target is unchanged.
  IoStatus finish();

 private:
  FileWriter(int fd, std::string path, std::string target, std::string temporary, const std::atomic<bool>* cancel);
  void flush_buffer();
  // Writes all of [data, data + size) unless a write fails.
  void write_through(const char* data, size_t size);
  void fail(int error_number);
  void discard();

  int fd_;
  std::string path_;       // as given, for error texts
  std::string target_;     // the file the rename replaces
  std::string temporary_;  // empty once renamed or removed
  size_t used_ = 0;
  IoStatus failure_;
  const std::atomic<bool>* cancel_;
  char buffer_[kBufferSize];
};

}  // namespace vorrel::io
