// A file the host writes from the start, in pieces, through stdio's buffer:
// the working file of a transaction that a writer fills as it makes its
// bytes, so that a file need never be held whole in memory.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imgkernel/files/system_error.hpp"

namespace imgk {

class FileSink {
 public:
  explicit FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_)
      std::setvbuf(file_, nullptr, _IOFBF, BUFFER_BYTES);
    else
      noteSystemError(errno);
  }
  ~FileSink() {
    if (file_) std::fclose(file_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  bool opened() const { return file_ != nullptr; }
  // False, with the system's reason kept, when the bytes cannot be written.
  bool write(const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    noteSystemError(errno);
    return false;
  }
  // Closes the file; false when its last bytes cannot be written.
  bool close() {
    const bool closed = std::fclose(file_) == 0;
    if (!closed) noteSystemError(errno);
    file_ = nullptr;
    return closed;
  }

  // The bytes of stdio's buffer, which a write takes beside its own.
  static constexpr size_t BUFFER_BYTES = size_t{1} << 20;

 private:
  FILE* file_;
};

}  // namespace imgk
