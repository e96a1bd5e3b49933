// The write buffers of files opened for writing.
//
// Writes to a file opened for writing collect in a buffer of that file and
// reach the file in large pieces: a save hands over many small pieces (an RLE
// code is two bytes), and a write(2) for each costs far more than making it.
// Every other operation on the file (read, seek, a write of nothing, close),
// and every open, first puts the collected bytes into the file, so that what
// it sees is what direct writes would have left. A write reports what it
// took, as a direct write does; a failed flush is reported by the call that
// made it, and from then on every write to that file reports 0 and its close
// reports failure, so that a save that lost bytes cannot end as if it had not.
//
// Each thread keeps the buffers of the files it opened: a KernelFile is used
// and closed on the thread that opened it, as the filter does within one call.
// A handle whose buffer cannot be had (no memory) is written straight through.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace imgk {

// A write(2) loop: as many of the bytes as the file takes.
inline size_t writeAll(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

constexpr size_t WRITE_BUFFER_BYTES = size_t{64} * 1024;

// The writes of one file handle that have not reached the file yet.
struct WriteBehind {
  bool buffered = false;            // opened by kernelOpen for writing, not yet closed
  bool failed = false;              // a flush lost bytes
  std::unique_ptr<uint8_t[]> data;  // WRITE_BUFFER_BYTES while buffered
  size_t used = 0;

  bool fits(size_t count) const { return used + count <= WRITE_BUFFER_BYTES; }

  void append(const uint8_t* bytes, size_t count) {
    uint8_t* to = data.get() + used;
    // Most pieces are codes of a few bytes, for which a call costs more.
    if (count <= 8)
      for (size_t i = 0; i < count; ++i) to[i] = bytes[i];
    else
      std::memcpy(to, bytes, count);
    used += count;
  }

  // Puts the collected bytes into the file; false when some did not go.
  bool flush(int fd) {
    if (used == 0) return true;
    if (writeAll(fd, data.get(), used) < used) failed = true;
    used = 0;
    return !failed;
  }
};

// Write buffers by file handle, which POSIX keeps small and dense.
class WriteBuffers {
 public:
  ~WriteBuffers() { flushAll(); }

  // Starts collecting the writes of a handle opened for writing; without the
  // memory for that, its writes go straight to the file.
  void opened(int fd, bool writable) {
    if (fd < 0) return;
    const auto at = static_cast<size_t>(fd);
    if (at >= files_.size()) {
      try {
        files_.resize(at + 1);
      } catch (const std::bad_alloc&) {
        return;
      }
    }
    WriteBehind& w = files_[at];
    w = WriteBehind{};
    if (writable) w.data.reset(new (std::nothrow) uint8_t[WRITE_BUFFER_BYTES]);
    w.buffered = w.data != nullptr;
  }

  // The buffer of a handle the kernel opened for writing, or null: writes to
  // any other handle go straight to the file.
  WriteBehind* of(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= files_.size()) return nullptr;
    WriteBehind& w = files_[static_cast<size_t>(fd)];
    return w.buffered ? &w : nullptr;
  }

  // False when the handle's collected bytes did not all reach the file.
  bool flush(int fd) {
    WriteBehind* w = of(fd);
    return !w || w->flush(fd);
  }

  // Another handle may name the same file.
  void flushAll() {
    for (size_t fd = 0; fd < files_.size(); ++fd)
      if (files_[fd].buffered) files_[fd].flush(static_cast<int>(fd));
  }

  // Flushes and forgets the handle; false when it ever lost bytes.
  bool closing(int fd) {
    WriteBehind* w = of(fd);
    if (!w) return true;
    const bool ok = w->flush(fd) && !w->failed;
    *w = WriteBehind{};
    return ok;
  }

 private:
  std::vector<WriteBehind> files_;
};

}  // namespace imgk
