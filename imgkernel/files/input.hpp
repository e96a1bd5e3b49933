// A file the host reads by name: a regular file on disk, the file pinned under
// that name on this thread (imgkernel/ops/pins.hpp), or a source that the
// kernel's file operations serve (imgkernel/ops/served.hpp). Opening never
// blocks: a name on disk that is not a regular file (a FIFO, a device, a
// folder) is refused before it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace imgk {

class ByteSource;

// SUCCESS when `path` can be read as a file, HOST_NOT_REGULAR when it names
// something else on disk, ERR_OPEN_READ when it names nothing.
int32_t readableStatus(const std::string& path);

class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // SUCCESS, or what readableStatus says (ERR_OPEN_READ also when the open
  // itself fails).
  int32_t status() const { return status_; }
  bool ok() const { return status_ == 1; }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`: how many were read.
  size_t readSome(uint64_t offset, void* into, size_t count) const;
  // Exactly `count` bytes from `offset`, or false.
  bool readAt(uint64_t offset, void* into, size_t count) const {
    return readSome(offset, into, count) == count;
  }
  // The same bytes as a stream, for readers written against one.
  std::istream& stream();

 private:
  class Buffer;
  int32_t status_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::shared_ptr<const ByteSource> served_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
};

}  // namespace imgk
