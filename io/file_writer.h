#pragma once
// The writers' shared output path: the file is created or truncated with mode
// 0666 before the umask and written through an 8192-byte buffer (blocks of that
// size or more go straight to the file, after what the buffer holds); every failed
// write is reported as an Io error. A writer that fails part-way leaves what it
// had written. A writer given a cancel flag stops at the next buffer flush once
// the flag is set, failing with the Io error "cancelled".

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

  // Creates or truncates `path`. `cancel` may be null (never cancelled).
  static IoResult<FileWriter> create(const std::string& path, const std::atomic<bool>* cancel = nullptr);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes without reporting; call finish() to learn of failures

  // Appends bytes; the first failure sticks and later writes do nothing.
  void write(std::string_view bytes);
  void write(const void* data, size_t size) { write(std::string_view(static_cast<const char*>(data), size)); }
  void write_u32(uint32_t value);  // little-endian
  void write_u64(uint64_t value);  // little-endian

  // Flushes and closes the file; returns the first failure of any write.
  IoStatus finish();

 private:
  FileWriter(int fd, const std::atomic<bool>* cancel);
  void flush_buffer();
  // Writes all of [data, data + size) unless a write fails.
  void write_through(const char* data, size_t size);

  int fd_;
  size_t used_ = 0;
  IoStatus failure_;
  const std::atomic<bool>* cancel_;
  char buffer_[kBufferSize];
};

}  // namespace vorrel::io
