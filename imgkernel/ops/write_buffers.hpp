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
// Each thread keeps the buffers of the files it opened, so that the many
// writes of a save take no lock. A handle may still be handed to another
// thread: the first call that thread makes with a handle it did not open
// takes the handle's buffer over from the thread that holds it, under a lock
// that only such hand-overs, opens, closes and thread exits take. The bytes
// collected before the hand-over thus reach the file first, the close reports
// whether any were lost, and no thread keeps bytes for a handle it no longer
// holds, which the program may already have reopened for another file. A
// handle whose buffer cannot be had (no memory) is written straight through.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imgkernel/files/system_error.hpp"

namespace imgk {

// A write(2) loop: as many of the bytes as the file takes. When it takes
// fewer, the system's reason is kept for the message.
inline size_t writeAll(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteSystemError(errno);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

constexpr size_t WRITE_BUFFER_BYTES = size_t{64} * 1024;

// The writes of one file handle that have not reached the file yet.
struct WriteBehind {
  bool opened = false;              // opened or taken over by this thread, not yet closed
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

class WriteBuffers;

// Which thread's buffers hold each handle opened for writing, by handle.
struct BufferHolders {
  std::mutex mutex;
  std::vector<WriteBuffers*> of;
};
inline BufferHolders& bufferHolders() {
  static BufferHolders holders;
  return holders;
}

// Write buffers by file handle, which POSIX keeps small and dense.
class WriteBuffers {
 public:
  ~WriteBuffers() {
    std::lock_guard lock(bufferHolders().mutex);
    for (size_t fd = 0; fd < files_.size(); ++fd) {
      if (!files_[fd].buffered) continue;
      files_[fd].flush(static_cast<int>(fd));
      release(fd);
    }
  }

  // Starts collecting the writes of a handle opened for writing; without the
  // memory for that, its writes go straight to the file.
  void opened(int fd, bool writable) {
    if (fd < 0) return;
    const auto at = static_cast<size_t>(fd);
    std::lock_guard lock(bufferHolders().mutex);
    if (!hasRoom(files_, at)) return;
    WriteBehind& w = files_[at];
    w = WriteBehind{};
    w.opened = true;
    if (writable) w.data.reset(new (std::nothrow) uint8_t[WRITE_BUFFER_BYTES]);
    w.buffered = w.data != nullptr && hasRoom(bufferHolders().of, at);
    if (w.buffered)
      bufferHolders().of[at] = this;
    else
      w.data.reset();
  }

  // The buffer of a handle the kernel opened for writing, or null: writes to
  // any other handle go straight to the file. A handle this thread did not
  // open has its buffer taken over from the thread that holds it.
  WriteBehind* of(int fd) {
    if (fd < 0) return nullptr;
    const auto at = static_cast<size_t>(fd);
    if (at < files_.size()) {
      WriteBehind& w = files_[at];
      if (w.buffered) return &w;
      if (w.opened) return nullptr;
    }
    return takeOver(at);
  }

  // False when the handle's collected bytes did not all reach the file.
  bool flush(int fd) {
    WriteBehind* w = of(fd);
    return !w || w->flush(fd);
  }

  // Another handle may name the same file.
  void flushAll() {
    std::lock_guard lock(bufferHolders().mutex);
    for (size_t fd = 0; fd < files_.size(); ++fd)
      if (files_[fd].buffered) files_[fd].flush(static_cast<int>(fd));
  }

  // Flushes and forgets the handle; false when it ever lost bytes.
  bool closing(int fd) {
    WriteBehind* w = of(fd);
    const bool ok = !w || (w->flush(fd) && !w->failed);
    if (fd >= 0 && static_cast<size_t>(fd) < files_.size()) {
      std::lock_guard lock(bufferHolders().mutex);
      if (files_[static_cast<size_t>(fd)].buffered) release(static_cast<size_t>(fd));
      files_[static_cast<size_t>(fd)] = WriteBehind{};
    }
    return ok;
  }

 private:
  template <typename Table>
  static bool hasRoom(Table& table, size_t at) {
    if (at < table.size()) return true;
    try {
      table.resize(at + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Called with the lock held: no thread holds the handle's buffer any more.
  void release(size_t at) {
    std::vector<WriteBuffers*>& holders = bufferHolders().of;
    if (at < holders.size() && holders[at] == this) holders[at] = nullptr;
  }

  // Moves the buffer of a handle that another thread opened into this
  // thread's table; null when no thread holds one. Without room for it here,
  // its bytes go to the file at once and later writes go straight through.
  [[gnu::noinline]] WriteBehind* takeOver(size_t at) {
    std::lock_guard lock(bufferHolders().mutex);
    std::vector<WriteBuffers*>& holders = bufferHolders().of;
    WriteBuffers* holder = at < holders.size() ? holders[at] : nullptr;
    if (!holder || holder == this) return nullptr;
    WriteBehind& theirs = holder->files_[at];
    holders[at] = nullptr;
    if (!hasRoom(files_, at)) {
      theirs.flush(static_cast<int>(at));
      theirs = WriteBehind{};
      return nullptr;
    }
    files_[at] = std::move(theirs);
    theirs = WriteBehind{};
    holders[at] = this;
    return &files_[at];
  }

  std::vector<WriteBehind> files_;
};

}  // namespace imgk
